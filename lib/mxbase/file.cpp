#include "mxbase/file.h"

#include "mxbase/es.h"
#include "mxbase/string.h"
#include "system.h"

#include <atomic>
#include <fstream>
#include <iterator>
#include <random>
#include <system_error>

namespace mxbase {

namespace fileutil {

std::filesystem::path path_from_utf8(const std::string& path)
{
    return std::filesystem::path(std::u8string(path.begin(), path.end()));
}

std::string path_to_utf8(const std::filesystem::path& path)
{
    const std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
}

std::string get_file_content(const std::string& path)
{
    const std::filesystem::path file = path_from_utf8(path);
    std::error_code ec;
    // A folder opens as a stream on some systems and then reads as empty.
    if (std::filesystem::is_directory(file, ec))
        es::call::raise(__FILE__, __LINE__, "cannot read file '%s'", path.c_str());
    std::ifstream in(file, std::ios::binary);
    if (!in)
        es::call::raise(__FILE__, __LINE__, "cannot read file '%s'", path.c_str());
    std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad())
        es::call::raise(__FILE__, __LINE__, "cannot read file '%s'", path.c_str());
    return content;
}

namespace {

// A name in the target's folder that no other writer picks: the process id, a
// random part and a per-process counter.
std::filesystem::path temporary_sibling(const std::filesystem::path& target)
{
    static std::atomic<unsigned long> counter{0};
    static const unsigned long seed = std::random_device{}();
    // The target's own name is left out: a long one would make the name too long.
    const std::string name = string_with_format(".mxbase-%lx-%lx-%lx.tmp", detail::process_id(), seed,
                                                counter.fetch_add(1, std::memory_order_relaxed));
    return target.parent_path() / path_from_utf8(name);
}

} // namespace

void set_file_content(const std::string& path, const std::string& content)
{
    const std::filesystem::path target = path_from_utf8(path);
    if (path.empty() || !target.has_filename())
        es::call::raise(__FILE__, __LINE__, "cannot write file '%s'", path.c_str());

    std::filesystem::path temporary;
    bool written = false;
    // A name can only be taken if another writer created it meanwhile: retry with the next one.
    for (int attempt = 0; attempt < 16 && !written; ++attempt) {
        temporary = temporary_sibling(target);
        written = detail::write_new_file(temporary, content);
        std::error_code ec;
        if (!written && !std::filesystem::exists(std::filesystem::symlink_status(temporary, ec)))
            break; // the folder is not writable, or the disk is full: no other name helps
    }
    if (!written)
        es::call::raise(__FILE__, __LINE__, "cannot write file '%s'", path.c_str());

    std::error_code ec;
    // Keep the permissions of a regular file that is replaced.
    const auto old_status = std::filesystem::symlink_status(target, ec);
    if (!ec && std::filesystem::is_regular_file(old_status))
        std::filesystem::permissions(temporary, old_status.permissions(), ec);
    ec.clear();
    std::filesystem::rename(temporary, target, ec);
    if (ec) {
        // Windows refuses to replace a read-only file, and to remove the
        // read-only temporary that was made for it, unless it is writable again.
        std::filesystem::permissions(temporary, std::filesystem::perms::owner_write,
                                     std::filesystem::perm_options::add, ec);
        std::filesystem::remove(temporary, ec);
        es::call::raise(__FILE__, __LINE__, "cannot write file '%s'", path.c_str());
    }
}

} // namespace fileutil

namespace file {

std::string resolve_alias(const std::string& path)
{
    if (path.empty())
        return path;
    std::error_code ec;
    const std::filesystem::path resolved = std::filesystem::canonical(fileutil::path_from_utf8(path), ec);
    if (ec)
        return path;
    return fileutil::path_to_utf8(resolved);
}

} // namespace file

namespace env {

std::string get_executable_path()
{
    const auto exe = detail::executable_file();
    if (!exe || !exe->has_parent_path())
        es::call::raise(__FILE__, __LINE__, "cannot find the path of the running executable");
    return fileutil::path_to_utf8(exe->parent_path());
}

std::string get_env(const std::string& name, const std::string& default_value)
{
    return detail::environment_variable(name).value_or(default_value);
}

bool set_env(const std::string& name, const std::string& value)
{
    if (name.empty() || name.find('=') != std::string::npos)
        return false;
    return detail::set_environment_variable(name, value);
}

std::vector<std::string> get_arguments(int argc, char** argv)
{
    if (argc <= 0 || !argv)
        return {};
    if (auto arguments = detail::utf8_arguments(argc, argv))
        return *arguments;
    return std::vector<std::string>(argv, argv + argc);
}

std::string temp_directory()
{
    std::error_code ec;
    const std::filesystem::path folder = std::filesystem::temp_directory_path(ec);
    if (ec)
        es::call::raise(__FILE__, __LINE__, "cannot find the folder for temporary files");
    std::string text = fileutil::path_to_utf8(folder);
    // Some systems give the folder with a trailing separator.
    while (text.size() > 1 && (text.back() == '/' || text.back() == '\\'))
        text.pop_back();
    return text;
}

} // namespace env

} // namespace mxbase
