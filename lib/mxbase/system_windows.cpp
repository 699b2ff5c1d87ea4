#if defined(_WIN32)

#include "system.h"

#include <windows.h>

#include <shellapi.h>

#include <vector>

namespace mxbase::detail {

namespace {

std::wstring wide_from_utf8(const std::string& text)
{
    if (text.empty())
        return {};
    const int size = ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(),
                                           static_cast<int>(text.size()), nullptr, 0);
    if (size <= 0)
        return {};
    std::wstring wide(static_cast<std::size_t>(size), L'\0');
    ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), static_cast<int>(text.size()),
                          wide.data(), size);
    return wide;
}

std::string narrow_from_wide(const std::wstring& wide, UINT code_page)
{
    if (wide.empty())
        return {};
    const int size = ::WideCharToMultiByte(code_page, 0, wide.data(), static_cast<int>(wide.size()), nullptr,
                                           0, nullptr, nullptr);
    if (size <= 0)
        return {};
    std::string text(static_cast<std::size_t>(size), '\0');
    ::WideCharToMultiByte(code_page, 0, wide.data(), static_cast<int>(wide.size()), text.data(), size,
                          nullptr, nullptr);
    return text;
}

std::string utf8_from_wide(const std::wstring& wide) { return narrow_from_wide(wide, CP_UTF8); }

// The text as the C runtime's narrow functions (and main's argv) give it.
std::string ansi_from_wide(const std::wstring& wide) { return narrow_from_wide(wide, CP_ACP); }

} // namespace

bool write_new_file(const std::filesystem::path& path, const std::string& content)
{
    // CREATE_NEW fails when anything (a file, a folder or a link) has the name already.
    const HANDLE file = ::CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                      FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return false;
    bool ok = true;
    const char* data = content.data();
    std::size_t left = content.size();
    while (ok && left > 0) {
        // WriteFile takes at most 4 GiB - 1 at a time.
        const DWORD chunk = static_cast<DWORD>(left < (1u << 30) ? left : (1u << 30));
        DWORD written = 0;
        if (!::WriteFile(file, data, chunk, &written, nullptr) || written == 0) {
            ok = false;
            break;
        }
        data += written;
        left -= written;
    }
    if (ok && !::FlushFileBuffers(file))
        ok = false;
    if (!::CloseHandle(file))
        ok = false;
    if (!ok)
        ::DeleteFileW(path.c_str());
    return ok;
}

std::optional<std::filesystem::path> executable_file()
{
    // The buffer grows until the whole path fits (paths may exceed MAX_PATH).
    std::vector<wchar_t> buffer(MAX_PATH);
    for (;;) {
        const DWORD size = ::GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
        if (size == 0)
            return std::nullopt;
        if (size < buffer.size())
            return std::filesystem::path(std::wstring(buffer.data(), size));
        if (buffer.size() >= 32768)
            return std::nullopt;
        buffer.resize(buffer.size() * 2);
    }
}

std::optional<std::string> environment_variable(const std::string& name)
{
    const std::wstring wide_name = wide_from_utf8(name);
    if (wide_name.empty())
        return std::nullopt;
    std::vector<wchar_t> buffer(256);
    for (;;) {
        ::SetLastError(ERROR_SUCCESS);
        const DWORD size =
            ::GetEnvironmentVariableW(wide_name.c_str(), buffer.data(), static_cast<DWORD>(buffer.size()));
        if (size == 0) {
            // An empty value is still a value; a missing variable is not.
            if (::GetLastError() == ERROR_ENVVAR_NOT_FOUND)
                return std::nullopt;
            return std::string();
        }
        if (size < buffer.size())
            return utf8_from_wide(std::wstring(buffer.data(), size));
        buffer.resize(size); // size counts the terminating zero here
    }
}

bool set_environment_variable(const std::string& name, const std::string& value)
{
    const std::wstring wide_name = wide_from_utf8(name);
    if (wide_name.empty())
        return false;
    // An empty value must stay a value: SetEnvironmentVariableW with null would remove the variable.
    const std::wstring wide_value = wide_from_utf8(value);
    return ::SetEnvironmentVariableW(wide_name.c_str(), wide_value.c_str()) != 0;
}

std::optional<std::vector<std::string>> utf8_arguments(int argc, char** argv)
{
    int count = 0;
    wchar_t** wide = ::CommandLineToArgvW(::GetCommandLineW(), &count);
    if (!wide)
        return std::nullopt;
    // Only main's own argv is replaced: each argument must be the ANSI form of
    // the wide one (a program may pass a list of its own making).
    std::optional<std::vector<std::string>> arguments;
    if (count == argc) {
        arguments.emplace();
        for (int i = 0; i < count && arguments; ++i) {
            const std::wstring argument = wide[i];
            if (ansi_from_wide(argument) == argv[i])
                arguments->push_back(utf8_from_wide(argument));
            else
                arguments.reset();
        }
    }
    ::LocalFree(wide);
    return arguments;
}

unsigned long process_id() { return static_cast<unsigned long>(::GetCurrentProcessId()); }

} // namespace mxbase::detail

#endif
