// mxencode farm INPUT OUTPUT: cuts INPUT's video into segments at its key
// frames, writes one job per segment (its play window) and one for the audio
// into a work folder, has an engine run them (Slurm or this machine), and
// joins the encoded segments into OUTPUT.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <limits>
#include <string>
#include <vector>

#include "commands.h"
#include "farm_engines.h"
#include "farm_join.h"
#include "farm_options.h"
#include "farm_plan.h"
#include "farm_process.h"
#include "graph_run.h"
#include "job_file.h"
#include "local_files.h"
#include "mxbase/file.h"

#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace mxencode_tool {

namespace {

namespace fs = std::filesystem;

// The work directory, made private to the user where it is new; an existing
// one must be a folder, not a symbolic link. Then the farm job's own folder
// in it, of a name no other farm job gets.
bool make_work_folder(const std::string& base, const std::string& output, std::string& folder)
{
#ifndef _WIN32
    if (mkdir(base.c_str(), 0700) != 0 && errno != EEXIST) {
        print_error("cannot create the work directory '" + base + "': " + std::strerror(errno));
        return false;
    }
    struct stat st{};
    if (lstat(base.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        print_error("the work directory '" + base + "' is not a folder");
        return false;
    }
    std::string name = base + "/" + fs::path(output).filename().string() + ".XXXXXX";
    std::vector<char> buffer(name.begin(), name.end());
    buffer.push_back('\0');
    if (!mkdtemp(buffer.data())) {
        print_error("cannot create a folder in the work directory '" + base + "': " + std::strerror(errno));
        return false;
    }
    folder = buffer.data();
    return true;
#else
    (void)output;
    (void)folder;
    print_error("cannot create the work directory '" + base + "': farm jobs run on POSIX systems");
    return false;
#endif
}

std::string absolute(const std::string& path)
{
    std::error_code ec;
    const fs::path p = fs::absolute(mxbase::fileutil::path_from_utf8(path), ec).lexically_normal();
    return ec ? path : mxbase::fileutil::path_to_utf8(p);
}

// Writes the job of one part (a segment's video, or the audio) with
// transcode's graph, then gives it its play window.
bool write_part_job(const farm_options& o, const std::string& output, const std::string& job_file, stream_type type,
                    double start, double duration)
{
    transcode_options t = o.transcode;
    t.outputs[0].name = output;
    t.streams.map = std::vector<stream_ref>{{type, 0}};
    t.save_job = job_file;
    t.force = true;
    t.quiet = true;
    if (run_transcode(t) != exit_done)
        return false;
    job_description job;
    std::string error;
    if (!read_job_file(job_file, job, error)) {
        print_error(error);
        return false;
    }
    job.start = start;
    job.duration = duration;
    // A play window is run by the controller that seeks the importer.
    if (start != 0.0 || duration != std::numeric_limits<double>::infinity())
        job.controller = prop_change_controller_name;
    return write_output_file(job_file, job_text(job), true, "the job", 0600);
}

} // namespace

int run_farm(const std::vector<std::string>& args)
{
    farm_options o;
    std::string error;
    if (!parse_farm(args, o, error)) {
        print_error(error);
        return exit_usage;
    }
    if (o.join)
        return run_farm_join(absolute(*o.join), o.transcode.quiet);

    const std::string output = o.transcode.outputs[0].name;
    const std::string target = local_file(output);
    if (target.empty() || output == "null:") {
        print_error("farm writes OUTPUT to a file, not to '" + output + "'");
        return exit_usage;
    }
    // The join copies coded packets into a container of video and audio.
    const std::string suffix = lowercase_suffix(target);
    if (suffix != "mkv" && suffix != "webm" && suffix != "mp4" && suffix != "mov") {
        print_error("farm writes a container of video (.mkv, .webm, .mp4, .mov), not '" + output + "'");
        return exit_usage;
    }
    int status = exit_failed;
    if (!plan_output_file(output, o.transcode.force, status))
        return status;

    input_probe probe;
    if (!probe_input(o.transcode.input, probe, error)) {
        print_error(error);
        return exit_failed;
    }
    if (!probe.has_video || probe.picture_times.empty()) {
        print_error("INPUT '" + o.transcode.input + "' has no video to cut into segments");
        return exit_failed;
    }
    farm_plan plan = cut_segments(probe, o.segments);
    plan.input = absolute(o.transcode.input);
    plan.output = absolute(target);
    plan.force = o.transcode.force;
    plan.clean = o.no_wait && !o.keep_segments;
    o.transcode.input = plan.input;

    const std::string base = o.work_dir ? *o.work_dir : absolute(target) + ".segments";
    std::string folder;
    if (!make_work_folder(absolute(base), plan.output, folder))
        return exit_failed;
    if (!write_output_file(folder + "/" + plan_file_name, plan_text(plan), false, "the plan", 0600))
        return exit_failed;
    for (std::size_t i = 0; i < plan.segments.size(); ++i)
        if (!write_part_job(o, folder + "/" + segment_name(i, suffix), folder + "/" + segment_name(i, "job"),
                            stream_type::video, plan.segments[i].start, plan.segments[i].duration))
            return exit_failed;
    if (plan.has_audio && !write_part_job(o, folder + "/audio." + suffix, folder + "/" + audio_job_name,
                                          stream_type::audio, 0.0, plan.segments.back().duration))
        return exit_failed;
    if (!o.transcode.quiet)
        std::fprintf(stderr, "mxencode: %zu segments of %s in %s\n", plan.segments.size(), plan.input.c_str(),
                     folder.c_str());

    farm_work work{folder, own_program_path(), plan.segments.size(), &o};
    status = o.engine == "local" ? run_farm_local(work) : run_farm_slurm(work);
    if (status == exit_done && !o.no_wait && !o.keep_segments) {
        std::error_code ec;
        fs::remove_all(mxbase::fileutil::path_from_utf8(folder), ec);
        // The work directory beside OUTPUT goes too once no farm job uses it.
        if (!o.work_dir)
            fs::remove(mxbase::fileutil::path_from_utf8(absolute(base)), ec);
    } else if (status != exit_done) {
        print_error("the segments are kept in '" + folder + "'");
    }
    return status;
}

} // namespace mxencode_tool
