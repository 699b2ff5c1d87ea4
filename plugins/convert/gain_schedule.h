// The gains of the volume plugin over play time, read from its
// configuration:
//   "gain"       real, the gain from the start (default 1, or 0 dB)
//   "gain-unit"  "linear" (default: a factor, >= 0) or "db" (decibels,
//                20 log10 of the factor); applies to "gain" and "gains"
//   "gains"      list of [time, gain] pairs (ints or reals): from play time
//                `time` (seconds, >= 0, strictly increasing) on, `gain`
// The pure part: parsing, checking and looking gains up, no I/O.
#pragma once

#include "mxcore/properties.h"

#include <cstddef>
#include <string>
#include <vector>

namespace mxconvert {

inline constexpr const char* gain_key = "gain";
inline constexpr const char* gain_unit_key = "gain-unit";
inline constexpr const char* gains_key = "gains";

class gain_schedule {
public:
    struct change {
        double time;
        double factor;
    };

    // Reads the keys above from `cfg`. False with `key` (the key at fault)
    // and `why` ("must be ...") when a value is not what they describe.
    static bool read(const mxcore::properties& cfg, gain_schedule& out, std::string& key, std::string& why);

    // The factor of the sample that plays at `seconds`, for a stream of
    // `rate` samples a second: a change within a millionth of a sample of a
    // sample's time counts for that sample.
    double factor_at(double seconds, double rate) const;
    // How many of `count` samples from `first_time` on, at `rate`, play
    // before the next change after the sample at `first_time`; `count` when
    // none comes within them.
    std::size_t samples_before_next_change(double first_time, double rate, std::size_t count) const;

    double initial() const { return initial_; }
    const std::vector<change>& changes() const { return changes_; }

private:
    // The index of the first change later than the sample at `seconds`.
    std::size_t next_change(double seconds, double rate) const;

    double initial_ = 1.0;
    std::vector<change> changes_;
};

} // namespace mxconvert
