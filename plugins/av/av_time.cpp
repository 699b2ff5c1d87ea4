/*
 * Carries packet timing between the plugins as properties, in both directions. set_packet_timing
 * writes a packet's stamps, time base, skip data and discard flag onto a frame;
 * apply_packet_timing reads them back and rescales the stamps to the receiver's base. The stamps
 * mean nothing without the base stored beside them, so both directions give up when either the
 * base or the presentation stamp is missing.
 */
#include "av_time.h"

#include "mxcore/property.h"

extern "C" {
#include <libavutil/mathematics.h>
}

#include <cstring>

namespace mxav {

AVRational time_base_of(const mxcore::properties& props)
{
    const int64_t num = props.get_int_value(time_base_num_key, 0);
    const int64_t den = props.get_int_value(time_base_den_key, 0);
    // Checked before the casts below, since a 64-bit property value above INT32_MAX would not
    // survive the narrowing to int.
    if (num <= 0 || den <= 0 || num > INT32_MAX || den > INT32_MAX)
        return AVRational{0, 1};
    return AVRational{int(num), int(den)};
}

void set_time_base(mxcore::properties& props, AVRational base)
{
    props.set(time_base_num_key, new mxcore::property_int(base.num));
    props.set(time_base_den_key, new mxcore::property_int(base.den));
}

void set_time_base(mxcore::frame_base& frame, AVRational base)
{
    frame.set_property(time_base_num_key, new mxcore::property_int(base.num));
    frame.set_property(time_base_den_key, new mxcore::property_int(base.den));
}

int64_t stamp_of(const mxcore::properties& props, const char* key)
{
    return props.is_present(key) ? props.get_int_value(key, 0) : AV_NOPTS_VALUE;
}

void set_packet_timing(mxcore::frame_base& frame, const AVPacket& packet, AVRational base, int64_t offset)
{
    // A packet with only a decoding stamp is placed by that one; with neither, the frame gets none
    // of the properties below.
    const int64_t pts = packet.pts != AV_NOPTS_VALUE ? packet.pts : packet.dts;
    if (pts == AV_NOPTS_VALUE || base.num <= 0)
        return;
    set_time_base(frame, base);
    frame.set_property(time_stamp_key, new mxcore::property_int(pts - offset));
    if (packet.dts != AV_NOPTS_VALUE)
        frame.set_property(decode_stamp_key, new mxcore::property_int(packet.dts - offset));
    std::size_t size = 0;
    if (const uint8_t* skip = av_packet_get_side_data(&packet, AV_PKT_DATA_SKIP_SAMPLES, &size); skip && size)
        frame.set_property(skip_samples_key, new mxcore::property_binary(skip, size));
    if (packet.flags & AV_PKT_FLAG_DISCARD)
        frame.set_property(discard_key, new mxcore::property_bool(true));
}

bool apply_packet_timing(const mxcore::properties& props, AVPacket& packet, AVRational base)
{
    const AVRational from = time_base_of(props);
    const int64_t pts = stamp_of(props, time_stamp_key);
    // Tested before the packet is touched, so a false return leaves it as it came.
    if (from.num <= 0 || pts == AV_NOPTS_VALUE || base.num <= 0)
        return false;
    // Rounds to the nearest tick: 1001 in 1/30000 becomes 33 in 1/1000.
    packet.pts = av_rescale_q(pts, from, base);
    const int64_t dts = stamp_of(props, decode_stamp_key);
    packet.dts = dts != AV_NOPTS_VALUE ? av_rescale_q(dts, from, base) : AV_NOPTS_VALUE;
    if (const auto skip = props[skip_samples_key]; skip && skip->kind() == mxcore::property::kind_binary) {
        const auto& bytes = static_cast<const mxcore::property_binary&>(*skip);
        if (uint8_t* side = av_packet_new_side_data(&packet, AV_PKT_DATA_SKIP_SAMPLES, bytes.size()))
            std::memcpy(side, bytes.data(), bytes.size());
    }
    if (props.get_bool_value(discard_key, false))
        packet.flags |= AV_PKT_FLAG_DISCARD;
    return true;
}

} // namespace mxav
