// What the container importer and the codec plugins share: the property
// names of coded streams, the codec parameters carried as a node property,
// and libav error texts.
#pragma once

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include "mxcore/properties.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace mxav {

// Report category of these plugins.
inline constexpr const char* report_category = "av";

// --- node properties of coded streams ---
// The libavcodec name of the stream's codec ("aac", "h264", "pcm_s16le") (string).
inline constexpr const char* codec_key = "codec";
// Everything a decoder or muxer needs to know of the stream: the codec
// parameters as pack_codec_parameters writes them (binary).
inline constexpr const char* codec_parameters_key = "codec-parameters";
// True on a stream an encoder of this graph made (bool): what tells an
// exporter's encoded stream from a source's stream of the same codec.
inline constexpr const char* encoded_key = "encoded";

// --- frame properties of coded packets ---
// Whether the packet can be decoded without the ones before it (bool).
inline constexpr const char* key_frame_key = "key-frame";
// The packet's decoding time in seconds, when it differs from its play time (real).
inline constexpr const char* decode_time_key = "decode-time";
// Extradata an encoder hands over at the end of its stream (FLAC's final
// stream information with the sample count and checksum), for the muxer to
// write into the header (binary). The frame carrying it may hold no data.
inline constexpr const char* new_extradata_key = "new-extradata";

// The codec parameters as a portable block: a tag, the fields as
// little-endian 64-bit ints, then the extradata.
std::vector<uint8_t> pack_codec_parameters(const AVCodecParameters& par);
// Fills `par` (fresh from avcodec_parameters_alloc) from a packed block;
// false with `why` when the block is not one or holds values out of range.
bool unpack_codec_parameters(const uint8_t* data, std::size_t size, AVCodecParameters& par, std::string& why);

// Owning holders of the libav objects.
struct codec_parameters_deleter {
    void operator()(AVCodecParameters* p) const { avcodec_parameters_free(&p); }
};
using codec_parameters_ptr = std::unique_ptr<AVCodecParameters, codec_parameters_deleter>;
struct codec_context_deleter {
    void operator()(AVCodecContext* c) const { avcodec_free_context(&c); }
};
using codec_context_ptr = std::unique_ptr<AVCodecContext, codec_context_deleter>;
struct packet_deleter {
    void operator()(AVPacket* p) const { av_packet_free(&p); }
};
using packet_ptr = std::unique_ptr<AVPacket, packet_deleter>;
struct frame_deleter {
    void operator()(AVFrame* f) const { av_frame_free(&f); }
};
using frame_ptr = std::unique_ptr<AVFrame, frame_deleter>;

// libavcodec's own threads for a picture decoder or encoder: 0, the count
// libavcodec picks for the cores this process may run on (frame and slice
// threads as the codec has them). Those threads hand buffers over through
// atomics the race detector cannot see in the uninstrumented library, so
// its builds code pictures on the plugin's thread.
#if defined(__SANITIZE_THREAD__)
inline constexpr int picture_codec_threads = 1;
#else
inline constexpr int picture_codec_threads = 0;
#endif

// The codec parameters of a node's "codec-parameters", null (with `why`)
// when absent or malformed.
codec_parameters_ptr codec_parameters_of(const mxcore::properties& props, std::string& why);

// The one shared value object of a codec name, so that a plugin description
// and a requirement name a codec by the same object.
mxbase::ptr_refcount<const mxcore::property> codec_value(const std::string& name);

// The planar layouts the video nodes carry (media/planar_layout.h) by libav
// pixel format: the name, null for another format; and the format of a
// name, AV_PIX_FMT_NONE for an unknown one.
const char* planar_format_name(AVPixelFormat format);
AVPixelFormat planar_av_format(const std::string& name);

// libav's text for an error code.
std::string error_text(int code);

// The libav libraries this process runs on, as they tell at run time:
// "libavformat 59.27.100, libavcodec 59.37.100, ...".
std::string library_versions();

// Keeps libav's own log to errors; called once at registration.
void quiet_libav_log();

// The first error libav logs on this thread while the watch lives. The
// demuxers tell of damage they step over (a file that ends prematurely, a
// page whose checksum fails) only in their log. Watches nest; the innermost
// one collects. Needs quiet_libav_log to have run.
class log_error_watch {
public:
    log_error_watch();
    ~log_error_watch();
    log_error_watch(const log_error_watch&) = delete;
    log_error_watch& operator=(const log_error_watch&) = delete;

    // The error's text without its line end, "" when none was logged.
    const std::string& first_error() const { return first_error_; }
    void note(const std::string& text);

private:
    log_error_watch* outer_;
    std::string first_error_;
};

} // namespace mxav
