/*
 * Picks the I/O object for a URL by its scheme. Handlers registered for a scheme come first, then
 * the built-in file objects for plain paths and "file:" URLs; with neither, the getters report and
 * raise. Each getter gives the new object its URL before handing it out. The registry is shared by
 * the whole process and is read and changed under its own mutex.
 */
#include "mxcore/ioutil.h"

#include "file_io.h"
#include "mxbase/es.h"
#include "mxbase/string.h"
#include "mxbase/url.h"
#include "mxcore/names.h"
#include "mxcore/report.h"

#include <map>
#include <mutex>

namespace mxcore {

namespace {

const char* const source_path = "lib/mxcore/ioutil";

// The scheme that selects the handlers: lowercase, "" for a plain path. A
// one-letter scheme is a drive letter ("C:\video.mov"), so a plain path too.
std::string scheme_of(const std::string& url)
{
    std::string scheme = mxbase::to_lowercase(mxbase::url_scheme(url));
    return scheme.size() == 1 ? std::string() : scheme;
}

struct scheme_registry {
    std::mutex mutex;
    std::map<std::string, ioutil::scheme_handlers> schemes;
};

// Built on first use, so a scheme can be registered even while other static objects are still
// being set up.
scheme_registry& registry()
{
    static scheme_registry r;
    return r;
}

// Returns a copy, so the registry's lock is free again before a factory runs and a factory may
// itself use the registry. A registered set replaces the built-in one as a whole: if "file" is
// registered with a reader only, asking for a "file:" writer raises instead of falling back to the
// built-in writer.
ioutil::scheme_handlers handlers_for(const std::string& scheme)
{
    {
        scheme_registry& r = registry();
        std::lock_guard<std::mutex> lock(r.mutex);
        auto found = r.schemes.find(scheme);
        if (found != r.schemes.end())
            return found->second;
    }
    if (scheme.empty() || scheme == "file")
        return {file_io::make_reader, file_io::make_writer, file_io::make_modifier, file_io::make_browser};
    // All factories are empty here, which the getters turn into the "no ... for url" error.
    return {};
}

// The password is taken out before the URL reaches the report or the exception text. `line` comes
// from the getter, so the error points at the getter that failed.
[[noreturn]] void no_handler(const char* what, const std::string& url, int line)
{
    const std::string shown = mxbase::url_without_password(url);
    report(source_path, line, "ioutil", 8, severity_error, "no %s for url '%s'", what, shown.c_str());
    mxbase::es::arg::raise(source_path, line, "no %s for url '%s'", what, shown.c_str());
}

// The text after the last '.' of the last segment of `path`, or "".
std::string suffix_of_path(const std::string& path)
{
    const auto slash = path.find_last_of("/\\");
    const std::string file = slash == std::string::npos ? path : path.substr(slash + 1);
    const auto dot = file.rfind('.');
    // "/a.b/clip.MOV" gives "MOV", while "/a.b/clip" gives "" because the dot of a folder is cut
    // off with the folder. "clip." gives "" too.
    return dot == std::string::npos ? std::string() : file.substr(dot + 1);
}

} // namespace

// For "C:\Clips\One.MOV" the scheme is recorded as "file" and the suffix as "mov". A "file:" URL
// that file_path_of_url refuses gets an empty suffix.
void io_plugin::set_url_properties(const std::string& url)
{
    const std::string scheme = scheme_of(url);
    const bool is_file = scheme.empty() || scheme == "file";
    properties_.set(names::url, new property_string(url));
    properties_.set(names::url_scheme, new property_string(scheme.empty() ? "file" : scheme));
    const std::string suffix = is_file ? suffix_of_path(ioutil::file_path_of_url(url)) : mxbase::url_path_suffix(url, 0);
    properties_.set(names::file_suffix, new property_string(mxbase::to_lowercase(suffix)));
    // A size recorded earlier belongs to the previous URL and must not outlive it.
    properties_.erase(names::file_size);
}

namespace ioutil {

// Replaces an earlier entry for the same scheme. Plain paths are looked up under "", so handlers
// registered for "file" do not serve them.
void register_scheme(const std::string& scheme, scheme_handlers handlers)
{
    scheme_registry& r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    r.schemes[mxbase::to_lowercase(scheme)] = std::move(handlers);
}

// After this, "file" and "" are served by the built-in objects again, and other schemes by none.
void unregister_scheme(const std::string& scheme)
{
    scheme_registry& r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    r.schemes.erase(mxbase::to_lowercase(scheme));
}

// Looks at registered handlers only: for a plain path it can be false although get_reader_for_url
// would return the built-in reader.
bool has_registered_reader(const std::string& url)
{
    scheme_registry& r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    const auto found = r.schemes.find(scheme_of(url));
    return found != r.schemes.end() && bool(found->second.make_reader);
}

bool has_registered_writer(const std::string& url)
{
    scheme_registry& r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    const auto found = r.schemes.find(scheme_of(url));
    return found != r.schemes.end() && bool(found->second.make_writer);
}

// An empty result means that the URL names no local file, so callers must test for it before
// opening anything.
std::string file_path_of_url(const std::string& url)
{
    const std::string scheme = scheme_of(url);
    // A plain path is taken as it is: '#' and '?' are part of a file name.
    if (scheme.empty())
        return url;
    if (scheme != "file")
        return std::string();
    // A file: URL names a file of this machine: no other host, and no NUL,
    // which would end the name early at the system's interface.
    const std::string host = mxbase::to_lowercase(mxbase::url_host(url));
    if (!host.empty() && host != "localhost")
        return std::string();
    std::string path = mxbase::url_path(url);
    if (path.find('\0') != std::string::npos)
        return std::string();
    // "file:///C:/dir" names the drive path "C:/dir".
    if (path.size() >= 3 && path[0] == '/' && path[2] == ':' &&
        ((path[1] >= 'A' && path[1] <= 'Z') || (path[1] >= 'a' && path[1] <= 'z')))
        path.erase(0, 1);
    return path;
}

// A missing factory and a factory that returns null end in the same error, so the caller never
// receives null.
mxbase::ptr_refcount<reader> get_reader_for_url(const std::string& url, const plugin_db&)
{
    const auto handlers = handlers_for(scheme_of(url));
    mxbase::ptr_refcount<reader> r = handlers.make_reader ? handlers.make_reader() : nullptr;
    if (!r)
        no_handler("reader", url, __LINE__);
    r->set_url(url);
    return r;
}

mxbase::ptr_refcount<writer> get_writer_for_url(const std::string& url, const plugin_db&)
{
    const auto handlers = handlers_for(scheme_of(url));
    mxbase::ptr_refcount<writer> w = handlers.make_writer ? handlers.make_writer() : nullptr;
    if (!w)
        no_handler("writer", url, __LINE__);
    w->set_url(url);
    return w;
}

mxbase::ptr_refcount<modifier> get_modifier_for_url(const std::string& url, const plugin_db&)
{
    const auto handlers = handlers_for(scheme_of(url));
    mxbase::ptr_refcount<modifier> m = handlers.make_modifier ? handlers.make_modifier() : nullptr;
    if (!m)
        no_handler("modifier", url, __LINE__);
    m->configure_url(url);
    return m;
}

mxbase::ptr_refcount<browser> get_browser_for_url(const std::string& url, const plugin_db&)
{
    const auto handlers = handlers_for(scheme_of(url));
    mxbase::ptr_refcount<browser> b = handlers.make_browser ? handlers.make_browser() : nullptr;
    if (!b)
        no_handler("browser", url, __LINE__);
    b->set_url(url);
    return b;
}

} // namespace ioutil

} // namespace mxcore
