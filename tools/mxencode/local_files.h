// What the command's INPUT, OUTPUT and other file names name on this machine.
#pragma once

#include <string>

namespace mxencode_tool {

// The extension of a URL's path, in lower case ("" when it has none).
std::string lowercase_suffix(const std::string& url);

// The file a plain path or a file: URL names; "" for other schemes.
std::string local_file(const std::string& url);

// Why a URL names no local file: a file: URL of another host or with a NUL;
// "" for any other URL.
std::string not_local_reason(const std::string& url);

// Whether two paths name the same file, existing or not.
bool same_file(const std::string& a, const std::string& b);

// Whether something (a dangling symbolic link included) is at `path`.
bool something_at(const std::string& path);

} // namespace mxencode_tool
