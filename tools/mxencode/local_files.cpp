/*
 * Answers questions about names and files: which local path a URL stands for, whether two paths
 * meet in one file, and whether a place is taken. Errors of the file system are not reported; they
 * end up in the plain answer.
 */
#include "local_files.h"

#include <filesystem>

#include "mxbase/file.h"
#include "mxbase/string.h"
#include "mxbase/url.h"
#include "mxcore/ioutil.h"

namespace mxencode_tool {

std::string lowercase_suffix(const std::string& url)
{
    return mxbase::to_lowercase(mxbase::url_path_suffix(url, 0));
}

std::string local_file(const std::string& url)
{
    const std::string scheme = mxbase::url_scheme(url);
    if (scheme.empty())
        return url;
    if (scheme == "file")
        return mxcore::ioutil::file_path_of_url(url);
    return std::string();
}

std::string not_local_reason(const std::string& url)
{
    return mxbase::url_scheme(url) == "file" ? "names no file of this machine (a file: URL takes no host but "
                                               "localhost and no %00)"
                                             : "";
}

bool same_file(const std::string& a, const std::string& b)
{
    const auto pa = mxbase::fileutil::path_from_utf8(a), pb = mxbase::fileutil::path_from_utf8(b);
    std::error_code ec;
    // Compares the files themselves, so hard and symbolic links to one file count as the same. It
    // needs files that exist; the path comparison below serves an output not yet written, where
    // "x/../a.mp4" and "a.mp4" should still match.
    if (std::filesystem::equivalent(pa, pb, ec))
        return true;
    const auto ca = std::filesystem::weakly_canonical(std::filesystem::absolute(pa, ec), ec);
    const auto cb = std::filesystem::weakly_canonical(std::filesystem::absolute(pb, ec), ec);
    // A path that could not be resolved is empty, and two such failures must not count as a match.
    return !ca.empty() && ca == cb;
}

bool something_at(const std::string& path)
{
    // The link itself is looked at, not its target.
    std::error_code ec;
    return std::filesystem::exists(std::filesystem::symlink_status(mxbase::fileutil::path_from_utf8(path), ec));
}

} // namespace mxencode_tool
