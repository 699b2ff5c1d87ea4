// What a farm job cuts its input into and what its join must find: the
// segments' play windows and picture counts, the files of the work folder.
// The plan is written to the work folder as a set in the property text form,
// so that the join, run on another machine, reads what the split decided.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace mxencode_tool {

// What the split learns of INPUT.
struct input_probe {
    bool has_video = false;
    bool has_audio = false;
    // Presentation times of the video's pictures, seconds from the first
    // picture, in presentation order; and which of them are key frames.
    std::vector<double> picture_times;
    std::vector<bool> key;
    // Seconds from the first picture to the end of the last.
    double duration = 0.0;
};

// Reads INPUT's packets (no decoding). False with `error` when it cannot.
bool probe_input(const std::string& input, input_probe& probe, std::string& error);

struct farm_segment {
    // The play window ("start", "duration" of the segment's job).
    double start = 0.0;
    double duration = 0.0; // the last segment's is infinite
    // The source's key frame the segment begins at (seconds from the first
    // picture) and where the next segment begins (the input's end for the last).
    double begin = 0.0;
    double end = 0.0;
    int64_t pictures = 0;
};

struct farm_plan {
    std::string input;
    std::string output;
    bool force = false;
    bool has_audio = false;
    // The join removes the work folder once OUTPUT is committed (--no-wait:
    // no command is left to do it).
    bool clean = false;
    std::vector<farm_segment> segments;
    int64_t pictures = 0;
    double duration = 0.0;
};

// Cuts the probed video into at most `count` segments, each beginning at a
// key frame of the source near an equal share of the duration. Fewer
// segments when the source has fewer key frames.
farm_plan cut_segments(const input_probe& probe, int count);

// The files of a farm job's work folder.
std::string segment_name(std::size_t index, const std::string& suffix); // "segment-003.mkv"
inline constexpr const char* plan_file_name = "farm.plan";
inline constexpr const char* jobs_file_name = "slurm.jobs";
inline constexpr const char* audio_job_name = "audio.job";

std::string plan_text(const farm_plan& plan);
bool read_plan_file(const std::string& file, farm_plan& plan, std::string& error);

// The suffix ("mkv") the segment and audio files take: OUTPUT's.
std::string segment_suffix(const farm_plan& plan);

} // namespace mxencode_tool
