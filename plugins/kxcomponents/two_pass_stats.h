// The statistics of a two-pass encode, kept between the passes by the run's
// multi-pass object: a private temporary folder (mode 0700) made on first
// use and removed with the object, or earlier by remove().
#pragma once

#include "kx/multipass.h"

#include <mutex>
#include <string>

namespace kxcomponents {

class two_pass_stats : public KX::CM::RMultipassObject {
public:
    ~two_pass_stats() override;
    // The file for the statistics in the private folder; "" with `why` when
    // the folder cannot be made.
    std::string stats_file(std::string& why);
    void remove();

private:
    std::mutex mutex_;
    std::string folder_;
};

} // namespace kxcomponents
