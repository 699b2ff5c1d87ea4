/*
 * Turns a configured list of timed output formats into a checked vector and works out from it
 * which settings hold at a given play time. read_format_changes keeps the entries in strictly
 * rising time order, and changes_by relies on that order to count those reached. settings_after
 * takes such a count and lays that many entries over the configuration.
 */
#include "format_changes.h"

#include "mxcore/property.h"

#include <cmath>

namespace mxconvert {

namespace {

// Play times within this of a change's time count as reaching it.
constexpr double time_tolerance = 1e-9;

} // namespace

bool read_format_changes(const mxcore::properties& cfg, const change_check& check, std::vector<format_change>& out,
                         std::string& why)
{
    std::vector<format_change> changes;
    const auto list_value = cfg[format_changes_key];
    if (list_value) {
        if (list_value->kind() != mxcore::property::kind_list) {
            why = "must be a list of [time, values] pairs";
            return false;
        }
        const auto& list = static_cast<const mxcore::property_list&>(*list_value);
        for (std::size_t i = 0; i < list.size(); ++i) {
            const std::string where = "entry " + std::to_string(i + 1) + " ";
            const mxcore::property& entry = *list.at(i);
            const auto* pair = entry.kind() == mxcore::property::kind_list
                                   ? static_cast<const mxcore::property_list*>(&entry)
                                   : nullptr;
            // The order of these tests matters: the null and size checks must come before at(1) is
            // read.
            if (!pair || pair->size() != 2 || pair->at(1)->kind() != mxcore::property::kind_properties) {
                why = where + "must be a [time, values] pair";
                return false;
            }
            format_change change{0.0, static_cast<const mxcore::properties&>(*pair->at(1))};
            const mxcore::property& time = *pair->at(0);
            if (time.kind() == mxcore::property::kind_real)
                change.time = static_cast<const mxcore::property_real&>(time).get_value();
            else if (time.kind() == mxcore::property::kind_int)
                change.time = double(static_cast<const mxcore::property_int&>(time).get_value());
            else
                change.time = -1.0;
            // The negated comparison also refuses NaN, for which >= is false. The -1.0 set above
            // for a time that is no number fails here too.
            if (!(change.time >= 0.0) || !std::isfinite(change.time)) {
                why = where + "must have a time >= 0 in seconds";
                return false;
            }
            if (!changes.empty() && change.time <= changes.back().time) {
                why = where + "must come later than the entry before";
                return false;
            }
            if (change.values.empty()) {
                why = where + "changes nothing";
                return false;
            }
            for (const auto& [key, value] : change.values) {
                std::string problem;
                if (!check(key, *value, problem)) {
                    why = where + "'" + key + "' " + problem;
                    return false;
                }
            }
            changes.push_back(std::move(change));
        }
    }
    // Reached only once the whole list has passed, so a failed read leaves the caller's `out`
    // untouched. Without the key, `out` becomes empty.
    out = std::move(changes);
    return true;
}

mxcore::properties settings_after(const mxcore::properties& cfg, const std::vector<format_change>& changes,
                                  std::size_t applied)
{
    mxcore::properties settings = cfg;
    // Merging runs from the earliest change on, so that later values go on top. A count beyond the
    // list applies all of it.
    for (std::size_t i = 0; i < applied && i < changes.size(); ++i)
        settings.merge(changes[i].values);
    return settings;
}

std::size_t changes_by(const std::vector<format_change>& changes, double seconds)
{
    std::size_t n = 0;
    // Stops at the first change not yet reached. With changes at 2.0 and 5.0, a time of 4.9 gives
    // 1, while 4.9999999995 gives 2 because the tolerance absorbs rounding in the play time.
    while (n < changes.size() && changes[n].time <= seconds + time_tolerance)
        ++n;
    return n;
}

} // namespace mxconvert
