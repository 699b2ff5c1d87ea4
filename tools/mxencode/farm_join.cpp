// The join of a farm job: the segments' video and the audio encoded whole,
// joined by the farm's module (farm_av.h) once the audio's job ran.
#include "farm_join.h"

#include "farm_av.h"

#include <cstdio>
#include <filesystem>

#include "commands.h"
#include "farm_plan.h"
#include "mxbase/file.h"

namespace mxencode_tool {

int run_farm_join(const std::string& folder, bool quiet)
{
    farm_plan plan;
    std::string error;
    if (!read_plan_file(folder + "/" + plan_file_name, plan, error)) {
        print_error(error);
        return exit_failed;
    }
    const farm_av_functions* av = load_farm_av(error);
    if (!av) {
        print_error("this mxencode was built without the container plugins, which a farm job needs");
        return exit_failed;
    }
    int audio_status = exit_done;
    auto audio_job = [&] {
        if (!plan.has_audio)
            return true;
        run_options audio;
        audio.job = folder + "/" + audio_job_name;
        audio.force = true;
        audio.quiet = true;
        audio_status = run_job(audio);
        if (audio_status == exit_done)
            return true;
        print_error("cannot join the farm job: the audio's job '" + audio.job + "' failed");
        return false;
    };
    bool committed = false;
    if (!av->join(folder, plan, audio_job, committed, error) || !committed) {
        if (audio_status != exit_done)
            return audio_status;
        if (!error.empty())
            print_error(error);
        return exit_failed;
    }
    if (plan.clean) {
        std::error_code ec;
        const std::filesystem::path path = mxbase::fileutil::path_from_utf8(folder);
        std::filesystem::remove_all(path, ec);
        // The default work directory beside OUTPUT, once no farm job uses it.
        if (path.parent_path() == mxbase::fileutil::path_from_utf8(plan.output + ".segments"))
            std::filesystem::remove(path.parent_path(), ec);
    }
    if (!quiet)
        std::printf("wrote %s: %lld pictures in %zu segments%s\n", plan.output.c_str(),
                    static_cast<long long>(plan.pictures), plan.segments.size(), plan.has_audio ? " and the audio" : "");
    return exit_done;
}


} // namespace mxencode_tool
