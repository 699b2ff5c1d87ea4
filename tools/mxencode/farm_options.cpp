// Parses mxencode farm's arguments: its own options here, the rest as the
// transcode command's.
#include "farm_options.h"

#include <cstdlib>

namespace mxencode_tool {

namespace {

// Accepts the text only if strtol consumed it to the end, so "4x" and an empty text are refused. A
// number too large for long comes back as LONG_MAX and fails the upper limit, which also keeps the
// cast to int in range.
bool to_count(const std::string& option, const std::string& text, int minimum, int& value, std::string& error)
{
    char* end = nullptr;
    const long n = std::strtol(text.c_str(), &end, 10);
    if (text.empty() || *end != '\0' || n < minimum || n > 100000) {
        error = "option " + option + " takes a whole number of at least " + std::to_string(minimum) + ", not '" +
                text + "'";
        return false;
    }
    value = int(n);
    return true;
}

} // namespace

// Works in two passes: the farm's own options are taken out of the arguments, and what remains is
// parsed as a transcode command line. The checks on the combination come last, when both halves
// are known.
bool parse_farm(const std::vector<std::string>& args, farm_options& out, std::string& error)
{
    out = farm_options();
    std::vector<std::string> rest{"transcode"};
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        const bool has_value = i + 1 < args.size();
        // Each call moves i on to the option's value, so it may be called once per option and only
        // after has_value was found true.
        const auto value = [&]() -> const std::string& { return args[++i]; };
        const auto needs_value = [&]() {
            error = "option " + a + " needs a value";
            return false;
        };
        if (a == "--segments" || a == "--cpus-per-task" || a == "--retries" || a == "-j" || a == "--jobs") {
            if (!has_value)
                return needs_value();
            int* target = a == "--segments" ? &out.segments : a == "--cpus-per-task" ? &out.cpus_per_task
                          : a == "--retries"                ? &out.retries
                                                            : &out.jobs;
            // Only --retries may be 0. For the other counts 0 stays free to mean that the option
            // was not given.
            if (!to_count(a, value(), a == "--retries" ? 0 : 1, *target, error))
                return false;
        } else if (a == "--engine") {
            if (!has_value)
                return needs_value();
            out.engine = value();
            if (out.engine != "slurm" && out.engine != "local") {
                error = "option --engine takes slurm or local, not '" + out.engine + "'";
                return false;
            }
        } else if (a == "--partition" || a == "--work-dir" || a == "--join") {
            if (!has_value)
                return needs_value();
            (a == "--partition" ? out.partition : a == "--work-dir" ? out.work_dir : out.join) = value();
        } else if (a == "--keep-segments") {
            out.keep_segments = true;
        } else if (a == "--no-wait") {
            out.no_wait = true;
        } else {
            // Whatever the farm does not know goes on in its order, so unknown options are left to
            // the transcode parser.
            rest.push_back(a);
        }
    }
    // The join takes its settings from the plan in the work folder, so it returns before INPUT,
    // OUTPUT and --segments are demanded. rest already holds "transcode", so a size of 2 means one
    // further argument.
    if (out.join) {
        if (rest.size() > 2 || (rest.size() == 2 && rest[1] != "--quiet")) {
            error = "option --join takes no other arguments";
            return false;
        }
        out.transcode.quiet = rest.size() == 2;
        return true;
    }
    command_line parsed;
    if (!parse_command_line(rest, parsed, error))
        return false;
    out.transcode = parsed.transcode;
    if (out.transcode.outputs.size() != 1) {
        error = "farm writes one OUTPUT";
        return false;
    }
    // Still 0 only when the option was absent, since to_count refuses anything below 1.
    if (out.segments == 0) {
        error = "farm needs --segments N";
        return false;
    }
    // Options the transcode parser accepts but a farm job does not; the first one given is named.
    // Reading outputs[0] relies on the check above for exactly one output.
    const std::pair<const char*, bool> refused[] = {
        {"--map", bool(out.transcode.streams.map)},
        {"--audio-stream", bool(out.transcode.streams.audio_stream)},
        {"--save-job", bool(out.transcode.save_job)},
        {"--dot", bool(out.transcode.dot)},
        {"--template", out.transcode.use_template},
        {"--frame-rate", bool(out.transcode.outputs[0].options.frame_rate)},
    };
    for (const auto& [option, given] : refused) {
        if (given) {
            error = std::string("option ") + option + " does not apply to farm";
            return false;
        }
    }
    if (out.no_wait && out.engine == "local") {
        error = "option --no-wait applies to --engine slurm";
        return false;
    }
    return true;
}

} // namespace mxencode_tool
