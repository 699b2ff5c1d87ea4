// mxencode transcode INPUT OUTPUT: builds a graph of an importer and an
// exporter, connects them, optimizes it, and runs it with the run controller
// chosen (the push controller unless a play window or a change needs another)
// and prints what it wrote, or writes it as a job (--save-job).
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "codec_names.h"
#include "commands.h"
#include "graph_run.h"
#include "job_file.h"
#include "joined_inputs.h"
#include "local_files.h"
#include "precision_notes.h"
#include "standard_streams.h"
#include "play_plan.h"
#include "stock_plugins.h"
#include "stream_plan.h"
#include "suggest.h"
#include "trace_routing.h"
#include "mxbase/es.h"
#include "mxbase/file.h"
#include "mxbase/string.h"
#include "mxbase/url.h"
#include "mxcore/ioutil.h"
#include "mxcore/names.h"
#include "mxcore/plugin_db.h"
#include "mxcore/property.h"
#include "mxcore/report.h"
#include "mxencode/graph.h"
#include "mxencode/graph_buffer.h"
#include "mxencode/media_proxy.h"

namespace {
// Where this file's reports and errors say they come from.
const char* const source_path = "tools/mxencode/transcode";
} // namespace

namespace mxencode_tool {

namespace {

using mxcore::properties;

struct output_kind {
    std::string exporter_id;
    uint32_t media_type = 0;  // 0: takes any stream
    const char* media_name = "any";
    bool container = false;   // takes an audio and a video stream, coded
};

const char* const container_suffixes[] = {"mkv", "mka", "webm", "mp4", "m4a", "mov", "ogg",
                                          "oga", "opus", "flac", "mp3", "aac"};

bool is_container_suffix(const std::string& suffix)
{
    for (const char* s : container_suffixes)
        if (suffix == s)
            return true;
    return false;
}

// The format an OUTPUT is written in: --format, else its extension.
std::string output_format(const output_request& out)
{
    return out.options.format ? mxbase::to_lowercase(*out.options.format) : lowercase_suffix(out.name);
}

bool choose_output(const output_request& request, output_kind& kind, std::string& error)
{
    const std::string& output = request.name;
    if (output == "null:") {
        kind = {null_exporter_id, 0, "any", false};
        return true;
    }
    const std::string suffix = output_format(request);
    if (request.options.format && suffix != "wav" && suffix != "y4m" &&
        !(is_container_suffix(suffix) && !container_exporter_id().empty())) {
        error = "option --format: '" + *request.options.format + "' is not a format (use wav, y4m" +
                (container_exporter_id().empty() ? "" : " or a container such as mkv, mp4, flac") + ")";
        return false;
    }
    if (output == standard_stream_name && !request.options.format) {
        error = std::string("OUTPUT - (standard output) needs --format (wav, y4m") +
                (container_exporter_id().empty() ? "" : ", a container such as mkv, mp4, flac") + ")";
        return false;
    }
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
    std::vector<std::string> known = {"wav", "y4m"};
    if (!container_exporter_id().empty())
        known.insert(known.end(), std::begin(container_suffixes), std::end(container_suffixes));
    if (const auto close = close_names(suffix, known); !suffix.empty() && !close.empty())
        error += "; did you mean ." + close.front() + "?";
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

// Whether a container output of this format (extension) holds a video stream.
bool container_holds_video(const std::string& suffix)
{
    static const char* const audio_only[] = {"mka", "m4a", "oga", "opus", "flac", "mp3", "aac"};
    return std::none_of(std::begin(audio_only), std::end(audio_only), [&](const char* s) { return suffix == s; });
}

// A container's configuration from the output's options: the codecs, what
// the streams must get (the search puts the converters in front of the
// encoders) and what the encoders are given. False when an option cannot
// apply to this output.
bool container_configuration(const output_request& out, properties& config, std::string& error)
{
    const output_options& o = out.options;
    const bool video = container_holds_video(output_format(out));
    if (o.format)
        config.set("container", new mxcore::property_string(output_format(out)));
    for (const auto& [key, value] : {std::pair{"audio-codec", &o.audio_codec}, std::pair{"video-codec", &o.video_codec}})
        if (*value)
            config.set(key, new mxcore::property_string(**value));
    struct option_key {
        const char* option;
        const char* key;
        const std::optional<int64_t>* value;
        bool for_video;
    };
    const option_key keys[] = {
        {"--sample-rate", mxcore::names::sample_rate, &o.sample_rate, false},
        {"--channels", mxcore::names::channel_count, &o.channels, false},
        {"--width", mxcore::names::width, &o.width, true},
        {"--height", mxcore::names::height, &o.height, true},
        {"--audio-bitrate", "audio-bit-rate", &o.audio_bitrate, false},
        {"--video-bitrate", "video-bit-rate", &o.video_bitrate, true},
        {"--quality", video ? "video-quality" : "audio-quality", &o.quality, video},
    };
    const auto refuse = [&](const char* option, const std::string& why) {
        error = std::string("option ") + option + " does not apply to OUTPUT '" + out.name + "'" + why;
        return false;
    };
    for (const auto& k : keys) {
        if (!*k.value)
            continue;
        if (k.for_video && !video)
            return refuse(k.option, "");
        const std::optional<std::string>& codec = k.for_video ? o.video_codec : o.audio_codec;
        if (codec && *codec == "copy")
            return refuse(k.option, k.for_video ? ": --video-codec copy keeps the video as it is"
                                                : ": --audio-codec copy keeps the audio as it is");
        config.set(k.key, new mxcore::property_int(**k.value));
    }
    if (o.preset) {
        const std::optional<std::string>& codec = video ? o.video_codec : o.audio_codec;
        if (codec && *codec == "copy")
            return refuse("--preset", video ? ": --video-codec copy keeps the video as it is"
                                            : ": --audio-codec copy keeps the audio as it is");
        config.set(video ? "video-preset" : "audio-preset", new mxcore::property_string(*o.preset));
    }
    if (o.frame_rate) {
        if (!video)
            return refuse("--frame-rate", "");
        if (o.video_codec && *o.video_codec == "copy")
            return refuse("--frame-rate", ": --video-codec copy keeps the video as it is");
        config.set(mxcore::names::frame_rate_num, new mxcore::property_int(o.frame_rate->first));
        config.set(mxcore::names::frame_rate_den, new mxcore::property_int(o.frame_rate->second));
    }
    // Encoded streams carry neither a sample width nor a pixel layout.
    if (o.bit_depth)
        return refuse("--bit-depth", "");
    if (o.pixel_format)
        return refuse("--pixel-format", "");
    return true;
}

// The exporter's configuration from the output's options; false when an
// option does not fit the output's kind of media.
bool exporter_configuration(const output_request& out, bool force, const output_kind& kind, properties& config,
                            std::string& error)
{
    const output_options& o = out.options;
    if (kind.exporter_id != null_exporter_id) {
        config.set(mxcore::names::url, new mxcore::property_string(output_url(out.name)));
        config.set(mxcore::names::overwrite, new mxcore::property_bool(force));
    }
    if (kind.container)
        return container_configuration(out, config, error);
    const std::pair<const char*, bool> container_only[] = {
        {"--audio-codec", bool(o.audio_codec)},     {"--video-codec", bool(o.video_codec)},
        {"--audio-bitrate", bool(o.audio_bitrate)}, {"--video-bitrate", bool(o.video_bitrate)},
        {"--quality", bool(o.quality)},             {"--preset", bool(o.preset)},
    };
    for (const auto& [option, given] : container_only) {
        if (given) {
            error = std::string("option ") + option + " applies to container outputs, not to '" + out.name + "'";
            return false;
        }
    }
    if (o.frame_rate) {
        if (kind.media_type != mxcore::names::media_video) {
            error = "option --frame-rate does not apply to OUTPUT '" + out.name + "'";
            return false;
        }
        config.set(mxcore::names::frame_rate_num, new mxcore::property_int(o.frame_rate->first));
        config.set(mxcore::names::frame_rate_den, new mxcore::property_int(o.frame_rate->second));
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
    // The null output takes any stream.
    if (kind.media_type == 0)
        return true;
    for (const auto& k : keys) {
        if (!*k.value)
            continue;
        if (k.media != kind.media_type) {
            error = std::string("option ") + k.option + " does not apply to OUTPUT '" + out.name + "'";
            return false;
        }
        config.set(k.key, new mxcore::property_int(**k.value));
    }
    if (o.pixel_format) {
        if (kind.media_type != mxcore::names::media_video) {
            error = "option --pixel-format does not apply to OUTPUT '" + out.name + "'";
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
bool plan_output(const transcode_options& o, const output_request& request, output_job& job, int& status)
{
    std::string error;
    const std::string& output = request.name;
    job.name = output;
    if (!choose_output(request, job.kind, error)) {
        print_error(error);
        status = exit_usage;
        return false;
    }
    if (!exporter_configuration(request, o.force, job.kind, job.config, error)) {
        print_error(error);
        status = exit_usage;
        return false;
    }
    if (job.kind.exporter_id == null_exporter_id || output == standard_stream_name)
        return true;
    // A saved job's outputs are written, and checked, by its run.
    return plan_output_file(output, o.force || o.save_job.has_value(), status);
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

// The importer for INPUT: the first whose preflight accepts it. When none
// does, the importer its name suggests is asked directly about a plain file,
// so that its own words say what is wrong with it.
std::string add_input(mxencode::graph& g, const transcode_options& o, const std::string& input,
                      const std::string& suggested, const std::string& wanted_id)
{
    const std::string url = input_url(input);
    const properties config{{mxcore::names::url, new mxcore::property_string(url)}};
    if (o.use_template)
        return g.add_importer_template("mxencode", config, wanted_id);
    std::string id = g.add_any_importer(url, "mxencode", config, std::string(), wanted_id);
    // A pipe was read by the preflights and cannot be opened again.
    std::error_code ec;
    const bool reopens = std::filesystem::is_regular_file(mxbase::fileutil::path_from_utf8(local_file(url)), ec);
    if (id.empty() && !suggested.empty() && reopens)
        id = g.add_plugin(suggested, "mxencode", config, wanted_id);
    if (id.empty())
        mxbase::es::arg::raise(source_path, __LINE__, "no importer reads INPUT '%s'",
                               mxbase::url_without_password(input).c_str());
    return id;
}

// Writes the optimized graph and what its run needs as a job file. The file
// may hold URLs with passwords: it is private to the user (mode 0600).
job_description job_of(const mxencode::graph& g, const transcode_options& o, const std::string& controller_name,
                       const run_controller& controller)
{
    job_description job;
    properties encoded;
    g.encode(encoded);
    job.graph = with_absolute_urls(encoded);
    job.controller = controller_name;
    job.max_memory = controller.max_memory();
    job.stall_time = controller.max_stall_time();
    job.start = o.start.value_or(0.0);
    job.duration = o.duration.value_or(std::numeric_limits<double>::infinity());
    job.loop = o.loop;
    job.changes = o.changes;
    return job;
}

int save_job(const job_description& job, const std::string& file, bool force, bool quiet)
{
    if (!write_output_file(file, job_text(job), force, "the job", 0600))
        return exit_failed;
    if (!quiet)
        std::printf("saved the job to %s\n", file.c_str());
    return exit_done;
}

} // namespace

int run_transcode(const transcode_options& o)
{
    register_standard_streams();
    const bool plays_part = o.start || o.duration || o.loop || !o.changes.empty();
    const std::string controller_name =
        o.controller ? *o.controller : plays_part ? prop_change_controller_name : push_controller_name;
    std::unique_ptr<run_controller> controller = make_run_controller(controller_name);
    if (!controller) {
        std::string names;
        for (const auto& name : run_controller_names())
            names += (names.empty() ? "" : ", ") + name;
        print_error("option --controller: unknown run controller '" + controller_name + "' (known: " + names + ")");
        return exit_usage;
    }
    graph_run job_run(std::move(controller));
    int status = exit_failed;
    std::vector<output_job> outputs;
    for (const output_request& request : o.outputs) {
        output_job job;
        if (!plan_output(o, request, job, status))
            return status;
        outputs.push_back(job);
    }
    const std::vector<std::string> inputs = o.joined_inputs.empty() ? std::vector<std::string>{o.input}
                                                                    : o.joined_inputs;
    std::vector<std::pair<std::string, std::string>> taken; // role, file
    for (const std::string& url : inputs)
        if (const std::string input = local_file(input_url(url)); !input.empty() && mxbase::url_scheme(url) != "test")
            taken.emplace_back("INPUT", input);
    for (const auto& job : outputs)
        if (const std::string target = local_file(output_url(job.name)); !target.empty() && job.name != "null:")
            taken.emplace_back("OUTPUT", target);
    if (o.dot && !plan_extra_output("the drawing", *o.dot, taken, o.force, status))
        return status;
    if (o.save_job && !plan_extra_output("the job", *o.save_job, taken, o.force, status))
        return status;
    if (o.progress && !plan_progress_file(*o.progress, taken, o.force, status))
        return status;
    std::string error;
    std::vector<std::string> suggested_importers(inputs.size());
    for (std::size_t k = 0; k < inputs.size(); ++k) {
        if (!choose_importer(input_url(inputs[k]), suggested_importers[k], error)) {
            print_error(error);
            return exit_failed;
        }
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
    std::optional<joined_inputs> joined;
    try {
        importer = add_input(g, o, inputs[0], suggested_importers[0], "input");
        if (inputs.size() > 1) {
            std::vector<std::string> importers = {importer}, names = {input_name};
            for (std::size_t k = 1; k < inputs.size(); ++k) {
                importers.push_back(add_input(g, o, inputs[k], suggested_importers[k], "input" + std::to_string(k)));
                names.push_back(mxbase::url_without_password(inputs[k]));
            }
            joined.emplace(importers, names);
            if (!joined->check_streams(g, error)) {
                print_error(error);
                return exit_failed;
            }
        }
        // A codec no encoder gives and no stream carries fails before the
        // search, and before the container weighs it.
        for (std::size_t i = 0; i < outputs.size(); ++i) {
            if (outputs[i].kind.container &&
                !check_codec_names(db, *g.get_media_proxy_const(importer)->get_plugin(), o.outputs[i].options,
                                   error)) {
                print_error(error);
                return exit_usage;
            }
        }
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
                std::string from = importer, from_node = out_node;
                if (joined && !joined->source_of(g, out_node, from, from_node, error)) {
                    print_error(error);
                    return exit_failed;
                }
                connected = g.connect(from, from_node, job.exporter, in_node, 7);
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
    // The joined stream's filter tells the progress through all the INPUTs.
    importer = joined ? joined->progress_plugin(g) : g.resolve_graph_id(importer);
    if (o.verbose)
        print_graph(g);
    if (!o.quiet)
        for (const std::string& line : precision_reductions(g))
            std::fprintf(stderr, "mxencode: %s\n", line.c_str());

    if (o.max_memory)
        job_run.controller().controller().set_max_memory(*o.max_memory);
    if (o.stall_time)
        job_run.controller().controller().set_max_stall_time(*o.stall_time);
    const job_description saved = job_of(g, o, controller_name, job_run.controller());
    if (o.save_job)
        return save_job(saved, *o.save_job, o.force, o.quiet);

    // The changes are made as a saved job's run makes them: on the job's graph.
    std::unique_ptr<mxencode::graph> changed;
    mxencode::graph* run_graph = &g;
    if (!o.changes.empty()) {
        changed = changed_graph(saved.graph, g, importer, o.changes, db, "INPUT '" + input_name + "'");
        if (!changed)
            return exit_failed;
        run_graph = changed.get();
    }
    std::vector<std::string> exporters;
    std::vector<run_output> to_run;
    for (const auto& job : outputs) {
        to_run.push_back({job.name, job.exporter, job.kind.exporter_id == null_exporter_id});
        exporters.push_back(job.exporter);
    }
    set_play_windows(*run_graph, exporters, saved.start, saved.duration, saved.loop);
    run_settings settings;
    settings.input_name = input_name;
    settings.dot = o.dot;
    settings.progress = o.progress;
    settings.force = o.force;
    settings.quiet = o.quiet;
    settings.verbose = o.verbose;
    // Standard output carries the media then: the summary goes to stderr.
    settings.summary_on_stderr = std::any_of(outputs.begin(), outputs.end(),
                                             [](const output_job& job) { return job.name == standard_stream_name; });
    return job_run.run(*run_graph, importer, to_run, settings, reports);
}

} // namespace mxencode_tool
