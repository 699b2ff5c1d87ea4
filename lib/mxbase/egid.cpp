/*
 * Builds and takes apart identifiers of the form "egid:entity#instance", and finds the scheme of a
 * URI. Both parts are stored with '%', '#' and '>' escaped, so the first bare '#' is the divider.
 * The setters turn a plain id into an egid, then rebuild the text around the part that stays. The
 * getters split first and unescape afterwards, so an escaped '#' is not taken for the divider.
 */
#include "mxbase/egid.h"

#include "escape.h"

#include <string_view>

namespace mxbase {

namespace {

constexpr std::string_view egid_prefix = "egid:";
constexpr std::string_view egid_special = "%#>";

bool is_ascii_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

bool is_scheme_char(char c)
{
    return is_ascii_letter(c) || (c >= '0' && c <= '9') || c == '+' || c == '.' || c == '-';
}

bool is_egid(const std::string& id) { return id.compare(0, egid_prefix.size(), egid_prefix) == 0; }

// The escaped entity and instance of an egid. A missing '#' leaves the
// instance empty.
struct egid_parts {
    std::string_view entity;
    std::string_view instance;
};

// The id must have passed is_egid, since removing more than the view holds is undefined. The
// returned views point into id and must not outlive it.
egid_parts split(const std::string& id)
{
    std::string_view body(id);
    body.remove_prefix(egid_prefix.size());
    const auto hash = body.find('#');
    if (hash == std::string_view::npos)
        return {body, {}};
    return {body.substr(0, hash), body.substr(hash + 1)};
}

std::string joined(std::string_view escaped_entity, std::string_view escaped_instance)
{
    std::string id(egid_prefix);
    id += escaped_entity;
    id += '#';
    id += escaped_instance;
    return id;
}

// A plain id becomes an egid whose instance is the plain text.
void make_egid(std::string& id)
{
    // The plain id "a#b" becomes "egid:#a%23b"; an egid is left as it is.
    if (!is_egid(id))
        id = joined({}, detail::percent_escape(id, egid_special));
}

} // namespace

std::string uri_scheme(const std::string& text)
{
    const auto colon = text.find(':');
    // One letter before the ':' is a Windows drive ("C:\\clip.wav", "C:/clip.wav"), not a scheme.
    if (colon == std::string::npos || colon < 2 || !is_ascii_letter(text[0]))
        return {};
    for (std::size_t i = 1; i < colon; ++i)
        if (!is_scheme_char(text[i]))
            return {};
    return text.substr(0, colon);
}

const std::string& egid_scheme()
{
    static const std::string scheme = "egid";
    return scheme;
}

const std::string& graph_scheme()
{
    static const std::string scheme = "graph";
    return scheme;
}

std::string egid_new() { return joined({}, {}); }

void egid_set_entity(std::string& id, const std::string& entity)
{
    make_egid(id);
    // The kept instance is already escaped; escaping it again would turn "%23" into "%2523".
    // joined builds a new string before id is overwritten, so the view into id stays valid.
    id = joined(detail::percent_escape(entity, egid_special), split(id).instance);
}

void egid_set_instance(std::string& id, const std::string& instance)
{
    make_egid(id);
    id = joined(split(id).entity, detail::percent_escape(instance, egid_special));
}

std::string egid_new_entity(const std::string& id, const std::string& entity)
{
    std::string copy = id;
    egid_set_entity(copy, entity);
    return copy;
}

std::string egid_new_instance(const std::string& id, const std::string& instance)
{
    std::string copy = id;
    egid_set_instance(copy, instance);
    return copy;
}

std::string egid_entity(const std::string& id)
{
    if (!is_egid(id))
        return {};
    return detail::percent_unescape(split(id).entity, egid_special);
}

std::string egid_instance(const std::string& id)
{
    // A plain id counts as its own instance, which agrees with what make_egid would store.
    if (!is_egid(id))
        return id;
    return detail::percent_unescape(split(id).instance, egid_special);
}

} // namespace mxbase
