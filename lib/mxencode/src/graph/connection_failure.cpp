// The one-line account of a failed connection.
#include "mxencode/connection_failure.h"


#include "mxbase/string.h"
#include "mxcore/property.h"

namespace mxencode {

namespace {

// "key: <typed value>, ..." on one line, "nothing" for an empty set.
std::string one_line(const mxcore::properties& props)
{
    std::string text;
    for (const auto& [key, value] : props) {
        // Every pass adds at least ": ", so text is empty only before the first entry and no
        // separator leads the line.
        if (!text.empty())
            text += ", ";
        text += key + ": ";
        mxcore::property::encode(value.get(), text, true);
    }
    return text.empty() ? "nothing" : text;
}

// Puts into words what record_failed_search stored. That function fills either the needs of the
// groups or unpaired_needs, depending on whether the first refusal named as many alternatives as
// there are groups.
std::string no_branch_text(const connection_failure& f)
{
    std::string text = "it gives " + one_line(f.offered);
    for (size_t i = 0; i < f.groups.size(); ++i) {
        const connection_failure::requirement_group& group = f.groups[i];
        text += i == 0 ? "; the in node requires, in group '" : "; or, in group '";
        text += group.name + "', " + group.requirements;
        // Empty needs are skipped, since one_line would turn them into "needs nothing".
        if (!group.needs.empty())
            text += " (needs " + one_line(group.needs) + ")";
    }
    // Counts from 1, unlike evaluate_step, which numbers several alternatives from 2: the first of
    // three is 1 here and 2 there.
    for (size_t i = 0; i < f.unpaired_needs.size(); ++i)
        text += mxbase::string_with_format("; alternative %zu needs ", i + 1) + one_line(f.unpaired_needs[i]);

    // A candidate is listed once add_candidate has made it, even if it then refuses the stream, so
    // an empty list means that none got that far.
    if (f.candidates.empty()) {
        text += mxbase::string_with_format("; no dsp plugin (of %zu known) can give what is needed",
                                           f.known_converters);
    } else {
        constexpr size_t shown_at_most = 12;
        text += "; tried";
        for (size_t i = 0; i < f.candidates.size() && i < shown_at_most; ++i) {
            const connection_failure::candidate& c = f.candidates[i];
            text += (i == 0 ? " " : ", ") + c.plugin_id;
            if (!c.configuration.empty())
                text += " {" + one_line(c.configuration) + "}";
            // in_front_of may be a candidate id with its '#' suffix, while plugin_id has had it
            // cut off.
            text += " in front of '" + c.in_front_of + "'";
        }
        // The test also keeps the unsigned subtraction from wrapping; 15 candidates give 12 shown
        // "and 3 more".
        if (f.candidates.size() > shown_at_most)
            text += mxbase::string_with_format(" and %zu more", f.candidates.size() - shown_at_most);
    }
    // A deepening search resets this count for each limit, so it covers only the last depth
    // searched.
    if (f.depth_cutoffs)
        text += mxbase::string_with_format("; %u chains were longer than the depth limit %d", f.depth_cutoffs,
                                           f.max_depth);
    return text;
}

std::string reason_text(const connection_failure& f)
{
    switch (f.what) {
    case connection_failure::cause::none:
        return "nothing failed";
    case connection_failure::cause::no_branch_within_depth:
        return no_branch_text(f);
    case connection_failure::cause::into_importer:
        return "nothing is ever connected into an importer";
    case connection_failure::cause::insertion_failed: {
        std::string chain;
        for (const std::string& id : f.chain)
            chain += (chain.empty() ? "" : ", ") + id;
        // Without the parentheses, + would bind before ?: and the condition would become a
        // pointer.
        return "the link through " + (chain.empty() ? std::string("no converter") : chain) + " could not be made";
    }
    case connection_failure::cause::refused_by_plugin:
        if (!f.missing_node.empty())
            return "plugin '" + f.refused_by + "' does not have node '" + f.missing_node + "'";
        return "plugin '" + f.refused_by + "' takes no such stream";
    }
    // Reached only if the value matches no enumerator above.
    return std::string();
}

} // namespace

std::string connection_failure::describe() const
{
    // The reason is appended after formatting, so a '%' in a property value is not read as a
    // format directive.
    return mxbase::string_with_format("cannot connect out node '%s' of plugin '%s' to in node '%s' of plugin '%s' "
                                      "(max depth %d): ",
                                      from_node.c_str(), from_plugin.c_str(), to_node.c_str(), to_plugin.c_str(),
                                      max_depth) +
           reason_text(*this);
}

} // namespace mxencode
