// The container importer over the bytes as a source, as a file and as a
// pipe (preflight, node properties, every frame), with a cut of the same
// bytes: a cut source either fails (a raised error, or the streams ending
// with "stream-error") or gives every frame of the whole source. A cut that
// finishes cleanly with less media than the whole is a fault, except in a
// bare elementary stream (codec data without a container: MPEG-4 or H.264
// video as it is), where nothing tells a cut from a shorter stream.
#include "fuzz_support.h"

#include "av/av_plugins.h"
#include "media/media_plugins.h"

extern "C" {
#include <libavformat/avformat.h>
}

#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace {

const mxcore::plugin_db& av_db()
{
    static const mxcore::plugin_db& db = [] () -> const mxcore::plugin_db& {
        // media_db() serves the in-memory scheme.
        mxfuzz::media_db();
        static mxcore::plugin_db plugins;
        mxmedia::register_media_plugins(plugins);
        mxav::register_av_plugins(plugins);
        return plugins;
    }();
    return db;
}

mxfuzz::import_run run(const uint8_t* data, std::size_t size, bool tell_size)
{
    const std::string url = mxfuzz::serve_input(data, size, "input", tell_size);
    // One frame per packet; a packet takes at least a few bytes of any container.
    return mxfuzz::run_importer(av_db(), mxav::av_importer_id, url, 64 * uint64_t(size) + 1024);
}

// Whether libavformat takes the bytes for a bare elementary stream: one of
// its demuxers of codec data as it is, without a container.
bool is_elementary_stream(const uint8_t* data, std::size_t size)
{
    static const std::set<std::string_view> elementary = {
        "aac", "ac3", "avs2", "avs3", "cavsvideo", "dirac", "dts", "eac3", "h261", "h263", "h264",
        "hevc", "m4v", "mjpeg", "mlp", "mpegvideo", "obu", "truehd", "vc1", "vvc",
    };
    std::vector<uint8_t> padded(data, data + size);
    padded.resize(size + AVPROBE_PADDING_SIZE, 0);
    AVProbeData probe{};
    probe.filename = "";
    probe.buf = padded.data();
    probe.buf_size = int(size);
    const AVInputFormat* format = av_probe_input_format(&probe, 1);
    return format && elementary.count(format->name);
}

std::string describe(const mxfuzz::frame_record& f)
{
    return f.node + " " + std::to_string(f.size) + " bytes at " + std::to_string(f.play_time);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size)
{
    mxfuzz::quiet_reports();
    if (size < 2)
        return 0;

    for (const bool tell_size : {true, false}) {
        const mxfuzz::import_run whole = run(data, size, tell_size);
        if (whole.preflight == false)
            mxfuzz::check(whole.frames.empty(), "frames from a source preflight refused");
        if (!whole.finished || is_elementary_stream(data, size))
            continue;
        // The last byte picks where to cut: a fraction of the whole size.
        const std::size_t cut = std::size_t(uint64_t(size) * data[size - 1] / 256);
        const mxfuzz::import_run part = run(data, cut, tell_size);
        if (!part.finished)
            continue;
        const std::string where = " (cut at " + std::to_string(cut) + " of " + std::to_string(size) +
                                  (tell_size ? " bytes, file)" : " bytes, pipe)");
        mxfuzz::check(part.frames.size() >= whole.frames.size(),
                      "a cut source finished cleanly with " + std::to_string(part.frames.size()) + " of " +
                          std::to_string(whole.frames.size()) + " frames" + where);
        for (std::size_t i = 0; i < whole.frames.size(); ++i)
            mxfuzz::check(part.frames[i] == whole.frames[i], "a cut source finished cleanly with frame " +
                                                                 std::to_string(i) + " " + describe(part.frames[i]) +
                                                                 " instead of " + describe(whole.frames[i]) + where);
    }
    return 0;
}
