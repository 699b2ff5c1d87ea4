// The transcode path of the mxencode command, run_transcode, on an input held
// in memory ("fuzz-input:" URL). The first four bytes choose the output
// (null:, or a WAV, Y4M or container file of a private folder), the input's
// name and the options; the rest is the input file.
//
// Promises: the command answers 0 or 1 (2 for an option the output does not
// take), never crashes or hangs; on a failure no output and no temporary
// file is left; on success the output exists and reads back.
#include "fuzz_support.h"

#include "av/av_plugins.h"
#include "commands.h"
#include "media/media_plugins.h"
#include "stock_plugins.h"

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

constexpr std::size_t prefix_size = 4;

using mxfuzz::empty_folder;
using mxfuzz::folder;
using mxfuzz::folder_entries;

template <class T, std::size_t N>
const T& pick(const T (&choices)[N], unsigned value)
{
    return choices[value % N];
}

// The importer that reads back an output of this suffix.
const char* importer_for(const std::string& suffix)
{
    if (suffix == "wav")
        return mxmedia::wav_importer_id;
    if (suffix == "y4m")
        return mxmedia::y4m_importer_id;
    return mxav::av_importer_id;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size)
{
    mxfuzz::quiet_reports();
    mxfuzz::media_db();
    if (size < prefix_size)
        return 0;
    empty_folder();
    const uint8_t output_choice = data[0], input_choice = data[1], option_flags = data[2], values = data[3];

    // Container outputs are left to the exporters target: the search for
    // their encoders takes seconds in this build.
    static const char* const outputs[] = {"null:", "wav", "y4m"};
    const std::string output_kind = pick(outputs, output_choice & 0x0F);
    static const char* const input_suffixes[] = {"wav", "y4m", "mkv", "bin", "WAV"};
    const std::string input_name = std::string("input.") + pick(input_suffixes, input_choice & 0x0F);
    const bool tell_size = !(input_choice & 0x80);

    mxencode_tool::transcode_options o;
    o.input = mxfuzz::serve_input(data + prefix_size, size - prefix_size, input_name, tell_size);
    const std::string target = output_kind == "null:" ? std::string() : (folder() / ("out." + output_kind)).string();
    o.outputs.push_back({target.empty() ? "null:" : target, {}});
    o.use_template = output_choice & 0x40;
    o.quiet = true;
    static const int64_t rates[] = {8000, 44100, 48000, 11025};
    static const int64_t channels[] = {1, 2, 6, 3};
    static const int64_t depths[] = {16, 8, 24, 32};
    static const int64_t sizes[] = {16, 3, 32, 1};
    static const char* const pixel_formats[] = {"yuv420p", "gray", "yuv444p", "yuv422p"};
    static const char* const audio_codecs[] = {"flac", "pcm_s16le", "copy", "pcm_f32le"};
    static const char* const video_codecs[] = {"ffv1", "copy"};
    mxencode_tool::output_options& first = o.outputs.front().options;
    if (option_flags & 1)
        first.sample_rate = pick(rates, values);
    if (option_flags & 2)
        first.channels = pick(channels, values >> 2);
    if (option_flags & 4)
        first.bit_depth = pick(depths, values >> 4);
    if (option_flags & 8)
        first.width = pick(sizes, values >> 6);
    if (option_flags & 16)
        first.height = pick(sizes, values);
    if (option_flags & 32)
        first.pixel_format = pick(pixel_formats, values >> 3);
    if (option_flags & 64)
        first.audio_codec = pick(audio_codecs, values >> 5);
    if (option_flags & 128)
        first.video_codec = pick(video_codecs, values >> 7);

    if (output_choice & 0x80)
        o.outputs.push_back({"null:", first});

    const int status = mxencode_tool::run_transcode(o);
    mxfuzz::check(status == mxencode_tool::exit_done || status == mxencode_tool::exit_failed ||
                      status == mxencode_tool::exit_usage,
                  "the command ended with " + std::to_string(status));
    const std::vector<std::string> left = folder_entries();
    if (status != mxencode_tool::exit_done) {
        mxfuzz::check(left.empty(), "a failed transcode left " + (left.empty() ? std::string() : left[0]));
    } else if (!target.empty()) {
        std::string names;
        for (const std::string& name : left)
            names += " '" + name + "'";
        mxfuzz::check(left.size() == 1 && fs::exists(target),
                      "a transcode that succeeded left not its output alone but:" + names);
        const mxfuzz::import_run run = mxfuzz::run_importer(importer_for(output_kind), target, 1000000);
        mxfuzz::check(run.finished, "the output of a transcode does not read back: " + run.error);
    } else {
        mxfuzz::check(left.empty(), "a transcode to null: left a file");
    }
    empty_folder();
    return 0;
}
