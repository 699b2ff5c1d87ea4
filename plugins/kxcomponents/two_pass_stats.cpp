#include "kxcomponents/two_pass_stats.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <vector>

namespace kxcomponents {

two_pass_stats::~two_pass_stats()
{
    remove();
}

std::string two_pass_stats::stats_file(std::string& why)
{
    std::lock_guard lock(mutex_);
    if (folder_.empty()) {
        std::error_code ec;
        std::string base = std::filesystem::temp_directory_path(ec).string();
        if (ec)
            base = "/tmp";
        std::string pattern = base + "/mxencode-2pass-XXXXXX";
        std::vector<char> name(pattern.begin(), pattern.end());
        name.push_back('\0');
        // mkdtemp makes the folder with mode 0700.
        if (!mkdtemp(name.data())) {
            why = "cannot make a folder for the two-pass statistics in '" + base + "': " + std::strerror(errno);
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
