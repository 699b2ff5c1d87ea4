// The split's look at INPUT: its streams and the times and key flags of the
// video's packets, read with libavformat without decoding.
#include "farm_av.h"

#include <algorithm>
#include <numeric>

#include "farm_plan.h"
#include "local_files.h"

extern "C" {
#include <libavformat/avformat.h>
}

namespace mxencode_tool {

// Opens INPUT, picks one video stream and reads the file to its end, keeping only each packet's
// time, duration and key flag. True also comes back when there is no video stream or it yields no
// packets; picture_times is then left empty.
bool probe_with_av(const std::string& input, input_probe& probe, std::string& error)
{
    // The command's own messages say what is wrong; libavformat's stay silent.
    av_log_set_level(AV_LOG_QUIET);
    const std::string path = local_file(input);
    AVFormatContext* format = nullptr;
    if (path.empty() || avformat_open_input(&format, path.c_str(), nullptr, nullptr) < 0) {
        error = "INPUT '" + input + "' cannot be read as a media file";
        return false;
    }
    // Closes the input on every return from here on. It stands after the open check because
    // avformat_open_input frees the context itself when it fails.
    struct closer {
        AVFormatContext** f;
        ~closer() { avformat_close_input(f); }
    } close{&format};
    if (avformat_find_stream_info(format, nullptr) < 0) {
        error = "INPUT '" + input + "': its streams cannot be read";
        return false;
    }
    const int video = av_find_best_stream(format, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    probe.has_audio = av_find_best_stream(format, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0) >= 0;
    probe.has_video = video >= 0;
    if (!probe.has_video)
        return true;
    const AVRational base = format->streams[video]->time_base;
    struct picture {
        int64_t pts;
        int64_t duration;
        bool key;
    };
    std::vector<picture> pictures;
    AVPacket* packet = av_packet_alloc();
    while (av_read_frame(format, packet) >= 0) {
        if (packet->stream_index == video) {
            // A packet without a presentation time is placed by its decoding time.
            const int64_t pts = packet->pts != AV_NOPTS_VALUE ? packet->pts : packet->dts;
            pictures.push_back({pts, packet->duration, (packet->flags & AV_PKT_FLAG_KEY) != 0});
        }
        av_packet_unref(packet);
    }
    av_packet_free(&packet);
    if (pictures.empty())
        return true;
    // Packets arrive in decoding order, which differs from presentation order where pictures are
    // reordered, so the first and last are known only after sorting.
    std::sort(pictures.begin(), pictures.end(), [](const picture& a, const picture& b) { return a.pts < b.pts; });
    const int64_t first = pictures.front().pts;
    for (const picture& p : pictures) {
        probe.picture_times.push_back(double(p.pts - first) * av_q2d(base));
        probe.key.push_back(p.key);
    }
    const picture& last = pictures.back();
    int64_t last_duration = last.duration;
    // Without a stored duration the last picture takes the gap before it: times 0, 40, 80 give 40,
    // so the video ends at 120.
    if (last_duration <= 0 && pictures.size() > 1)
        last_duration = last.pts - pictures[pictures.size() - 2].pts;
    probe.duration = double(last.pts + last_duration - first) * av_q2d(base);
    return true;
}

} // namespace mxencode_tool
