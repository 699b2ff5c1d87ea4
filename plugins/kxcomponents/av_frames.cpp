#include "kxcomponents/av_frames.h"

extern "C" {
#include <libavutil/imgutils.h>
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
    frame->payload().resize(static_cast<std::size_t>(format.picture_size()));
    av_image_copy_to_buffer(frame->payload().data(), static_cast<int>(frame->payload().size()), picture.data,
                            picture.linesize, format.pixel_format, format.width, format.height, 1);
    return frame;
}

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
    out.resize(static_cast<std::size_t>(sound.nb_samples) * static_cast<std::size_t>(bytes * format.channels));
    if (!av_sample_fmt_is_planar(source_format)) {
        std::memcpy(out.data(), sound.extended_data[0], out.size());
        return frame;
    }
    for (int i = 0; i < sound.nb_samples; ++i)
        for (int c = 0; c < format.channels; ++c)
            std::memcpy(out.data() + (static_cast<std::size_t>(i) * format.channels + c) * bytes,
                        sound.extended_data[c] + static_cast<std::size_t>(i) * bytes, bytes);
    return frame;
}

bool fill_picture(const KX::CM::RMediaFrame& frame, AVFrame& picture, std::string& why)
{
    video_format format;
    if (!get_video_format(frame, format, why))
        return false;
    picture.width = format.width;
    picture.height = format.height;
    picture.format = format.pixel_format;
    if (av_frame_get_buffer(&picture, 0) < 0) {
        why = "out of memory";
        return false;
    }
    const uint8_t* planes[4] = {};
    int strides[4] = {};
    av_image_fill_arrays(const_cast<uint8_t**>(planes), strides, frame.payload().data(), format.pixel_format,
                         format.width, format.height, 1);
    av_image_copy(picture.data, picture.linesize, planes, strides, format.pixel_format, format.width, format.height);
    return true;
}

KX::RPtr<KX::CM::RMediaFrame> packet_frame(uint32_t media, const AVPacket& packet, AVRational time_base,
                                           const char* codec, const std::vector<uint8_t>* parameters)
{
    const double time = packet.pts == AV_NOPTS_VALUE ? 0.0 : static_cast<double>(packet.pts) * av_q2d(time_base);
    KX::RPtr<KX::CM::RMediaFrame> frame(
        new KX::CM::RMediaFrame(media, time, static_cast<double>(packet.duration) * av_q2d(time_base)));
    frame->setProperty("codec", codec);
    frame->setProperty("key-frame", (packet.flags & AV_PKT_FLAG_KEY) ? "1" : "0");
    frame->setProperty("time-base", rational_text(time_base));
    frame->setProperty("pts", std::to_string(packet.pts));
    frame->setProperty("dts", std::to_string(packet.dts));
    frame->setProperty("packet-duration", std::to_string(packet.duration));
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
    if (av_new_packet(&packet, static_cast<int>(frame.payload().size())) < 0) {
        why = "out of memory";
        return false;
    }
    if (!frame.payload().empty())
        std::memcpy(packet.data, frame.payload().data(), frame.payload().size());
    packet.pts = std::stoll(frame.getProperty("pts"));
    packet.dts = std::stoll(frame.getProperty("dts"));
    packet.duration = std::stoll(frame.getProperty("packet-duration"));
    if (frame.getProperty("key-frame") == "1")
        packet.flags |= AV_PKT_FLAG_KEY;
    return true;
}

} // namespace kxcomponents
