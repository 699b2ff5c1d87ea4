/*
 * Converts both ways between libav's structures and chain frames. Raw pictures and sound carry
 * their format on the frame and tightly packed samples in the payload; picture_frame and
 * sound_frame copy into it, while fill_picture lends it to libav by reference counting. Coded
 * packets keep their timestamps as text properties, written by packet_frame and parsed by
 * fill_packet, so exact ticks survive without a detour through seconds.
 */
#include "kxcomponents/av_frames.h"

extern "C" {
#include <libavutil/imgutils.h>
#include <libavutil/pixdesc.h>
}

#include <cmath>
#include <cstring>

namespace kxcomponents {

KX::RPtr<KX::CM::RMediaFrame> picture_frame(const AVFrame& picture, AVRational frame_rate, double time, double duration)
{
    video_format format;
    format.width = picture.width;
    format.height = picture.height;
    format.pixel_format = static_cast<AVPixelFormat>(picture.format);
    format.frame_rate = frame_rate;
    KX::RPtr<KX::CM::RMediaFrame> frame(new KX::CM::RMediaFrame(video_code, time, duration));
    set_video_format(*frame, format);
    const auto size = static_cast<std::size_t>(format.picture_size());
    auto& out = frame->payload();
    // Row by row onto the end, so that the payload is written once and never
    // cleared first; a layout whose rows do not make the whole picture (a
    // palette) is copied by libav.
    int line_bytes[4] = {};
    int rows[4] = {};
    std::size_t row_total = 0;
    if (av_image_fill_linesizes(line_bytes, format.pixel_format, format.width) >= 0) {
        const AVPixFmtDescriptor* layout = av_pix_fmt_desc_get(format.pixel_format);
        for (int plane = 0; plane < 4 && line_bytes[plane] > 0; ++plane) {
            // Only planes 1 and 2 can have fewer rows; an alpha plane keeps the full height. The
            // shift rounds up, so 5 rows halved are 3.
            rows[plane] = plane == 1 || plane == 2 ? AV_CEIL_RSHIFT(format.height, layout->log2_chroma_h) : format.height;
            row_total += static_cast<std::size_t>(line_bytes[plane]) * static_cast<std::size_t>(rows[plane]);
        }
    }
    // For 1920x1080 in 4:2:0 the planes give 1920*1080 + 2*960*540 = 3110400 bytes, equal to the
    // packed size, and the row copy below is used.
    if (row_total != size) {
        out.resize(size);
        av_image_copy_to_buffer(out.data(), static_cast<int>(out.size()), picture.data, picture.linesize,
                                format.pixel_format, format.width, format.height, 1);
        return frame;
    }
    out.reserve(size);
    for (int plane = 0; plane < 4 && line_bytes[plane] > 0; ++plane) {
        const uint8_t* row = picture.data[plane];
        // The source advances by linesize, which can exceed line_bytes because decoders pad their
        // rows; only the visible bytes are copied.
        for (int y = 0; y < rows[plane]; ++y, row += picture.linesize[plane])
            out.insert(out.end(), row, row + line_bytes[plane]);
    }
    return frame;
}

// Interleaves planar sound, since chain frames hold packed samples only. The duration follows from
// the sample count, with the rate held to at least 1 to avoid dividing by zero.
KX::RPtr<KX::CM::RMediaFrame> sound_frame(const AVFrame& sound, double time)
{
    const auto source_format = static_cast<AVSampleFormat>(sound.format);
    audio_format format;
    format.sample_rate = sound.sample_rate;
    format.channels = sound.ch_layout.nb_channels;
    format.sample_format = av_get_packed_sample_fmt(source_format);
    KX::RPtr<KX::CM::RMediaFrame> frame(new KX::CM::RMediaFrame(
        audio_code, time, static_cast<double>(sound.nb_samples) / std::max(1, sound.sample_rate)));
    set_audio_format(*frame, format);
    const int bytes = av_get_bytes_per_sample(format.sample_format);
    auto& out = frame->payload();
    // 1024 samples of 16-bit stereo need 1024 * 2 * 2 = 4096 bytes.
    out.resize(static_cast<std::size_t>(sound.nb_samples) * static_cast<std::size_t>(bytes * format.channels));
    if (!av_sample_fmt_is_planar(source_format)) {
        std::memcpy(out.data(), sound.extended_data[0], out.size());
        return frame;
    }
    // Sample i of channel c lands at (i * channels + c) * bytes: for 4-byte stereo, sample 3 of
    // channel 1 goes to byte 28. extended_data is used because data has room for only eight
    // planes.
    for (int i = 0; i < sound.nb_samples; ++i)
        for (int c = 0; c < format.channels; ++c)
            std::memcpy(out.data() + (static_cast<std::size_t>(i) * format.channels + c) * bytes,
                        sound.extended_data[c] + static_cast<std::size_t>(i) * bytes, bytes);
    return frame;
}

namespace {

// Runs when libav drops the last reference to the buffer and balances the retain in fill_picture.
// The data pointer is ignored because those bytes belong to the frame.
void release_frame(void* frame, uint8_t*)
{
    static_cast<const KX::CM::RMediaFrame*>(frame)->release();
}

} // namespace

bool fill_picture(const KX::RPtr<KX::CM::RMediaFrame>& frame, AVFrame& picture, std::string& why)
{
    video_format format;
    if (!get_video_format(*frame, format, why))
        return false;
    const int size = av_image_get_buffer_size(format.pixel_format, format.width, format.height, 1);
    // A negative size is libav's error for an invalid format or dimensions. A payload longer than
    // needed is accepted and its tail unused.
    if (size <= 0 || static_cast<std::size_t>(size) > frame->payload().size()) {
        why = "the picture is smaller than its format";
        return false;
    }
    // The codec reads the payload where it is: the buffer holds a reference
    // to the frame, read-only as other readers of the queue may share it.
    auto* data = const_cast<uint8_t*>(frame->payload().data());
    // Taken before the buffer exists so that its release callback always has a reference to give
    // back. If creation fails, the callback never runs and the reference is returned by hand.
    frame->retain();
    picture.buf[0] = av_buffer_create(data, static_cast<std::size_t>(size), release_frame, frame.get(),
                                      AV_BUFFER_FLAG_READONLY);
    if (!picture.buf[0]) {
        frame->release();
        why = "out of memory";
        return false;
    }
    picture.width = format.width;
    picture.height = format.height;
    picture.format = format.pixel_format;
    // Alignment 1 matches the packed layout that picture_frame writes; any other value would
    // misplace the rows and planes.
    av_image_fill_arrays(picture.data, picture.linesize, data, format.pixel_format, format.width, format.height, 1);
    return true;
}

KX::RPtr<KX::CM::RMediaFrame> packet_frame(uint32_t media, const AVPacket& packet, AVRational time_base,
                                           const char* codec, const std::vector<uint8_t>* parameters)
{
    // A packet without a timestamp gets time 0, while its "pts" property keeps the original marker
    // value for fill_packet. Otherwise 1024 ticks of 1/48000 are about 0.021 s.
    const double time = packet.pts == AV_NOPTS_VALUE ? 0.0 : static_cast<double>(packet.pts) * av_q2d(time_base);
    KX::RPtr<KX::CM::RMediaFrame> frame(
        new KX::CM::RMediaFrame(media, time, static_cast<double>(packet.duration) * av_q2d(time_base)));
    frame->setProperty("codec", codec);
    frame->setProperty("key-frame", (packet.flags & AV_PKT_FLAG_KEY) ? "1" : "0");
    frame->setProperty("time-base", rational_text(time_base));
    frame->setProperty("pts", std::to_string(packet.pts));
    frame->setProperty("dts", std::to_string(packet.dts));
    frame->setProperty("packet-duration", std::to_string(packet.duration));
    // The bytes are copied, so the caller may unreference or reuse the packet at once.
    frame->payload().assign(packet.data, packet.data + packet.size);
    if (parameters)
        frame->setData(codec_parameters_data, *parameters);
    return frame;
}

bool fill_packet(const KX::CM::RMediaFrame& frame, AVPacket& packet, AVRational& time_base, std::string& why)
{
    time_base = rational_from_text(frame.getProperty("time-base"));
    if (!is_packet(frame) || time_base.num == 0) {
        why = "not a coded packet";
        return false;
    }
    // Allocates the payload plus the zeroed padding that libav's readers expect behind packet
    // data, and resets the other fields, so the key flag below only ever needs setting.
    if (av_new_packet(&packet, static_cast<int>(frame.payload().size())) < 0) {
        why = "out of memory";
        return false;
    }
    // An empty vector may return a null pointer, which memcpy must not be given.
    if (!frame.payload().empty())
        std::memcpy(packet.data, frame.payload().data(), frame.payload().size());
    // The ticks come back exactly as packet_frame stored them, including AV_NOPTS_VALUE, which is
    // an ordinary 64-bit number in text.
    packet.pts = std::stoll(frame.getProperty("pts"));
    packet.dts = std::stoll(frame.getProperty("dts"));
    packet.duration = std::stoll(frame.getProperty("packet-duration"));
    if (frame.getProperty("key-frame") == "1")
        packet.flags |= AV_PKT_FLAG_KEY;
    return true;
}

} // namespace kxcomponents
