// Separated paths ("a/b/c", port paths "graph id>node") and port texts.
#pragma once

#include <string>

namespace mxbase {

// The separator '\\' (or "\\") given to these functions stands for the file
// separator of the system: '/' on POSIX, '\\' on Windows. Joined folder paths
// then name real folders on both.

// The text before the first sep, or the whole path when there is none.
std::string path_front(const std::string& path, char sep);
// The text after the last sep, or the whole path when there is none.
std::string path_back(const std::string& path, char sep);
// Everything after the first sep, or "" when there is none.
std::string path_popped_front(const std::string& path, char sep);
// element when path is empty; otherwise path + sep + element, with one
// trailing sep of path and one leading sep of element dropped.
std::string path_appended(const std::string& path, const std::string& element, char sep);
std::string path_appended(const std::string& path, const std::string& element, const std::string& sep);

// Port texts: "<id>[:<type>]", e.g. "out0:out". In the id and the type '%',
// ':' and '>' are written "%25", "%3A" and "%3E". A bare node name is a valid
// port whose id is the name itself.
std::string port_new(); // ""
void port_set_id(std::string& port, const std::string& id);
// An empty type removes the ":<type>" part.
void port_set_type(std::string& port, const std::string& type);
// The unescaped text before the first ':', or the whole port.
std::string port_id(const std::string& port);
// The unescaped text after the first ':', or "".
std::string port_type(const std::string& port);

} // namespace mxbase
