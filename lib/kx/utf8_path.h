// Boost.Filesystem paths of the framework's UTF-8 path texts, and back. The
// conversion goes through the system's native form, so a name beyond ASCII
// is the same on Windows (where Boost reads and writes narrow text in the
// ANSI code page) as on POSIX.
#pragma once

#include "mxbase/file.h"

#include <boost/filesystem/path.hpp>

#include <filesystem>
#include <string>

namespace KX::CM {

inline boost::filesystem::path path_from_utf8(const std::string& text)
{
    return boost::filesystem::path(mxbase::fileutil::path_from_utf8(text).native());
}

inline std::string path_to_utf8(const boost::filesystem::path& path)
{
    return mxbase::fileutil::path_to_utf8(std::filesystem::path(path.native()));
}

} // namespace KX::CM
