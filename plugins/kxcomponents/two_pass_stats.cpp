#include "kxcomponents/two_pass_stats.h"

#include "mxbase/file.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <string_view>
#include <vector>

namespace kxcomponents {

namespace {

// Makes a new folder of the pattern's name, its trailing "XXXXXX" replaced by
// a part no folder has yet: mkdtemp on POSIX (mode 0700); on Windows, where
// the folder for temporary files is the user's own, random parts until one is
// new. False with the reason otherwise.
bool make_unique_folder(std::vector<char>& name, std::string& reason)
{
#if defined(_WIN32)
    static std::random_device random;
    const std::size_t x = std::string_view(name.data()).rfind("XXXXXX");
    const char digits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
    for (int attempt = 0; attempt < 100; ++attempt) {
        for (std::size_t i = 0; i < 6; ++i)
            name[x + i] = digits[random() % 36];
        std::error_code ec;
        if (std::filesystem::create_directory(mxbase::fileutil::path_from_utf8(name.data()), ec))
            return true;
        if (ec) {
            reason = ec.message();
            return false;
        }
    }
    reason = "no new name found";
    return false;
#else
    if (mkdtemp(name.data()))
        return true;
    reason = std::strerror(errno);
    return false;
#endif
}

} // namespace

two_pass_stats::~two_pass_stats()
{
    remove();
}

std::string two_pass_stats::stats_file(std::string& why)
{
    std::lock_guard lock(mutex_);
    if (folder_.empty()) {
        std::error_code ec;
        std::string base = mxbase::fileutil::path_to_utf8(std::filesystem::temp_directory_path(ec));
        if (ec)
            base = "/tmp";
        std::string pattern = base + "/mxencode-2pass-XXXXXX";
        std::vector<char> name(pattern.begin(), pattern.end());
        name.push_back('\0');
        std::string reason;
        if (!make_unique_folder(name, reason)) {
            why = "cannot make a folder for the two-pass statistics in '" + base + "': " + reason;
            return {};
        }
        folder_ = name.data();
    }
    return folder_ + "/stats.log";
}

void two_pass_stats::remove()
{
    std::lock_guard lock(mutex_);
    if (folder_.empty())
        return;
    std::error_code ec;
    std::filesystem::remove_all(folder_, ec);
    folder_.clear();
}

} // namespace kxcomponents
