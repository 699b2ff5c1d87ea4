// The progress of a running chain.
#pragma once

#include "kx/export.h"

namespace KX::CM::Sys {

struct KX_API CMProgressStruct {
    // The length of the job's media in seconds; constant during a run.
    double constant_time_stamp = 0.0;
    // The media time reached, in seconds.
    double time_stamp = 0.0;
    // 0 to 100.
    double percentage = 0.0;

    bool operator==(const CMProgressStruct& other) const = default;
    bool operator!=(const CMProgressStruct& other) const { return !(*this == other); }
};

} // namespace KX::CM::Sys
