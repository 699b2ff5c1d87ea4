// mxencode info FILE...: what the importers tell of each file, as text or JSON.
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "commands.h"
#include "info_writers.h"
#include "local_files.h"
#include "media_info.h"
#include "standard_streams.h"
#include "stock_plugins.h"
#include "trace_routing.h"
#include "mxbase/es.h"
#include "mxbase/file.h"
#include "mxbase/url.h"
#include "mxcore/names.h"
#include "mxcore/plugin_db.h"
#include "mxcore/property.h"
#include "mxcore/report.h"
#include "mxencode/graph.h"
#include "mxencode/media_proxy.h"

namespace mxencode_tool {

namespace {

// Reads `file` with the first importer that takes it: its description, or
// false with `error` naming the file and why.
bool read_media(const mxcore::plugin_db& db, const std::string& file, media_info& info, std::string& error)
{
    // This form goes into the message that no importer reads the file, which keeps a password in
    // the URL off the terminal; opening uses url instead.
    const std::string shown = mxbase::url_without_password(file);
    const std::string url = input_url(file);
    const std::string path = local_file(url);
    std::error_code ec;
    // The error_code overload returns a status instead of throwing. With an empty path the default
    // status is neither "not found", a folder nor a regular file, so the file checks below are
    // passed over.
    const auto status = path.empty() ? std::filesystem::file_status()
                                     : std::filesystem::status(mxbase::fileutil::path_from_utf8(path), ec);
    if (!path.empty() && status.type() == std::filesystem::file_type::not_found) {
        error = "FILE '" + path + "' does not exist";
        return false;
    }
    if (!path.empty() && std::filesystem::is_directory(status)) {
        error = "FILE '" + path + "' is a folder, not a media file";
        return false;
    }
    mxencode::graph g("mxencode", db);
    const mxcore::properties config{{mxcore::names::url, new mxcore::property_string(url)}};
    std::string id;
    try {
        // An empty id means that no importer took the file, while an exception carries a reason of
        // its own; the two become different messages.
        id = g.add_any_importer(url, "mxencode", config, std::string(), "input");
        // The importer the name suggests says what is wrong with a file no
        // importer takes.
        const std::string suffix = lowercase_suffix(url);
        const char* suggested = suffix == "wav" || suffix == "wave" ? wav_importer_id
                                : suffix == "y4m"                   ? y4m_importer_id
                                                                    : nullptr;
        // For a damaged "a.wav" the search leaves id empty, so the WAV importer is added by name
        // and the error it throws becomes the message. Without a known suffix or a regular file,
        // id stays empty and the general message below is used.
        if (id.empty() && suggested && std::filesystem::is_regular_file(status))
            id = g.add_plugin(suggested, "mxencode", config, "input");
    } catch (const mxbase::es::error& e) {
        error = e.message();
        return false;
    }
    if (id.empty()) {
        error = "no importer reads FILE '" + shown + "'";
        return false;
    }
    const mxcore::media& source = *g.get_media_proxy_const(id)->get_plugin();
    // One entry for each out node, in the importer's order.
    std::vector<mxcore::properties> streams;
    for (const auto& node : source.get_out_nodes())
        streams.push_back(node->get_current());
    info = describe_media(file, streams);
    if (std::filesystem::is_regular_file(status)) {
        // A failure here leaves the size as it was and the file still counts as read.
        const auto size = std::filesystem::file_size(mxbase::fileutil::path_from_utf8(path), ec);
        if (!ec)
            info.size = int64_t(size);
    }
    return true;
}

} // namespace

// Describes the files in order and carries on after a failure. With three files and the second
// missing, two are described, one error is printed and the result is exit_failed.
int run_info(const info_options& options)
{
    register_standard_streams();
    // The importers' reports and traces are theirs: the command says what
    // failed once, in its own words.
    mxcore::report_capture reports;
    // Both this and the report capture are named objects, so they last until the function returns;
    // an unnamed temporary would end with its own statement.
    const trace_routing trace(false);
    mxcore::plugin_db db;
    register_stock_plugins(db);
    std::vector<media_info> described;
    int status = exit_done;
    for (const std::string& file : options.files) {
        media_info info;
        std::string error;
        if (!read_media(db, file, info, error)) {
            print_error(error);
            status = exit_failed;
            continue;
        }
        if (!options.json)
            std::fputs(info_text(info).c_str(), stdout);
        // The move comes after the text is printed, because info must not be read afterwards.
        described.push_back(std::move(info));
    }
    // JSON waits for the loop to end so that the output is one document. If no file could be read
    // it is still printed, with an empty "files" list.
    if (options.json)
        std::fputs(info_json(described).c_str(), stdout);
    return status;
}

} // namespace mxencode_tool
