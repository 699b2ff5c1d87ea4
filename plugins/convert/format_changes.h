// A converter's schedule of output formats, the configuration key
// "format-changes": a list of [time, values] pairs, `time` a play time in
// seconds (int or real, >= 0, strictly increasing), `values` a property set
// of the converter's own node-property keys ("sample-rate", "width", ...).
// From the first frame that plays at or after `time` on, the converter
// produces those values, on top of its configuration and the earlier
// changes. The pure part: reading and checking, no I/O.
#pragma once

#include "mxcore/properties.h"

#include <functional>
#include <string>
#include <vector>

namespace mxconvert {

inline constexpr const char* format_changes_key = "format-changes";

struct format_change {
    double time;
    mxcore::properties values;
};

// Whether `value` is one the converter takes for `key`; false with `why`.
using change_check = std::function<bool(const std::string& key, const mxcore::property& value, std::string& why)>;

// Reads "format-changes" of `cfg` (none: an empty list). False with `why`
// ("entry 2 must come later than the entry before") when it is not as above.
bool read_format_changes(const mxcore::properties& cfg, const change_check& check, std::vector<format_change>& out,
                         std::string& why);

// The configuration in effect once the first `applied` changes are made.
mxcore::properties settings_after(const mxcore::properties& cfg, const std::vector<format_change>& changes,
                                  std::size_t applied);

// How many changes are made by play time `seconds`.
std::size_t changes_by(const std::vector<format_change>& changes, double seconds);

} // namespace mxconvert
