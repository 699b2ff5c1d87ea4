#include "mpeg_audio_frame.h"

namespace mxav {

namespace {

// Kilobits per second by bitrate index: MPEG-1 layers I, II, III, then
// MPEG-2 and 2.5 layer I, and layers II and III.
constexpr uint16_t bitrates[5][15] = {
    {0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448},
    {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384},
    {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320},
    {0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256},
    {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160},
};
// Hertz by rate index, for MPEG-1; MPEG-2 halves them, MPEG-2.5 quarters them.
constexpr uint32_t mpeg1_rates[3] = {44100, 48000, 32000};

} // namespace

bool is_mpeg_audio_header(const uint8_t* data, std::size_t size)
{
    if (size < 4 || data[0] != 0xFF || (data[1] & 0xE0) != 0xE0)
        return false;
    const unsigned version = (data[1] >> 3) & 3;
    const unsigned layer = (data[1] >> 1) & 3;
    return version != 1 && layer != 0 && (data[2] >> 4) != 15 && ((data[2] >> 2) & 3) != 3;
}

std::size_t mpeg_audio_frame_size(const uint8_t* data, std::size_t size)
{
    if (!is_mpeg_audio_header(data, size))
        return 0;
    const unsigned version = (data[1] >> 3) & 3;  // 0: 2.5, 2: 2, 3: 1
    const unsigned layer = (data[1] >> 1) & 3;    // 1: III, 2: II, 3: I
    const unsigned bitrate_index = data[2] >> 4;  // 0: free
    const unsigned rate_index = (data[2] >> 2) & 3;
    const unsigned padding = (data[2] >> 1) & 1;
    if (bitrate_index == 0)
        return 0;
    const bool mpeg1 = version == 3;
    const unsigned table = mpeg1 ? 3 - layer : (layer == 3 ? 3 : 4);
    const uint64_t bitrate = uint64_t(bitrates[table][bitrate_index]) * 1000;
    const uint64_t rate = mpeg1_rates[rate_index] >> (mpeg1 ? 0 : version == 2 ? 1 : 2);
    if (layer == 3)
        return std::size_t((12 * bitrate / rate + padding) * 4);
    // Layer III of MPEG-2 and 2.5 has half the samples per frame.
    const uint64_t factor = layer == 1 && !mpeg1 ? 72 : 144;
    return std::size_t(factor * bitrate / rate + padding);
}

} // namespace mxav
