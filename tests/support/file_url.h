// The file: URL of a local path, as the command makes one: the path's
// separators as '/', and a drive path "C:/dir" as "file:///C:/dir".
#pragma once

#include "mxbase/url.h"

#include <algorithm>
#include <string>

namespace test_support {

inline std::string file_url(std::string path)
{
#if defined(_WIN32)
    std::replace(path.begin(), path.end(), '\\', '/');
#endif
    std::string url = "file://";
    mxbase::url_set_path(url, path);
    return url;
}

} // namespace test_support
