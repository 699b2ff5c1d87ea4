/*
 * Finds plugin modules in a folder beside the library this code is linked into, and loads them on
 * demand. A symbol request checks the name, resolves the file with identify, loads it and looks up
 * the symbol; the handle is then kept for the life of the process. A name that is not allowed
 * raises, while other failures return null or false with a reason for the caller to show.
 */
#include "module_library.h"

#include "mxbase/es.h"
#include "mxbase/file.h"
#include "mxcore/plugin_module.h"

#include <filesystem>
#include <map>
#include <mutex>
#include <system_error>

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#endif

namespace mxcore {

namespace {

const char* const folder_name = "mxencode-plugins";

// The file of the library this code is linked into.
std::filesystem::path own_library_file()
{
#if defined(_WIN32)
    HMODULE self = nullptr;
    // An address inside this library finds its handle, not that of the program. The reference
    // count is left unchanged, so there is nothing to free.
    if (!::GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                              reinterpret_cast<LPCWSTR>(&own_library_file), &self))
        return {};
    std::wstring buffer(MAX_PATH, L'\0');
    for (;;) {
        const DWORD size = ::GetModuleFileNameW(self, buffer.data(), static_cast<DWORD>(buffer.size()));
        if (size == 0)
            return {};
        // A result that fills the buffer means the path was cut off, so the buffer doubles and the
        // call is repeated: 260, 520 and so on up to 33280 characters, after which it gives up.
        if (size < buffer.size())
            return std::filesystem::path(buffer.substr(0, size));
        if (buffer.size() >= 32768)
            return {};
        buffer.resize(buffer.size() * 2);
    }
#else
    Dl_info info{};
    if (!::dladdr(reinterpret_cast<void*>(&own_library_file), &info) || !info.dli_fname)
        return {};
    return std::filesystem::path(info.dli_fname);
#endif
}

} // namespace

std::string plugin_module_folder()
{
    std::error_code ec;
    std::filesystem::path library = own_library_file();
    if (library.empty())
        return std::string();
    // Links are followed, so the folder is sought beside the real library and not beside a link to
    // it. If that fails, the path is used as the system gave it.
    const std::filesystem::path resolved = std::filesystem::canonical(library, ec);
    if (!ec)
        library = resolved;
    return mxbase::fileutil::path_to_utf8(library.parent_path() / folder_name);
}

void* plugin_module_symbol(const std::string& name, const char* symbol, std::string& reason)
{
    // Checked before the name becomes part of a path: "../x" must not reach the file system.
    if (!module_library::valid_name(name))
        mxbase::es::arg::raise("lib/mxcore/module_library", __LINE__, "invalid plugin module name '%s'", name.c_str());
    // One load per module and process.
    static std::mutex mutex;
    static std::map<std::string, void*> loaded;
    // Held during the load too, so two threads cannot load one module twice. Code that runs while
    // a module loads must not call this function, as the mutex is not recursive.
    std::lock_guard<std::mutex> lock(mutex);
    // A failed attempt leaves null here, so the next request tries again. After a success the file
    // is not looked at again, and replacing it has no effect on this process.
    void*& library = loaded[name];
    if (!library) {
        module_library::file_identity identity;
        if (!module_library::identify(plugin_module_folder(), name, identity, reason))
            return nullptr;
        library = module_library::load(identity.path, reason);
        if (!library)
            return nullptr;
    }
    return module_library::find_symbol(library, symbol, reason);
}

namespace module_library {

// Plain ASCII ranges, so the answer does not depend on the locale. With no dot or slash allowed, a
// name cannot carry a folder or a suffix.
bool valid_name(const std::string& name)
{
    if (name.empty())
        return false;
    for (char c : name)
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_'))
            return false;
    return true;
}

const char* file_suffix()
{
#if defined(_WIN32)
    return ".dll";
#else
    return ".so";
#endif
}

bool identify(const std::string& folder, const std::string& name, file_identity& identity, std::string& reason)
{
    namespace fs = std::filesystem;
    std::error_code ec;
    const fs::path file = mxbase::fileutil::path_from_utf8(folder) / mxbase::fileutil::path_from_utf8(name + file_suffix());
    const fs::path resolved = fs::canonical(file, ec);
    if (ec) {
        reason = "not found";
        return false;
    }
    // A link may name the module, but what it leads to stays in the folder.
    const fs::path resolved_folder = fs::canonical(mxbase::fileutil::path_from_utf8(folder), ec);
    // Both sides are resolved, or a plugin folder reached through a link would never match. Only
    // the direct parent counts: a link leading to a subfolder of the plugin folder is refused as
    // well.
    if (ec || resolved.parent_path() != resolved_folder) {
        reason = "outside the plugin folder";
        return false;
    }
    if (!fs::is_regular_file(resolved, ec)) {
        reason = "not a file";
        return false;
    }
    const uintmax_t size = fs::file_size(resolved, ec);
    if (ec) {
        reason = ec.message();
        return false;
    }
    const fs::file_time_type modified = fs::last_write_time(resolved, ec);
    if (ec) {
        reason = ec.message();
        return false;
    }
    // Filled only after the checks have passed, so a false result leaves the caller's identity as
    // it was.
    identity.path = mxbase::fileutil::path_to_utf8(resolved);
    identity.size = size;
    identity.modified = std::chrono::duration_cast<std::chrono::nanoseconds>(modified.time_since_epoch()).count();
    return true;
}

void* load(const std::string& path, std::string& reason)
{
#if defined(_WIN32)
    const std::wstring wide = mxbase::fileutil::path_from_utf8(path).wstring();
    HMODULE library = ::LoadLibraryW(wide.c_str());
    if (!library)
        reason = "system error " + std::to_string(::GetLastError());
    return reinterpret_cast<void*>(library);
#else
    // RTLD_NOW makes a missing function fail here, with a reason, instead of at its first call.
    // RTLD_LOCAL keeps the module's symbols from resolving those of libraries loaded later.
    void* library = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!library) {
        // dlerror may return null, which must not be assigned to a string.
        const char* error = ::dlerror();
        reason = error ? error : "cannot be loaded";
    }
    return library;
#endif
}

// `library` must be a handle that load returned. The reason is written only on failure.
void* find_symbol(void* library, const char* symbol, std::string& reason)
{
#if defined(_WIN32)
    void* address = reinterpret_cast<void*>(::GetProcAddress(static_cast<HMODULE>(library), symbol));
#else
    void* address = ::dlsym(library, symbol);
#endif
    if (!address)
        reason = std::string("no entry point ") + symbol;
    return address;
}

} // namespace module_library

} // namespace mxcore
