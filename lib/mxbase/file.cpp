/*
 * Wraps file access, the environment, program arguments and temporary folders behind UTF-8
 * strings. Paths become std::filesystem::path for the system calls and are turned back into UTF-8
 * on return. System-specific work goes to functions in detail, and whole files are written through
 * output_file. Failing to read, write or find a folder throws es::call, whereas resolve_alias
 * falls back to its input and set_env returns false.
 */
#include "mxbase/file.h"

#include "mxbase/es.h"
#include "mxbase/output_file.h"
#include "mxbase/string.h"
#include "system.h"

#include <fstream>
#include <iterator>
#include <system_error>

namespace {
// Where this file's reports and errors say they come from.
const char* const source_path = "lib/mxbase/file";
} // namespace

namespace mxbase {

namespace fileutil {

std::filesystem::path path_from_utf8(const std::string& path)
{
    // A char8_t text is taken as UTF-8 on every system; a plain char string would be read in the
    // native narrow encoding.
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
    // An error in this check is passed over: is_directory then returns false, and the open below
    // decides.
    std::error_code ec;
    // A folder opens as a stream on some systems and then reads as empty.
    if (std::filesystem::is_directory(file, ec))
        es::call::raise(source_path, __LINE__, "cannot read file '%s'", path.c_str());
    std::ifstream in(file, std::ios::binary);
    if (!in)
        es::call::raise(source_path, __LINE__, "cannot read file '%s'", path.c_str());
    // The extra parentheses keep this line from being parsed as a function declaration.
    std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad())
        es::call::raise(source_path, __LINE__, "cannot read file '%s'", path.c_str());
    return content;
}

void set_file_content(const std::string& path, const std::string& content, unsigned mode, bool durable)
{
    output_file file;
    file.set_durable(durable);
    std::string error;
    // Each step runs only if the one before it succeeded. The throw destroys file, whose
    // destructor discards unfinished output.
    if (!file.open(path, error, mode) || !file.write(content.data(), content.size(), error) ||
        !file.commit(true, error))
        es::call::raise(source_path, __LINE__, "cannot write file '%s'", path.c_str());
}

} // namespace fileutil

namespace file {

std::string resolve_alias(const std::string& path)
{
    if (path.empty())
        return path;
    std::error_code ec;
    // canonical follows links and needs the whole path to exist; for a missing file the caller
    // gets the path back unchanged.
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
        es::call::raise(source_path, __LINE__, "cannot find the path of the running executable");
    // The result is the folder that holds the program, without the program's own file name.
    return fileutil::path_to_utf8(exe->parent_path());
}

std::string get_env(const std::string& name, const std::string& default_value)
{
    return detail::environment_variable(name).value_or(default_value);
}

bool set_env(const std::string& name, const std::string& value)
{
    // The environment stores "name=value", so a name with '=' in it could not be told from its
    // value.
    if (name.empty() || name.find('=') != std::string::npos)
        return false;
    return detail::set_environment_variable(name, value);
}

std::vector<std::string> get_arguments(int argc, char** argv)
{
    if (argc <= 0 || !argv)
        return {};
    // An empty result means there is no separate UTF-8 form, and argv is then copied as it stands.
    if (auto arguments = detail::utf8_arguments(argc, argv))
        return *arguments;
    return std::vector<std::string>(argv, argv + argc);
}

std::string user_temp_directory()
{
    std::string name;
    // This call also fills name, so it has to come before the folder is put together.
    const std::filesystem::path root = detail::user_temporary_root(name);
    if (root.empty())
        es::call::raise(source_path, __LINE__, "cannot find the folder for temporary files");
    const std::filesystem::path folder = root / fileutil::path_from_utf8(name);
    // Made before the folder is set up because the error message needs it too.
    const std::string text = fileutil::path_to_utf8(folder);
    if (const std::error_code ec = detail::make_private_folder(folder))
        es::call::raise(source_path, __LINE__, "cannot use the private folder '%s': %s", text.c_str(),
                        ec.message().c_str());
    return text;
}

std::string temp_directory()
{
    std::error_code ec;
    const std::filesystem::path folder = std::filesystem::temp_directory_path(ec);
    if (ec)
        es::call::raise(source_path, __LINE__, "cannot find the folder for temporary files");
    // The cut below stops at one character: "/tmp/" gives "/tmp", while a bare "/" stays whole.
    std::string text = fileutil::path_to_utf8(folder);
    // Some systems give the folder with a trailing separator.
    while (text.size() > 1 && (text.back() == '/' || text.back() == '\\'))
        text.pop_back();
    return text;
}

} // namespace env

} // namespace mxbase
