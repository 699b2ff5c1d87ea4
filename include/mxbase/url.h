// URLs of the generic form scheme:[//[user[:password]@]host[:port]]path[?query][#fragment].
//
// A text without a scheme (see uri_scheme) is a plain path: its path part is
// the text without query and fragment, taken as it is (no percent decoding).
// Malformed text never fails: the parts that cannot be found are "".
#pragma once

#include <string>

namespace mxbase {

// The scheme, by the rule of uri_scheme; "" for a plain path.
std::string url_scheme(const std::string& url);

// The user name of the userinfo, percent-decoded, or "".
std::string url_user(const std::string& url);
// The host (with its port, if any), or "".
std::string url_host(const std::string& url);
// The path, percent-decoded for a URL with a scheme; "file:///tmp/a%20b.mov" gives "/tmp/a b.mov".
std::string url_path(const std::string& url);
// The query without '?', or "".
std::string url_query(const std::string& url);
// The fragment without '#', or "".
std::string url_fragment(const std::string& url);

// Replaces the path. In a URL with a scheme, space, '%', '#' and '?' are
// percent-encoded so that url_path reads the same path back (with a leading
// '/' added after an authority). A plain path is taken as it is.
void url_set_path(std::string& url, const std::string& path);
// Replaces the fragment; an empty fragment removes "#...". A plain path that
// holds a '#' loses the text after it.
void url_set_fragment(std::string& url, const std::string& fragment);

// The text after the last '.' of the last path segment, or "". Flag 1 lowers
// its ASCII letters; flags 0 keeps them.
std::string url_path_suffix(const std::string& url, unsigned flags = 0);
// The last path segment, decoded.
std::string url_path_file(const std::string& url);

// A copy with the password of the userinfo replaced; the URL is unchanged when
// it has no userinfo. An empty password also drops the ':', so
// "ftp://u:pw@h/x" becomes "ftp://u@h/x".
std::string url_new_password(const std::string& url, const std::string& password);
// The URL without any password, for messages and logs.
std::string url_without_password(const std::string& url);

} // namespace mxbase
