// mxencode transcode INPUT OUTPUT: builds a graph of an importer and an
// exporter, connects them, runs it with the push controller and prints what
// it wrote.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "commands.h"
#include "precision_notes.h"
#include "stock_plugins.h"
#include "stream_plan.h"
#include "mxbase/es.h"
#include "mxbase/file.h"
#include "mxbase/interrupt.h"
#include "mxbase/output_file.h"
#include "mxbase/process.h"
#include "mxbase/string.h"
#include "mxbase/url.h"
#include "mxcore/ioutil.h"
#include "mxcore/names.h"
#include "mxcore/plugin_db.h"
#include "mxcore/property.h"
#include "mxcore/report.h"
#include "mxcore/run_status.h"
#include "mxencode/graph.h"
#include "mxencode/graph_buffer.h"
#include "mxencode/media_proxy.h"
#include "mxencode/runtimecontroller_push.h"
#include "progress_bar.h"

namespace {
// Where this file's reports and errors say they come from.
const char* const source_path = "tools/mxencode/transcode";
} // namespace

namespace mxencode_tool {

namespace {

using mxcore::properties;

std::string lowercase_suffix(const std::string& url)
{
    return mxbase::to_lowercase(mxbase::url_path_suffix(url, 0));
}

// The file a plain path or a file: URL names; "" for other schemes.
std::string local_file(const std::string& url)
{
    const std::string scheme = mxbase::url_scheme(url);
    if (scheme.empty())
        return url;
    if (scheme == "file")
        return mxcore::ioutil::file_path_of_url(url);
    return std::string();
}

// Why a URL names no local file: a file: URL of another host or with a NUL.
std::string not_local_reason(const std::string& url)
{
    return mxbase::url_scheme(url) == "file" ? "names no file of this machine (a file: URL takes no host but "
                                               "localhost and no %00)"
                                             : "";
}

struct output_kind {
    std::string exporter_id;
    uint32_t media_type = 0;  // 0: takes any stream
    const char* media_name = "any";
    bool container = false;   // takes an audio and a video stream, coded
};

bool is_container_suffix(const std::string& suffix)
{
    static const char* const suffixes[] = {"mkv", "mka", "webm", "mp4", "m4a", "mov", "ogg", "oga", "opus", "flac"};
    for (const char* s : suffixes)
        if (suffix == s)
            return true;
    return false;
}

bool choose_output(const std::string& output, output_kind& kind, std::string& error)
{
    if (output == "null:") {
        kind = {null_exporter_id, 0, "any", false};
        return true;
    }
    const std::string suffix = lowercase_suffix(output);
    if (suffix == "wav") {
        kind = {wav_exporter_id, mxcore::names::media_audio, "audio", false};
        return true;
    }
    if (suffix == "y4m") {
        kind = {y4m_exporter_id, mxcore::names::media_video, "video", false};
        return true;
    }
    if (is_container_suffix(suffix) && !container_exporter_id().empty()) {
        kind = {container_exporter_id(), 0, "audio or video", true};
        return true;
    }
    error = "cannot tell the format of OUTPUT '" + mxbase::url_without_password(output) +
            "' from its extension (use .wav, .y4m" +
            (container_exporter_id().empty() ? "" : ", a container such as .mkv, .mp4, .flac") + " or null:)";
    return false;
}

// The native importer of the input's extension; "" for another kind of file,
// where the importers' preflights decide.
std::string suggested_by_suffix(const std::string& input)
{
    const std::string suffix = lowercase_suffix(input);
    if (suffix == "wav" || suffix == "wave")
        return wav_importer_id;
    if (suffix == "y4m")
        return y4m_importer_id;
    return std::string();
}

// The importer the input's name suggests ("" when it suggests none); false
// when the input cannot be read at all.
bool choose_importer(const std::string& input, std::string& importer_id, std::string& error)
{
    const std::string scheme = mxbase::url_scheme(input);
    if (scheme == "test") {
        importer_id = signal_importer_id;
        return true;
    }
    const std::string path = local_file(input);
    if (path.empty() && !not_local_reason(input).empty()) {
        error = "INPUT '" + mxbase::url_without_password(input) + "' " + not_local_reason(input);
        return false;
    }
    if (path.empty() && mxcore::ioutil::has_registered_reader(input)) {
        // A source the host's process serves itself (a registered scheme):
        // its reader says whether it exists.
        importer_id = suggested_by_suffix(input);
        return true;
    }
    if (path.empty()) {
        error = "INPUT '" + mxbase::url_without_password(input) + "': the URL scheme '" + scheme +
                "' is not supported (use a path, a file: URL or test:)";
        return false;
    }
    std::error_code ec;
    const auto status = std::filesystem::status(mxbase::fileutil::path_from_utf8(path), ec);
    if (status.type() == std::filesystem::file_type::not_found) {
        error = "INPUT '" + path + "' does not exist";
        return false;
    }
    // A name too long, a folder that cannot be searched, a loop of links.
    if (ec || !std::filesystem::exists(status)) {
        error = "INPUT '" + path + "' cannot be read: " + (ec ? ec.message() : std::string("unknown reason"));
        return false;
    }
    if (std::filesystem::is_directory(status)) {
        error = "INPUT '" + path + "' is a folder, not a media file";
        return false;
    }
    importer_id = suggested_by_suffix(input);
    return true;
}

// The exporter's configuration from the options; false when an option does
// not fit the output's kind of media.
bool exporter_configuration(const transcode_options& o, const output_kind& kind, properties& config,
                            std::string& error)
{
    if (kind.exporter_id != null_exporter_id) {
        config.set(mxcore::names::url, new mxcore::property_string(o.output));
        config.set(mxcore::names::overwrite, new mxcore::property_bool(o.force));
    }
    const std::pair<const char*, const std::optional<std::string>*> codecs[] = {{"audio-codec", &o.audio_codec},
                                                                               {"video-codec", &o.video_codec}};
    for (const auto& [key, value] : codecs) {
        if (!*value)
            continue;
        if (!kind.container) {
            error = std::string("option --") + key + " applies to container outputs, not to '" + o.output + "'";
            return false;
        }
        config.set(key, new mxcore::property_string(**value));
    }
    struct option_key {
        const char* option;
        const char* key;
        const std::optional<int64_t>* value;
        uint32_t media;
    };
    const option_key keys[] = {
        {"--sample-rate", mxcore::names::sample_rate, &o.sample_rate, mxcore::names::media_audio},
        {"--channels", mxcore::names::channel_count, &o.channels, mxcore::names::media_audio},
        {"--bit-depth", mxcore::names::bit_depth, &o.bit_depth, mxcore::names::media_audio},
        {"--width", mxcore::names::width, &o.width, mxcore::names::media_video},
        {"--height", mxcore::names::height, &o.height, mxcore::names::media_video},
    };
    // The null output takes any stream, and a container's streams are set by
    // their codecs: the format options are for the WAV and Y4M outputs.
    if (kind.media_type == 0)
        return true;
    for (const auto& k : keys) {
        if (!*k.value)
            continue;
        if (k.media != kind.media_type) {
            error = std::string("option ") + k.option + " does not apply to OUTPUT '" + o.output + "'";
            return false;
        }
        config.set(k.key, new mxcore::property_int(**k.value));
    }
    if (o.pixel_format) {
        if (kind.media_type != mxcore::names::media_video) {
            error = "option --pixel-format does not apply to OUTPUT '" + o.output + "'";
            return false;
        }
        config.set(mxcore::names::pixel_format, new mxcore::property_string(*o.pixel_format));
    }
    return true;
}

// On stderr, as everything of the verbose mode.
void print_graph(const mxencode::graph& g)
{
    std::fprintf(stderr, "graph '%s'\n", g.get_id().c_str());
    for (const auto& [id, proxy] : g.get_proxies())
        std::fprintf(stderr, "  plugin  %s\n", id.c_str());
    for (const auto& [id, buffer] : g.get_buffers())
        std::fprintf(stderr, "  buffer  %s (writer %s, %u reader(s))\n", id.c_str(),
                     buffer->get_writer().c_str(), buffer->get_reader_count());
    for (const auto& l : g.get_precise_connections())
        std::fprintf(stderr, "  link    %s>%s -> %s>%s\n", l.from_plugin.c_str(), l.from_node.c_str(),
                     l.to_plugin.c_str(), l.to_node.c_str());
}

std::string byte_text(int64_t bytes)
{
    if (bytes >= (int64_t(1) << 30))
        return mxbase::string_with_format("%.2f GiB", double(bytes) / double(int64_t(1) << 30));
    if (bytes >= (int64_t(1) << 20))
        return mxbase::string_with_format("%.2f MiB", double(bytes) / double(int64_t(1) << 20));
    if (bytes >= 1024)
        return mxbase::string_with_format("%.1f KiB", double(bytes) / 1024.0);
    return mxbase::string_with_format("%lld bytes", static_cast<long long>(bytes));
}

// Writes `content` to `file` as an output: never through a symbolic link,
// never replacing an existing file unless `force`.
bool write_output_file(const std::string& file, const std::string& content, bool force)
{
    mxbase::fileutil::output_file out;
    std::string error;
    if (out.open(file, error) && out.write(content.data(), content.size(), error) && out.commit(force, error))
        return true;
    print_error("cannot write the drawing: " + error);
    return false;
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
            ok = write_output_file(file, mxbase::fileutil::get_file_content(picture), force);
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
        return write_output_file(file, g.drawing(), force);
    if (!mxbase::env::program_exists("dot")) {
        const std::string dot_file = file.substr(0, file.size() - 4) + ".dot";
        if (!write_output_file(dot_file, g.drawing(), force))
            return false;
        print_error("Graphviz's dot is not installed: the drawing is in '" + dot_file + "', not rendered");
        return false;
    }
    return render_png(g.drawing(), file, force);
}

// Whether two paths name the same file, existing or not.
bool same_file(const std::string& a, const std::string& b)
{
    const auto pa = mxbase::fileutil::path_from_utf8(a), pb = mxbase::fileutil::path_from_utf8(b);
    std::error_code ec;
    if (std::filesystem::equivalent(pa, pb, ec))
        return true;
    const auto ca = std::filesystem::weakly_canonical(std::filesystem::absolute(pa, ec), ec);
    const auto cb = std::filesystem::weakly_canonical(std::filesystem::absolute(pb, ec), ec);
    return !ca.empty() && ca == cb;
}

// Routes the trace lines for as long as it lives, then puts the previous
// sink back.
class trace_routing {
public:
    explicit trace_routing(bool to_stderr)
        : previous_(to_stderr ? mxcore::set_trace_sink([](const std::string& line) {
                                    std::fwrite(line.data(), 1, line.size(), stderr);
                                })
                              : mxcore::discard_traces())
    {
    }
    ~trace_routing() { mxcore::set_trace_sink(std::move(previous_)); }
    trace_routing(const trace_routing&) = delete;
    trace_routing& operator=(const trace_routing&) = delete;

private:
    mxcore::trace_sink previous_;
};

} // namespace

namespace {

// One OUTPUT of the job: its kind, its exporter's configuration and, once the
// graph is built, the exporter's graph id.
struct output_job {
    std::string name;
    output_kind kind{};
    properties config;
    std::string exporter;
};

// The output's plan; false with the exit status when it is unusable.
bool plan_output(const transcode_options& o, const std::string& output, output_job& job, int& status)
{
    std::string error;
    job.name = output;
    if (!choose_output(output, job.kind, error)) {
        print_error(error);
        status = exit_usage;
        return false;
    }
    transcode_options for_this = o;
    for_this.output = output;
    if (!exporter_configuration(for_this, job.kind, job.config, error)) {
        print_error(error);
        status = exit_usage;
        return false;
    }
    if (job.kind.exporter_id == null_exporter_id)
        return true;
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
    std::error_code ec;
    // A symbolic link counts as there even when it leads nowhere.
    if (std::filesystem::exists(std::filesystem::symlink_status(mxbase::fileutil::path_from_utf8(target), ec)) &&
        !o.force) {
        print_error("OUTPUT '" + target + "' exists (use --force to overwrite it)");
        status = exit_failed;
        return false;
    }
    return true;
}

// The drawing is one more output: not an input's or another output's file,
// and not an existing file without --force. False with the exit status.
bool plan_drawing(const transcode_options& o, const std::vector<output_job>& outputs, int& status)
{
    const std::string& file = *o.dot;
    std::vector<std::pair<std::string, std::string>> taken; // role, file
    if (const std::string input = local_file(o.input); !input.empty() && mxbase::url_scheme(o.input) != "test")
        taken.emplace_back("INPUT", input);
    for (const auto& job : outputs)
        if (const std::string target = local_file(job.name); !target.empty() && job.name != "null:")
            taken.emplace_back("OUTPUT", target);
    for (const auto& [role, other] : taken) {
        if (same_file(file, other)) {
            print_error("the drawing '" + file + "' would overwrite " + role + " '" + other + "'");
            status = exit_usage;
            return false;
        }
    }
    std::error_code ec;
    const auto found = std::filesystem::symlink_status(mxbase::fileutil::path_from_utf8(file), ec);
    if (std::filesystem::exists(found) && !o.force) {
        print_error("the drawing '" + file + "' exists (use --force to overwrite it)");
        status = exit_failed;
        return false;
    }
    return true;
}

// What the output's exporter reported, naming its file; "" when it reported
// nothing.
std::string exporter_report(const mxcore::report_capture& reports, const output_job& job)
{
    std::string text;
    for (const auto& r : reports.reports())
        if (r.severity <= mxcore::severity_error && r.message.find("exporter '" + job.exporter + "': ") != std::string::npos)
            text = r.message;
    return text;
}

// Why optimize() left a stream unjoined: a connection it could not make, or
// else what the replacement of the template importer reported.
std::string why_not_joined(const mxencode::graph& g, const mxcore::report_capture& reports)
{
    std::string why = "the graph cannot run";
    for (const auto& r : reports.reports())
        if (r.category.find("replace_template_importer") != std::string::npos)
            why = r.message;
    if (g.last_connection_failure().what != mxencode::connection_failure::cause::none)
        why = g.last_connection_failure().describe();
    return why;
}

// What an output of `kind` holds, for the stream plan.
output_holds holds_of(const output_kind& kind)
{
    const std::string format = kind.exporter_id == wav_exporter_id   ? "a WAV file"
                               : kind.exporter_id == y4m_exporter_id ? "a Y4M file"
                                                                     : "the output";
    return {kind.container, kind.media_type, format};
}

// A container's exporter gets an in node for each stream of the plan.
void configure_stream_counts(mxencode::graph& g, const std::string& exporter, const stream_plan& plan)
{
    int64_t counts[3] = {0, 0, 0};
    for (const input_stream& s : plan.taken)
        ++counts[int(s.ref.type)];
    const std::pair<const char*, int64_t> keys[] = {
        {"audio-streams", counts[0]}, {"video-streams", counts[1]}, {"subtitle-streams", counts[2]}};
    properties config;
    for (const auto& [key, count] : keys)
        config.set(key, new mxcore::property_int(std::max<int64_t>(count, 1)));
    g.configure_plugin(exporter, config);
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

// The importer for INPUT: the first whose preflight accepts it. When none
// does, the importer its name suggests is asked directly about a plain file,
// so that its own words say what is wrong with it.
std::string add_input(mxencode::graph& g, const transcode_options& o, const std::string& suggested)
{
    const properties config{{mxcore::names::url, new mxcore::property_string(o.input)}};
    if (o.use_template)
        return g.add_importer_template("mxencode", config, "input");
    std::string id = g.add_any_importer(o.input, "mxencode", config, std::string(), "input");
    // A pipe was read by the preflights and cannot be opened again.
    std::error_code ec;
    const bool reopens = std::filesystem::is_regular_file(mxbase::fileutil::path_from_utf8(local_file(o.input)), ec);
    if (id.empty() && !suggested.empty() && reopens)
        id = g.add_plugin(suggested, "mxencode", config, "input");
    if (id.empty())
        mxbase::es::arg::raise(source_path, __LINE__, "no importer reads INPUT '%s'",
                               mxbase::url_without_password(o.input).c_str());
    return id;
}

} // namespace

int run_transcode(const transcode_options& o)
{
    // SIGINT, SIGTERM and SIGHUP stop the run, so that every exporter removes
    // its unfinished file; the command then ends with 128 + the signal.
    mxencode::runtimecontroller_push controller;
    std::atomic<int> interrupted{0};
    mxbase::env::interrupt_watch watch([&](int signal) {
        int none = 0;
        interrupted.compare_exchange_strong(none, signal);
        controller.stop();
    });
    int status = exit_failed;
    std::vector<output_job> outputs;
    for (const std::string& name : [&] {
             std::vector<std::string> all{o.output};
             all.insert(all.end(), o.more_outputs.begin(), o.more_outputs.end());
             return all;
         }()) {
        output_job job;
        if (!plan_output(o, name, job, status))
            return status;
        outputs.push_back(job);
    }
    if (o.dot && !plan_drawing(o, outputs, status))
        return status;
    std::string error, suggested_importer;
    if (!choose_importer(o.input, suggested_importer, error)) {
        print_error(error);
        return exit_failed;
    }

    // The plugins' own reports name the file and the fault; the command says
    // it once, in its own words, so they are kept for the verbose mode.
    mxcore::report_capture reports;
    // The search's trace: on stderr in the verbose mode, else nowhere, so
    // that standard output holds the summary alone.
    const trace_routing trace(o.verbose);
    mxcore::plugin_db db;
    register_stock_plugins(db);
    mxencode::graph g("mxencode", db);
    const std::string input_name = mxbase::url_without_password(o.input);

    std::string importer;
    try {
        importer = add_input(g, o, suggested_importer);
        for (auto& job : outputs)
            job.exporter = g.add_plugin(job.kind.exporter_id, "mxencode", job.config, "output");
    } catch (const mxbase::es::error& e) {
        print_error(e.message());
        return exit_failed;
    }

    const mxcore::media& source = *g.get_media_proxy_const(importer)->get_plugin();
    for (const auto& job : outputs) {
        // A container takes each chosen stream of the input its in nodes
        // accept; the other outputs take the first chosen stream of their kind.
        stream_plan plan;
        if (!plan_streams(source, holds_of(job.kind), o.streams, plan, error)) {
            print_error(error);
            return exit_usage;
        }
        if (job.kind.container) {
            try {
                configure_stream_counts(g, job.exporter, plan);
            } catch (const mxbase::es::error& e) {
                print_error(e.message());
                return exit_failed;
            }
        }
        const mxcore::media& sink = *g.get_media_proxy_const(job.exporter)->get_plugin();
        std::vector<std::string> used_in_nodes;
        for (const input_stream& stream : plan.taken) {
            const std::string& out_node = stream.node;
            const auto* out = source.get_out_node_const(out_node);
            const std::string in_node = job.kind.container ? sink.select_in_node(out->get_current()) : "in";
            if (in_node.empty() ||
                std::find(used_in_nodes.begin(), used_in_nodes.end(), in_node) != used_in_nodes.end()) {
                plan.left_out.push_back({stream, std::string("the container holds no ") +
                                                     stream_type_name(stream.ref.type)});
                continue;
            }
            bool connected = false;
            try {
                connected = g.connect(importer, out_node, job.exporter, in_node, 7);
            } catch (const mxbase::es::error& e) {
                print_error(e.message());
                return exit_failed;
            }
            if (!connected) {
                // The graph keeps why; it says what the two sides give and
                // need, and which converters were tried.
                const mxencode::connection_failure& failure = g.last_connection_failure();
                const std::string why = failure.what == mxencode::connection_failure::cause::none
                                            ? std::string("the graph cannot join them")
                                            : failure.describe();
                // Subtitles the output cannot hold are left out unless asked for.
                if (stream.ref.type == stream_type::subtitle && !o.streams.map) {
                    plan.left_out.push_back({stream, why});
                    continue;
                }
                print_error("cannot connect INPUT '" + input_name + "' to OUTPUT '" + job.name + "': " + why);
                return exit_failed;
            }
            used_in_nodes.push_back(in_node);
        }
        if (!o.quiet && job.kind.exporter_id != null_exporter_id)
            for (const left_out_stream& left : plan.left_out)
                std::fprintf(stderr, "mxencode: %s\n", left_out_text(job.name, left).c_str());
        if (used_in_nodes.empty()) {
            print_error("INPUT '" + input_name + "' has no " + job.kind.media_name + " stream for OUTPUT '" +
                        job.name + "'");
            return exit_failed;
        }
    }

    // Resolves a template, drops what leads nowhere and merges what the
    // outputs can share.
    try {
        g.optimize();
    } catch (const mxbase::es::error& e) {
        print_error(e.message());
        return exit_failed;
    }
    if (!g.is_runnable()) {
        print_error("INPUT '" + input_name + "': " + why_not_joined(g, reports));
        return exit_failed;
    }
    // optimize() drops what leads nowhere: an output whose stream the
    // replacement of the template importer could not join is no longer in
    // the graph, and a run would end without writing it.
    for (auto& job : outputs) {
        job.exporter = g.resolve_graph_id(job.exporter);
        if (job.exporter.empty()) {
            print_error("INPUT '" + input_name + "': " + why_not_joined(g, reports));
            return exit_failed;
        }
    }
    importer = g.resolve_graph_id(importer);
    if (o.verbose)
        print_graph(g);
    if (!o.quiet)
        for (const std::string& line : precision_reductions(g))
            std::fprintf(stderr, "mxencode: %s\n", line.c_str());

    const mxcore::media* source_now = importer.empty() ? nullptr : g.get_media_proxy_const(importer)->get_plugin().get();
    const auto* progress = dynamic_cast<const mxcore::progress_source*>(source_now);
    if (o.max_memory)
        controller.set_max_memory(*o.max_memory);
    if (o.stall_time)
        controller.set_max_stall_time(*o.stall_time);

    const auto started = std::chrono::steady_clock::now();
    bool ok = false;
    std::string failure;
    {
        progress_bar bar([progress] { return progress ? progress->progress() : 0.0; }, !o.quiet);
        try {
            ok = controller.run(&g, nullptr);
            failure = controller.get_failure();
        } catch (const mxbase::es::error& e) {
            failure = e.message();
        } catch (const std::exception& e) {
            failure = e.what();
        }
        bar.finish(ok);
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();

    if (const int signal = interrupted.load()) {
        print_error("interrupted");
        return 128 + signal;
    }
    const bool drawn = !o.dot || write_drawing(g, *o.dot, o.force);
    if (o.verbose) {
        for (const auto& r : reports.reports())
            std::fprintf(stderr, "%s\n", mxcore::format_report(r).c_str());
    }
    if (!ok) {
        // An exporter's own words name its file and the system's reason.
        for (const auto& job : outputs)
            if (const std::string why = exporter_report(reports, job); !why.empty())
                failure = why;
        print_error("transcoding '" + input_name + "' failed: " + (failure.empty() ? "unknown reason" : failure));
        // A stuck plugin's thread cannot be joined: the command ends without it.
        if (plugin_left_stuck(g)) {
            std::fflush(nullptr);
            std::_Exit(exit_failed);
        }
        return exit_failed;
    }

    for (const auto& job : outputs) {
        if (o.quiet)
            break;
        const auto* counts =
            dynamic_cast<const mxcore::stream_counts*>(g.get_media_proxy_const(job.exporter)->get_plugin().get());
        const int64_t frames = counts ? counts->frames_received() : 0;
        const int64_t bytes = counts ? counts->bytes_received() : 0;
        const double media = counts ? counts->media_seconds() : 0.0;
        const std::string speed = seconds > 0.0 ? mxbase::string_with_format("%.1fx real time", media / seconds)
                                                : std::string("instant");
        std::printf("%s: %lld frames, %s, %.3f s of media in %.3f s (%s)\n",
                    job.kind.exporter_id == null_exporter_id
                        ? "discarded"
                        : ("wrote " + mxbase::url_without_password(job.name)).c_str(),
                    static_cast<long long>(frames), byte_text(bytes).c_str(), media, seconds, speed.c_str());
    }
    // The job is done, but a drawing that was asked for is missing.
    return drawn ? exit_done : exit_failed;
}

} // namespace mxencode_tool
