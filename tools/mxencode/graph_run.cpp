#include "graph_run.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <thread>

#include "commands.h"
#include "local_files.h"
#include "progress_bar.h"
#include "progress_report.h"
#include "mxbase/es.h"
#include "mxbase/file.h"
#include "mxbase/output_file.h"
#include "mxbase/process.h"
#include "mxbase/string.h"
#include "mxbase/url.h"
#include "mxcore/run_status.h"
#include "mxencode/media_proxy.h"

namespace mxencode_tool {

namespace {

// The data frames an exporter took: its pictures and audio frames apart
// where it tells them apart ("25 pictures, 47 audio frames"), else "N frames".
std::string frame_count_text(const mxcore::stream_counts* counts)
{
    const int64_t frames = counts ? counts->frames_received() : 0;
    const int64_t pictures = counts ? counts->pictures_received() : -1;
    const int64_t audio = counts ? counts->audio_frames_received() : -1;
    if (pictures < 0 || audio < 0 || pictures + audio != frames || frames == 0)
        return mxbase::string_with_format("%lld frames", static_cast<long long>(frames));
    std::string text;
    if (pictures > 0)
        text = mxbase::string_with_format("%lld pictures", static_cast<long long>(pictures));
    if (audio > 0)
        text += (text.empty() ? "" : ", ") +
                mxbase::string_with_format("%lld audio frames", static_cast<long long>(audio));
    return text;
}

// Renders DOT text to PNG with Graphviz's dot. The text and the picture are
// files of the user's private temporary folder, where no one else can place a
// link; the picture is then written to `file` as an output.
bool render_png(const std::string& dot_text, const std::string& file, bool force)
{
    std::string folder;
    try {
        folder = mxbase::env::user_temp_directory();
    } catch (const mxbase::es::error& e) {
        print_error("cannot render the drawing: " + e.message());
        return false;
    }
    const std::string base = folder + "/drawing-" + std::to_string(std::random_device{}());
    const std::string source = base + ".dot", picture = base + ".png";
    bool ok = false;
    try {
        mxbase::fileutil::set_file_content(source, dot_text, 0600);
        // Both names are absolute: dot never takes one for an option.
        if (mxbase::env::run_program({"dot", "-Tpng", "-o", picture, source}) != 0)
            print_error("Graphviz's dot could not render the drawing to '" + file + "'");
        else
            ok = write_output_file(file, mxbase::fileutil::get_file_content(picture), force, "the drawing");
    } catch (const mxbase::es::error& e) {
        print_error("cannot render the drawing: " + e.message());
    }
    std::error_code ec;
    std::filesystem::remove(mxbase::fileutil::path_from_utf8(source), ec);
    std::filesystem::remove(mxbase::fileutil::path_from_utf8(picture), ec);
    return ok;
}

// Writes the graph's drawing; a ".png" name is rendered through Graphviz.
bool write_drawing(const mxencode::graph& g, const std::string& file, bool force)
{
    const bool png = lowercase_suffix(file) == "png";
    if (!png)
        return write_output_file(file, g.drawing(), force, "the drawing");
    if (!mxbase::env::program_exists("dot")) {
        const std::string dot_file = file.substr(0, file.size() - 4) + ".dot";
        if (!write_output_file(dot_file, g.drawing(), force, "the drawing"))
            return false;
        print_error("Graphviz's dot is not installed: the drawing is in '" + dot_file + "', not rendered");
        return false;
    }
    return render_png(g.drawing(), file, force);
}

// What the output's exporter reported, naming its file; "" when it reported
// nothing.
std::string exporter_report(const mxcore::report_capture& reports, const run_output& output)
{
    std::string text;
    for (const auto& r : reports.reports())
        if (r.severity <= mxcore::severity_error &&
            r.message.find("exporter '" + output.exporter + "': ") != std::string::npos)
            text = r.message;
    return text;
}

// Whether a plugin is still in a step after a failed run: the run stopped
// every plugin, and all but a stuck one (a read that never returns) end soon.
// The exporters are waited for, so that their unfinished files are removed.
bool plugin_left_stuck(const mxencode::graph& g)
{
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    for (;;) {
        bool exporter_running = false, running = false;
        for (const auto& [id, proxy] : g.get_proxies()) {
            running = running || proxy->is_running();
            exporter_running = exporter_running || (g.is_exporter(id) && proxy->is_running());
        }
        if (!exporter_running || std::chrono::steady_clock::now() > give_up)
            return running;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

// A progress file, truncated; a FIFO is opened for its reader.
std::FILE* open_for_writing(const std::string& file)
{
#ifdef _WIN32
    return _wfopen(mxbase::fileutil::path_from_utf8(file).c_str(), L"w");
#else
    return std::fopen(mxbase::fileutil::path_from_utf8(file).c_str(), "w");
#endif
}

} // namespace

bool write_output_file(const std::string& file, const std::string& content, bool force, const std::string& what,
                       unsigned mode)
{
    mxbase::fileutil::output_file out;
    std::string error;
    if (out.open(file, error, mode) && out.write(content.data(), content.size(), error) && out.commit(force, error))
        return true;
    print_error("cannot write " + what + ": " + error);
    return false;
}

bool plan_extra_output(const std::string& what, const std::string& file,
                       const std::vector<std::pair<std::string, std::string>>& taken, bool force, int& status)
{
    for (const auto& [role, other] : taken) {
        if (same_file(file, other)) {
            print_error(what + " '" + file + "' would overwrite " + role + " '" + other + "'");
            status = exit_usage;
            return false;
        }
    }
    if (something_at(file) && !force) {
        print_error(what + " '" + file + "' exists (use --force to overwrite it)");
        status = exit_failed;
        return false;
    }
    return true;
}

bool plan_progress_file(const std::string& file, const std::vector<std::pair<std::string, std::string>>& taken,
                        bool force, int& status)
{
    if (file == "-")
        return true;
    std::error_code ec;
    const auto type = std::filesystem::status(mxbase::fileutil::path_from_utf8(file), ec).type();
    if (type == std::filesystem::file_type::fifo || type == std::filesystem::file_type::character)
        return true;
    return plan_extra_output("the progress file", file, taken, force, status);
}

bool plan_output_file(const std::string& output, bool force, int& status)
{
    const std::string target = local_file(output);
    if (target.empty() && !not_local_reason(output).empty()) {
        print_error("OUTPUT '" + mxbase::url_without_password(output) + "' " + not_local_reason(output));
        status = exit_usage;
        return false;
    }
    if (target.empty()) {
        print_error("OUTPUT '" + mxbase::url_without_password(output) + "' must be a path or a file: URL");
        status = exit_usage;
        return false;
    }
    if (something_at(target) && !force) {
        print_error("OUTPUT '" + target + "' exists (use --force to overwrite it)");
        status = exit_failed;
        return false;
    }
    return true;
}

graph_run::graph_run(std::unique_ptr<run_controller> controller)
    : controller_(std::move(controller)), watch_([this](int signal) {
          int none = 0;
          interrupted_.compare_exchange_strong(none, signal);
          controller_->stop();
      })
{
}

int graph_run::run(mxencode::graph& g, const std::string& importer, const std::vector<run_output>& outputs,
                   const run_settings& settings, const mxcore::report_capture& reports)
{
    const mxcore::media* source = importer.empty() ? nullptr : g.get_media_proxy_const(importer)->get_plugin().get();
    const auto* progress = dynamic_cast<const mxcore::progress_source*>(source);

    std::vector<const mxcore::stream_counts*> counted;
    for (const auto& output : outputs)
        if (const auto* counts = dynamic_cast<const mxcore::stream_counts*>(
                g.get_media_proxy_const(output.exporter)->get_plugin().get()))
            counted.push_back(counts);
    std::FILE* blocks = nullptr;
    if (settings.progress) {
        blocks = *settings.progress == "-" ? stdout : open_for_writing(*settings.progress);
        if (!blocks) {
            print_error("cannot write the progress to '" + *settings.progress + "': " + std::strerror(errno));
            return exit_failed;
        }
    }
    const auto started = std::chrono::steady_clock::now();
    // What the bar shows: the input read, the slowest output's media time,
    // the bytes of all outputs.
    const auto sample = [&] {
        progress_state state;
        state.fraction = progress ? progress->progress() : -1.0;
        state.elapsed_seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        for (std::size_t i = 0; i < counted.size(); ++i) {
            const double media = counted[i]->media_seconds();
            state.media_seconds = i == 0 ? media : std::min(state.media_seconds, media);
            state.bytes += counted[i]->bytes_received();
        }
        return state;
    };
    bool ok = false;
    std::string failure;
    {
        progress_bar bar(sample, !settings.quiet, blocks);
        try {
            ok = controller_->controller().run(&g, nullptr);
            failure = controller_->failure();
        } catch (const mxbase::es::error& e) {
            failure = e.message();
        } catch (const std::exception& e) {
            failure = e.what();
        }
        bar.finish(ok);
    }
    if (blocks && blocks != stdout)
        std::fclose(blocks);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();

    if (const int signal = interrupted_.load()) {
        print_error("interrupted");
        return 128 + signal;
    }
    const bool drawn = !settings.dot || write_drawing(g, *settings.dot, settings.force);
    if (settings.verbose) {
        for (const auto& r : reports.reports())
            std::fprintf(stderr, "%s\n", mxcore::format_report(r).c_str());
    }
    if (!ok) {
        // An exporter's own words name its file and the system's reason.
        for (const auto& output : outputs)
            if (const std::string why = exporter_report(reports, output); !why.empty())
                failure = why;
        print_error("transcoding '" + settings.input_name +
                    "' failed: " + (failure.empty() ? "unknown reason" : failure));
        // A stuck plugin's thread cannot be joined: the command ends without it.
        if (plugin_left_stuck(g)) {
            std::fflush(nullptr);
            std::_Exit(exit_failed);
        }
        return exit_failed;
    }
    // A run that ended well with an output file missing lost it: that is a
    // failure, never a summary of a file that is not there.
    for (const auto& output : outputs) {
        const std::string file = output.discards || output.name == "-" ? std::string() : local_file(output.name);
        std::error_code ec;
        if (!file.empty() && !std::filesystem::exists(mxbase::fileutil::path_from_utf8(file), ec)) {
            print_error("transcoding '" + settings.input_name + "' failed: the run ended but '" +
                        mxbase::url_without_password(output.name) + "' was not written");
            return exit_failed;
        }
    }

    for (const auto& output : outputs) {
        if (settings.quiet)
            break;
        const auto* counts =
            dynamic_cast<const mxcore::stream_counts*>(g.get_media_proxy_const(output.exporter)->get_plugin().get());
        const int64_t bytes = counts ? counts->bytes_received() : 0;
        const double media = counts ? counts->media_seconds() : 0.0;
        const std::string speed = seconds > 0.0 ? mxbase::string_with_format("%.1fx real time", media / seconds)
                                                : std::string("instant");
        std::fprintf(settings.summary_on_stderr ? stderr : stdout, "%s: %s, %s, %.3f s of media in %.3f s (%s)\n",
                    output.discards ? "discarded" : ("wrote " + mxbase::url_without_password(output.name)).c_str(),
                    frame_count_text(counts).c_str(), byte_size_text(bytes).c_str(), media, seconds, speed.c_str());
    }
    // The job is done, but a drawing that was asked for is missing.
    return drawn ? exit_done : exit_failed;
}

} // namespace mxencode_tool
