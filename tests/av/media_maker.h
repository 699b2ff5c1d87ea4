// Makes small real media files with libavformat and libavcodec for the
// tests: a tone and moving pictures, encoded with a named encoder into a
// named container.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace av_test {

struct audio_description {
    std::string encoder;  // "flac", "pcm_s16le", "aac", "libopus", ...
    int sample_rate = 44100;
    int channels = 2;
    double seconds = 1.0;
};

struct video_description {
    std::string encoder;  // "ffv1", "rawvideo", "libx264", ...
    int width = 64;
    int height = 48;
    int frames = 10;
    int fps = 25;
    std::string pixel_format = "yuv420p";
};

// What was written, for comparing with what comes back.
struct made_media {
    std::vector<int16_t> samples;         // interleaved, before encoding
    std::vector<std::string> pictures;    // planar, packed, before encoding
};

// Muxer options by name, as libavformat takes them ("movflags", "faststart").
using muxer_options = std::vector<std::pair<std::string, std::string>>;

// What a file may carry beside its first audio and video stream.
struct media_extras {
    // A second audio stream of this description (an empty encoder: none).
    audio_description second_audio;
    // Subtitle cues of a text stream ("subrip" packets), one a second.
    std::vector<std::string> subtitles;
    // Container tags ("title", "artist", ...) and the language of every stream.
    std::vector<std::pair<std::string, std::string>> tags;
    std::string language;
    // The video's display rotation in degrees (0: no display matrix).
    double rotation = 0.0;
    // libavutil's colour range of the video (0 unspecified, 1 limited, 2 full).
    int color_range = 0;
    // Each picture's time in milliseconds, for a variable rate; empty:
    // picture n is at n / fps.
    std::vector<int64_t> stamps_ms;
};

// Writes `path` in `container` ("matroska", "mp4", "ogg", "flac", ...) with
// the streams asked for (an empty encoder leaves that stream out). Returns
// false with `error` when libav cannot. `stamps_ms` gives each picture's
// time in milliseconds, for a variable rate; empty, picture n is at n / fps.
bool make_media(const std::string& path, const std::string& container, const audio_description& audio,
                const video_description& video, made_media& made, std::string& error,
                const muxer_options& options = {}, const media_extras& extras = {});
// As above, the pictures at the times `stamps_ms` (milliseconds).
bool make_media(const std::string& path, const std::string& container, const audio_description& audio,
                const video_description& video, made_media& made, std::string& error,
                const muxer_options& options, const std::vector<int64_t>& stamps_ms);

// The 16-bit tone of `description`, interleaved: a 440 Hz sine on every channel.
std::vector<int16_t> tone(const audio_description& description);
// Picture `n` of `description` as packed planes.
std::string picture(const video_description& description, int n);

// Whether this libavcodec has the encoder.
bool has_encoder(const std::string& name);

// What libavformat reads back from a file.
struct probed_stream {
    std::string type;  // "audio", "video", "subtitle" or "other"
    std::string codec;
    int sample_rate = 0;
    int channels = 0;
    int width = 0;
    int height = 0;
    int64_t packets = 0;
    std::string language;
    double rotation = 0.0;
    int color_range = 0;
    int bits_per_raw_sample = 0;
    std::string pixel_format;
    std::string sample_format;
};
bool probe(const std::string& path, std::vector<probed_stream>& streams, double& seconds, std::string& error);
// The container tags of a file, "" for a tag it lacks.
std::string probe_tag(const std::string& path, const std::string& tag);

// The first stream of a type ("audio", "video") of a file as libav decodes
// it, applying the skips the demuxer and the codec ask for. Samples come in
// the interleaved form of the decoder's own format (64-bit as 32-bit).
struct decoded_stream {
    std::vector<double> picture_times;  // each picture's time in seconds, in order
    std::string samples;                // interleaved, in the decoder's sample format
    int sample_rate = 0;
    int channels = 0;
    int sample_bytes = 0;               // bytes of one sample of one channel
    double first_time = 0.0;            // of the first picture or sample, in seconds
};
bool decode_stream(const std::string& path, const std::string& type, decoded_stream& out, std::string& error);

} // namespace av_test
