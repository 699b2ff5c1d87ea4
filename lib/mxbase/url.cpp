/*
 * Cuts a URL into still-escaped pieces and answers each query or edit from them. The getters split
 * the text and pick one piece: path and user name come back unescaped, while host, query and
 * fragment come back as written. The setters split, replace one piece and join the rest unchanged.
 * Text without a scheme counts as a plain path and is neither escaped nor unescaped. Nothing is
 * kept between calls.
 */
#include "mxbase/url.h"

#include "escape.h"
#include "mxbase/egid.h"
#include "mxbase/string.h"

#include <optional>
#include <string_view>

namespace mxbase {

namespace {

// The pieces of a URL as they stand in the text (still escaped). Joining them
// again gives the original text.
struct url_parts {
    std::string scheme;                // without ':'; "" for a plain path
    std::optional<std::string> authority; // without "//"
    std::string path;
    std::optional<std::string> query;    // without '?'
    std::optional<std::string> fragment; // without '#'

    std::string joined() const
    {
        std::string url;
        if (!scheme.empty())
            url += scheme + ':';
        if (authority)
            url += "//" + *authority;
        url += path;
        if (query)
            url += '?' + *query;
        if (fragment)
            url += '#' + *fragment;
        return url;
    }
};

url_parts split(const std::string& url)
{
    url_parts parts;
    std::string_view rest(url);
    parts.scheme = uri_scheme(url);
    if (!parts.scheme.empty()) {
        rest.remove_prefix(parts.scheme.size() + 1);
        if (rest.substr(0, 2) == "//") {
            rest.remove_prefix(2);
            const auto end = rest.find_first_of("/?#");
            parts.authority = std::string(rest.substr(0, end));
            rest.remove_prefix(end == std::string_view::npos ? rest.size() : end);
        }
    }
    // The fragment is cut off before the query is looked for, so a '?' behind the '#' stays in the
    // fragment: "a#b?c" has no query.
    const auto hash = rest.find('#');
    if (hash != std::string_view::npos) {
        parts.fragment = std::string(rest.substr(hash + 1));
        rest = rest.substr(0, hash);
    }
    const auto question = rest.find('?');
    if (question != std::string_view::npos) {
        parts.query = std::string(rest.substr(question + 1));
        rest = rest.substr(0, question);
    }
    parts.path = std::string(rest);
    return parts;
}

// userinfo is everything before the last '@' of the authority: a raw '@' in a
// password then still belongs to the password.
std::optional<std::string> userinfo_of(const url_parts& parts)
{
    if (!parts.authority)
        return std::nullopt;
    const auto at = parts.authority->rfind('@');
    if (at == std::string::npos)
        return std::nullopt;
    return parts.authority->substr(0, at);
}

// "file:/a%20b" gives "/a b", but the plain path "a%20b" keeps its percent sign, which may be part
// of a real file name.
std::string decoded_path(const url_parts& parts)
{
    return parts.scheme.empty() ? parts.path : detail::percent_unescape(parts.path);
}

// A path that ends in a separator gives "".
std::string last_segment(const std::string& path)
{
#if defined(_WIN32)
    const auto slash = path.find_last_of("/\\");
#else
    const auto slash = path.rfind('/');
#endif
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

} // namespace

std::string url_scheme(const std::string& url) { return uri_scheme(url); }

std::string url_user(const std::string& url)
{
    const auto userinfo = userinfo_of(split(url));
    if (!userinfo)
        return {};
    // The user name ends at the first ':' and is cut before unescaping, so an escaped "%3A" stays
    // part of the name. Without a ':' the whole userinfo is the name.
    return detail::percent_unescape(std::string_view(*userinfo).substr(0, userinfo->find(':')));
}

std::string url_host(const std::string& url)
{
    const url_parts parts = split(url);
    if (!parts.authority)
        return {};
    // Splits at the same last '@' as userinfo_of. A port stays attached: "u:p@h:80" gives "h:80".
    const auto at = parts.authority->rfind('@');
    return at == std::string::npos ? *parts.authority : parts.authority->substr(at + 1);
}

std::string url_path(const std::string& url) { return decoded_path(split(url)); }

// An absent query and an empty one both give "".
std::string url_query(const std::string& url) { return split(url).query.value_or(std::string()); }

std::string url_fragment(const std::string& url)
{
    return split(url).fragment.value_or(std::string());
}

void url_set_path(std::string& url, const std::string& path)
{
    url_parts parts = split(url);
    if (parts.scheme.empty()) {
        parts.path = path;
    } else {
        // '%' has to be escaped too, or a literal "%20" in the path would read back as a space. A
        // raw '#' or '?' would end the path at the next split.
        parts.path = detail::percent_escape(path, "% #?");
        // After an authority the path must start with '/'; without one it must
        // not start with "//", which would read as an authority.
        if (parts.authority && !parts.path.empty() && parts.path.front() != '/')
            parts.path.insert(0, 1, '/');
        if (!parts.authority && parts.path.substr(0, 2) == "//")
            parts.authority = std::string();
    }
    url = parts.joined();
}

// An empty fragment removes the '#' as well. Other text is stored unescaped, just as url_fragment
// returns it.
void url_set_fragment(std::string& url, const std::string& fragment)
{
    url_parts parts = split(url);
    if (fragment.empty())
        parts.fragment.reset();
    else
        parts.fragment = fragment;
    url = parts.joined();
}

std::string url_path_suffix(const std::string& url, unsigned flags)
{
    // Searching the last segment alone keeps a dot in a directory name from counting: "a.d/c" has
    // no suffix, "a.d/x.tar.gz" has "gz".
    const std::string file = last_segment(decoded_path(split(url)));
    const auto dot = file.rfind('.');
    if (dot == std::string::npos)
        return {};
    const std::string suffix = file.substr(dot + 1);
    return (flags & 1) ? to_lowercase(suffix) : suffix;
}

std::string url_path_file(const std::string& url) { return last_segment(decoded_path(split(url))); }

std::string url_new_password(const std::string& url, const std::string& password)
{
    url_parts parts = split(url);
    const auto userinfo = userinfo_of(parts);
    if (!userinfo)
        return url;
    // The name is reused in its escaped form, so it must not be escaped again below.
    const std::string user = userinfo->substr(0, userinfo->find(':'));
    std::string new_userinfo = user;
    // An empty password drops the ':' too, which url_without_password relies on. Otherwise
    // delimiters are escaped so that the password cannot end the userinfo or authority early:
    // "p@q" becomes "p%40q".
    if (!password.empty())
        new_userinfo += ':' + detail::percent_escape(password, "%@:/?#[] ");
    const std::string host = parts.authority->substr(userinfo->size() + 1);
    parts.authority = new_userinfo + '@' + host;
    return parts.joined();
}

std::string url_without_password(const std::string& url) { return url_new_password(url, ""); }

} // namespace mxbase
