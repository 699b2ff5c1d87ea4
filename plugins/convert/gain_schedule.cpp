/*
 * Parses the gain settings into an initial factor and a list of timed changes, then tells which
 * factor holds at a play time and for how many samples. Decibels become factors while reading, so
 * the lookups deal with factors alone. Both lookups rest on next_change, a binary search that
 * needs the strictly increasing times read() enforces. A buffer can thus be handled in runs: one
 * factor_at for the first sample, applied to as many samples as samples_before_next_change gives,
 * and so on from there.
 */
#include "gain_schedule.h"

#include "mxcore/property.h"

#include <algorithm>
#include <cmath>

namespace mxconvert {

namespace {

// An int or a real as a double; false for other kinds.
bool number_of(const mxcore::property& value, double& out)
{
    if (value.kind() == mxcore::property::kind_real) {
        out = static_cast<const mxcore::property_real&>(value).get_value();
        // NaN has to be refused here: it would pass a check such as time < 0.0, which is false for
        // it.
        return std::isfinite(out);
    }
    if (value.kind() == mxcore::property::kind_int) {
        out = double(static_cast<const mxcore::property_int&>(value).get_value());
        return true;
    }
    return false;
}

// A millionth of a sample: times computed from sample counts come back to
// the sample they were computed from.
double tolerance(double rate) { return 1e-6 / rate; }

} // namespace

// Everything is gathered in a local result and moved to `out` at the end, so a failed read leaves
// `out` as it was.
bool gain_schedule::read(const mxcore::properties& cfg, gain_schedule& out, std::string& key, std::string& why)
{
    gain_schedule result;
    const auto unit = cfg[gain_unit_key];
    const std::string unit_name = unit ? unit->to_string() : "linear";
    if (unit && (unit->kind() != mxcore::property::kind_string || (unit_name != "linear" && unit_name != "db"))) {
        key = gain_unit_key;
        why = "must be \"linear\" or \"db\"";
        return false;
    }
    const bool decibels = unit_name == "db";
    // A gain as a factor; false when it is none.
    const auto factor_of = [decibels](const mxcore::property& value, double& factor) {
        double given = 0.0;
        if (!number_of(value, given))
            return false;
        // 20 dB gives 10.0 and -20 dB gives 0.1. A value too large for a double, such as 7000 dB,
        // becomes infinite and is refused; a very low one may end as 0, which is accepted.
        if (decibels) {
            factor = std::pow(10.0, given / 20.0);
            return std::isfinite(factor);
        }
        factor = given;
        return given >= 0.0;
    };
    const char* gain_wanted = decibels ? "must be a number of decibels" : "must be a factor >= 0";
    if (const auto gain = cfg[gain_key]; gain && !factor_of(*gain, result.initial_)) {
        key = gain_key;
        why = gain_wanted;
        return false;
    }
    if (const auto gains = cfg[gains_key]) {
        // Set ahead of the checks for all the errors below, so it is also set when the read
        // succeeds: only the return value tells the outcome.
        key = gains_key;
        if (gains->kind() != mxcore::property::kind_list) {
            why = "must be a list of [time, gain] pairs";
            return false;
        }
        const auto& list = static_cast<const mxcore::property_list&>(*gains);
        for (std::size_t i = 0; i < list.size(); ++i) {
            const mxcore::property& entry = *list.at(i);
            const std::string where = "entry " + std::to_string(i + 1) + " ";
            const auto* pair = entry.kind() == mxcore::property::kind_list
                                   ? static_cast<const mxcore::property_list*>(&entry)
                                   : nullptr;
            change c{};
            if (!pair || pair->size() != 2) {
                why = where + "must be a [time, gain] pair";
                return false;
            }
            if (!number_of(*pair->at(0), c.time) || c.time < 0.0) {
                why = where + "must have a time >= 0 in seconds";
                return false;
            }
            // Equal times are refused too, so a time never has two gains and the list stays sorted
            // for next_change.
            if (!result.changes_.empty() && c.time <= result.changes_.back().time) {
                why = where + "must come later than the entry before";
                return false;
            }
            if (!factor_of(*pair->at(1), c.factor)) {
                why = where + gain_wanted;
                return false;
            }
            result.changes_.push_back(c);
        }
    }
    out = std::move(result);
    return true;
}

std::size_t gain_schedule::next_change(double seconds, double rate) const
{
    // The tolerance moves the limit slightly later, about 2.1e-11 s at 48000 Hz, so a change that
    // rounding put just after its sample still counts as reached. `rate` must be above 0.
    const double limit = seconds + tolerance(rate);
    return std::size_t(std::upper_bound(changes_.begin(), changes_.end(), limit,
                                        [](double t, const change& c) { return t < c.time; }) -
                       changes_.begin());
}

double gain_schedule::factor_at(double seconds, double rate) const
{
    const std::size_t next = next_change(seconds, rate);
    // With changes at 1.0 and 2.0, a sample at 0.5 gets index 0 and the initial factor; one at 1.5
    // gets index 1 and so the factor of changes_[0].
    return next == 0 ? initial_ : changes_[next - 1].factor;
}

std::size_t gain_schedule::samples_before_next_change(double first_time, double rate, std::size_t count) const
{
    const std::size_t next = next_change(first_time, rate);
    if (next == changes_.size())
        return count;
    // The first sample whose time reaches the change.
    const double samples = std::ceil((changes_[next].time - first_time) * rate - 1e-6);
    // A change 0.0105 s ahead at 1000 Hz gives ceil(10.5) = 11 samples; the 1e-6 keeps a product
    // just above 10 from becoming 11. At least 1 is returned, so a caller stepping by the result
    // always moves on. `count` must be at least 1 here, since std::clamp needs ordered bounds.
    return std::size_t(std::clamp(samples, 1.0, double(count)));
}

} // namespace mxconvert
