// What `mxencode info` tells of a media file: its container, length and tags
// and each stream's format, as the importers describe them. Only the data
// here; the text and JSON writers are apart (info_text.h, info_json.h).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "mxcore/properties.h"

namespace mxencode_tool {

// Name and value, in a fixed order.
using tag_list = std::vector<std::pair<std::string, std::string>>;

struct stream_info {
    int index = 0;           // in the file's order of the streams read
    std::string type;        // "audio", "video" or "subtitle"
    std::string codec;       // "flac", "h264", "pcm_s16le", "rawvideo", ...
    std::optional<double> duration;
    std::optional<int64_t> bit_rate;
    std::string language;    // ISO 639-2, "" when not given
    // Audio.
    std::optional<int64_t> sample_rate;
    std::optional<int64_t> channels;
    std::string channel_layout; // "mono", "stereo", "5.1", ...; "" unknown
    std::optional<int64_t> bit_depth;
    std::string sample_format;  // "int" or "float" of raw samples; "" coded
    // Video.
    std::optional<int64_t> width;
    std::optional<int64_t> height;
    std::optional<std::pair<int64_t, int64_t>> frame_rate; // num, den
    std::string pixel_format;   // of raw pictures, or what coded ones decode to
    std::optional<double> rotation;
    std::string color_range, color_primaries, color_transfer, color_space;
};

struct media_info {
    std::string file;        // as the user named it
    std::string container;   // "wav", "y4m", "matroska,webm", "mov,mp4,...", ...
    std::optional<double> duration;
    std::optional<int64_t> size;      // bytes of a local file
    std::optional<int64_t> bit_rate;
    tag_list tags;           // title, artist, album, date, as given
    std::vector<stream_info> streams;
};

// The description of one stream from its out node's properties; false for a
// node that is no audio, video or subtitle stream.
bool describe_stream(const mxcore::properties& props, stream_info& out);

// The file's description from its streams' properties (in node order).
media_info describe_media(const std::string& file, const std::vector<mxcore::properties>& streams);

// The usual name of the speakers of a WAVE channel mask, or of a channel
// count without one ("" when there is none).
std::string channel_layout_name(int64_t channels, int64_t mask);

} // namespace mxencode_tool
