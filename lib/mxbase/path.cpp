/*
 * Handles two kinds of text: paths split at a separator, and ports of the form "id:type". The path
 * functions work on the text alone and do not look at the disk. Port parts are stored with '%',
 * ':' and '>' escaped, so the first ':' divides id from type, and the getters cut there before
 * they unescape.
 */
#include "mxbase/path.h"

#include "escape.h"

#include <filesystem>
#include <string_view>

namespace mxbase {

namespace {

constexpr std::string_view port_special = "%:>";

// A backslash stands for the platform's own separator, so on POSIX it becomes '/'. Other
// characters are used as given.
char effective_separator(char sep)
{
    return sep == '\\' ? static_cast<char>(std::filesystem::path::preferred_separator) : sep;
}

std::string effective_separator(const std::string& sep)
{
    return sep == "\\" ? std::string(1, effective_separator('\\')) : sep;
}

bool starts_with(std::string_view text, std::string_view prefix)
{
    return !prefix.empty() && text.substr(0, prefix.size()) == prefix;
}

bool ends_with(std::string_view text, std::string_view suffix)
{
    return !suffix.empty() && text.size() >= suffix.size() &&
           text.substr(text.size() - suffix.size()) == suffix;
}

} // namespace

std::string path_front(const std::string& path, char sep)
{
    // A leading separator gives an empty front: "/a" yields "", and "a/b/c" yields "a".
    const auto pos = path.find(effective_separator(sep));
    return pos == std::string::npos ? path : path.substr(0, pos);
}

std::string path_back(const std::string& path, char sep)
{
    const auto pos = path.rfind(effective_separator(sep));
    // A text that ends in the separator, such as "a/b/", gives an empty back.
    return pos == std::string::npos ? path : path.substr(pos + 1);
}

std::string path_popped_front(const std::string& path, char sep)
{
    const auto pos = path.find(effective_separator(sep));
    // Both "a" and "a/" leave an empty rest, so the result does not tell them apart.
    return pos == std::string::npos ? std::string() : path.substr(pos + 1);
}

std::string path_appended(const std::string& path, const std::string& element, char sep)
{
    return path_appended(path, element, std::string(1, sep));
}

std::string path_appended(const std::string& path, const std::string& element, const std::string& sep)
{
    // Without this, an element joined to an empty path would gain a leading separator and look
    // absolute.
    if (path.empty())
        return element;
    const std::string separator = effective_separator(sep);
    std::string_view head(path);
    std::string_view tail(element);
    // One separator at most is cut from each side before one is put between: "a/" and "/b" give
    // "a/b", but "a//" and "b" give "a//b".
    if (ends_with(head, separator))
        head.remove_suffix(separator.size());
    if (starts_with(tail, separator))
        tail.remove_prefix(separator.size());
    std::string joined(head);
    joined += separator;
    joined += tail;
    return joined;
}

std::string port_new() { return {}; }

void port_set_id(std::string& port, const std::string& id)
{
    const auto colon = port.find(':');
    // rest keeps its ':' and the escaped type. Setting the id "a:b" on ":audio" gives
    // "a%3Ab:audio".
    std::string rest = colon == std::string::npos ? std::string() : port.substr(colon);
    port = detail::percent_escape(id, port_special) + rest;
}

void port_set_type(std::string& port, const std::string& type)
{
    const auto colon = port.find(':');
    if (colon != std::string::npos)
        port.erase(colon);
    // An empty type leaves no ':' behind, so the port is then just its id.
    if (!type.empty())
        port += ':' + detail::percent_escape(type, port_special);
}

std::string port_id(const std::string& port)
{
    // With no ':' the find gives npos, which substr takes as "up to the end", so the whole port is
    // the id.
    return detail::percent_unescape(std::string_view(port).substr(0, port.find(':')), port_special);
}

std::string port_type(const std::string& port)
{
    const auto colon = port.find(':');
    if (colon == std::string::npos)
        return {};
    return detail::percent_unescape(std::string_view(port).substr(colon + 1), port_special);
}

} // namespace mxbase
