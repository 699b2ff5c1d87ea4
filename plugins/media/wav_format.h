// The RIFF/WAVE file layout: reading the header of a file and writing one.
//
// The functions here are pure (no I/O of their own), so they can be tested and
// fuzzed without a graph. Sizes are checked before anything is allocated or
// read: a malformed header gives an error text, never a large allocation.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace mxmedia {

// Format tags of the fmt chunk.
inline constexpr uint16_t wav_format_pcm = 0x0001;
inline constexpr uint16_t wav_format_float = 0x0003;
inline constexpr uint16_t wav_format_extensible = 0xFFFE;

// What a WAV header says about its audio and where the samples are.
struct wav_format {
    uint16_t channels = 0;
    uint32_t sample_rate = 0;
    // Bits of one sample's container: 8, 16, 24 or 32 for ints, 32 or 64 for
    // floats. 8-bit samples are unsigned (offset 128), wider ints signed
    // little-endian, as WAV stores them.
    uint16_t bits_per_sample = 0;
    // Bits that carry the signal (WAVE_FORMAT_EXTENSIBLE), else bits_per_sample.
    uint16_t valid_bits = 0;
    bool is_float = false;
    bool extensible = false;
    // Speaker positions of WAVE_FORMAT_EXTENSIBLE; 0 when not given.
    uint32_t channel_mask = 0;
    // Bytes of one sample frame (all channels).
    uint32_t block_align = 0;
    // Offset of the first sample byte and the payload size in bytes: the data
    // chunk's size clamped to the end of the file and rounded down to whole
    // sample frames.
    uint64_t data_offset = 0;
    uint64_t data_size = 0;
    // True when the data chunk claimed more bytes than the file holds.
    bool data_clamped = false;
    // True when the data chunk's size is the placeholder 0xFFFFFFFF that a
    // writer streaming to a pipe leaves: the payload runs to the end.
    bool data_size_unknown = false;

    uint64_t sample_frames() const { return block_align ? data_size / block_align : 0; }
};

// Reads `size` bytes at `offset` of the source into `dst`; the count read.
using wav_read_at = std::function<std::size_t(uint64_t offset, void* dst, std::size_t size)>;

// Walks the chunks of a RIFF/WAVE source of `file_size` bytes through `read`:
// checks the RIFF header, reads the fmt chunk, skips unknown chunks (with
// their pad byte) and stops at the data chunk. On failure returns false and
// sets `error` to what is wrong ("not a RIFF/WAVE file", "no data chunk", ...).
bool scan_wav(const wav_read_at& read, uint64_t file_size, wav_format& format, std::string& error);

// scan_wav over bytes in memory (the whole file, or as much of it as is known).
bool parse_wav_header(const uint8_t* data, std::size_t size, wav_format& format, std::string& error);

// Checks a fmt chunk's bytes alone; the same errors as scan_wav gives for them.
bool parse_wav_fmt_chunk(const uint8_t* data, std::size_t size, wav_format& format, std::string& error);

// Whether a written header needs WAVE_FORMAT_EXTENSIBLE: more than two
// channels, more than 16 bits, or float samples.
bool wav_needs_extensible(uint16_t channels, uint16_t bits_per_sample, bool is_float);

// A complete header (RIFF, fmt, data chunk header) for `data_size` payload
// bytes; extensible as wav_needs_extensible says. The RIFF size counts the
// pad byte of an odd payload. Raises nothing: the caller checks that the
// payload fits (wav_max_data_size).
std::vector<uint8_t> build_wav_header(const wav_format& format, uint64_t data_size);

// The payload size of a header written before the size is known (to a
// stream): its RIFF and data sizes are 0xFFFFFFFF, which readers of a stream
// take as "up to the end".
inline constexpr uint64_t wav_unknown_data_size = ~uint64_t(0);

// The largest payload a RIFF size field can describe with a header of
// `header_size` bytes.
uint64_t wav_max_data_size(std::size_t header_size);

} // namespace mxmedia
