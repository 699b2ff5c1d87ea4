/*
 * Reads and writes RIFF/WAVE headers field by field in little-endian order, whatever the host's
 * byte order. Reading walks the chunks through a callback, checks the fmt chunk when it comes by
 * and ends at the data chunk, whose size is cut to what is there; the in-memory variant only
 * supplies a callback over a buffer. Writing emits a plain 16-byte fmt chunk or the 40-byte
 * extensible one, so a header is 44 or 68 bytes long.
 */
#include "wav_format.h"

#include "mxbase/string.h"

#include <algorithm>
#include <cstring>

namespace mxmedia {

namespace {

// The sub-format GUIDs of WAVE_FORMAT_EXTENSIBLE share these 14 bytes after
// the 16-bit format tag.
const uint8_t guid_tail[14] = {0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80,
                               0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};

// Unknown chunks may be large, but a fmt chunk is not: its first 40 bytes
// hold everything read here.
constexpr std::size_t fmt_bytes_read = 40;

uint16_t le16(const uint8_t* p) { return uint16_t(p[0] | (p[1] << 8)); }
// Each byte is widened before its shift: as a plain int, a top byte of 0x80 or more shifted by 24
// would reach the sign bit.
uint32_t le32(const uint8_t* p)
{
    return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}
void put16(std::vector<uint8_t>& out, uint16_t v)
{
    out.push_back(uint8_t(v));
    out.push_back(uint8_t(v >> 8));
}
void put32(std::vector<uint8_t>& out, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        out.push_back(uint8_t(v >> (8 * i)));
}
void put_id(std::vector<uint8_t>& out, const char* id) { out.insert(out.end(), id, id + 4); }

// A chunk id for messages: four printable characters or their hex.
std::string chunk_name(const uint8_t* id)
{
    for (int i = 0; i < 4; ++i)
        if (id[i] < 0x20 || id[i] > 0x7e)
            return "0x" + mxbase::string_encode_hex(id, 4);
    // The id has no terminating zero, so the length is given.
    return std::string(reinterpret_cast<const char*>(id), 4);
}

} // namespace

// Fills `format` while checking, so after a false return it may hold part of the rejected values.
// The data_* fields are left alone; scan_wav() sets them.
bool parse_wav_fmt_chunk(const uint8_t* data, std::size_t size, wav_format& format, std::string& error)
{
    if (size < 16) {
        error = mxbase::string_with_format("fmt chunk too short (%zu bytes)", size);
        return false;
    }
    uint16_t tag = le16(data);
    format.channels = le16(data + 2);
    format.sample_rate = le32(data + 4);
    format.block_align = le16(data + 12);
    format.bits_per_sample = le16(data + 14);
    format.valid_bits = format.bits_per_sample;
    format.channel_mask = 0;
    format.extensible = false;

    if (tag == wav_format_extensible) {
        // Bytes 16 and 17 hold the size of the extension, which must be at least 22: 2 for the
        // valid bits, 4 for the channel mask and 16 for the sub-format GUID.
        const uint16_t extra = size >= 18 ? le16(data + 16) : 0;
        if (size < 40 || extra < 22) {
            error = "WAVE_FORMAT_EXTENSIBLE fmt chunk too short";
            return false;
        }
        format.extensible = true;
        format.valid_bits = le16(data + 18);
        format.channel_mask = le32(data + 20);
        if (std::memcmp(data + 26, guid_tail, sizeof guid_tail) != 0) {
            error = "unsupported WAVE_FORMAT_EXTENSIBLE sub-format";
            return false;
        }
        // The GUID's first two bytes are the real format tag. Putting it in `tag` lets the checks
        // below treat both kinds of header alike.
        tag = le16(data + 24);
        // Zero is taken as "not given", which makes the whole container valid.
        if (format.valid_bits == 0)
            format.valid_bits = format.bits_per_sample;
    }
    if (tag != wav_format_pcm && tag != wav_format_float) {
        error = mxbase::string_with_format("unsupported format tag 0x%04x (only PCM and float)", unsigned(tag));
        return false;
    }
    format.is_float = tag == wav_format_float;
    if (format.channels == 0) {
        error = "channel count is 0";
        return false;
    }
    if (format.sample_rate == 0) {
        error = "sample rate is 0";
        return false;
    }
    const uint16_t bits = format.bits_per_sample;
    if (format.is_float ? (bits != 32 && bits != 64) : (bits != 8 && bits != 16 && bits != 24 && bits != 32)) {
        error = mxbase::string_with_format("unsupported %s sample size of %u bits", format.is_float ? "float" : "integer",
                                           unsigned(bits));
        return false;
    }
    // 24 valid bits in a 32-bit container pass, 24 in a 16-bit one do not.
    if (format.valid_bits > bits) {
        error = mxbase::string_with_format("valid bits %u exceed the sample size of %u bits",
                                           unsigned(format.valid_bits), unsigned(bits));
        return false;
    }
    // Computed in 32 bits so that a large product mismatches instead of wrapping: 65535 channels
    // of 64 bits give 524280, which the 16-bit field cannot equal. As channels and bits are
    // nonzero by now, a match also means block_align is nonzero, which scan_wav() needs for its
    // division.
    const uint32_t expected_align = uint32_t(format.channels) * (bits / 8u);
    if (format.block_align != expected_align) {
        error = mxbase::string_with_format("block align %u does not match %u channels of %u bits",
                                           unsigned(format.block_align), unsigned(format.channels), unsigned(bits));
        return false;
    }
    return true;
}

// The RIFF size field is not consulted; `file_size` alone bounds the walk.
bool scan_wav(const wav_read_at& read, uint64_t file_size, wav_format& format, std::string& error)
{
    uint8_t head[12];
    if (file_size < sizeof head || read(0, head, sizeof head) != sizeof head ||
        std::memcmp(head, "RIFF", 4) != 0 || std::memcmp(head + 8, "WAVE", 4) != 0) {
        error = "not a RIFF/WAVE file";
        return false;
    }
    bool have_fmt = false;
    uint64_t offset = sizeof head;
    // Each pass moves on by at least the 8 header bytes, so the loop ends even on empty chunks.
    // Fewer than 8 bytes left over count as the end.
    while (offset + 8 <= file_size) {
        uint8_t chunk[8];
        if (read(offset, chunk, sizeof chunk) != sizeof chunk)
            break;
        // Held in 64 bits so that adding it to an offset cannot wrap.
        const uint64_t chunk_size = le32(chunk + 4);
        const uint64_t body = offset + 8;
        // Cannot underflow: the loop condition guarantees body <= file_size.
        const uint64_t available = file_size - body;

        if (std::memcmp(chunk, "fmt ", 4) == 0) {
            if (have_fmt) {
                error = "more than one fmt chunk";
                return false;
            }
            if (chunk_size > available) {
                error = mxbase::string_with_format("fmt chunk at offset %llu runs past the end of the file",
                                                   static_cast<unsigned long long>(offset));
                return false;
            }
            uint8_t fmt[fmt_bytes_read] = {};
            // Passing `want` on, not the buffer's size, lets parse_wav_fmt_chunk() reject a short
            // chunk instead of reading the buffer's zero fill as fields.
            const std::size_t want = std::size_t(std::min<uint64_t>(chunk_size, sizeof fmt));
            if (read(body, fmt, want) != want) {
                error = "cannot read the fmt chunk";
                return false;
            }
            if (!parse_wav_fmt_chunk(fmt, want, format, error))
                return false;
            have_fmt = true;
        } else if (std::memcmp(chunk, "data", 4) == 0) {
            // The rounding below divides by block_align, which is known only once the fmt chunk
            // has been accepted.
            if (!have_fmt) {
                error = "data chunk before the fmt chunk";
                return false;
            }
            format.data_offset = body;
            format.data_clamped = chunk_size > available;
            format.data_size_unknown = chunk_size == 0xFFFFFFFFu;
            // A chunk claiming 5000 bytes with 1002 left in the file gives 1002, and a block align
            // of 4 rounds that down to 1000.
            const uint64_t size = std::min(chunk_size, available);
            format.data_size = size - size % format.block_align;
            return true;
        } else if (chunk_size > available) {
            // Only the data chunk may be cut short; past any other one there is no next chunk to
            // find.
            error = mxbase::string_with_format("chunk '%s' at offset %llu runs past the end of the file",
                                               chunk_name(chunk).c_str(), static_cast<unsigned long long>(offset));
            return false;
        }
        // Chunks are padded to an even size.
        offset = body + chunk_size + (chunk_size & 1u);
    }
    // Also reached when a chunk header could not be read in full.
    error = have_fmt ? "no data chunk" : "no fmt chunk";
    return false;
}

// `size` stands in for the file size, so given only the start of a file, the data chunk is clamped
// to the bytes in memory and data_clamped is set.
bool parse_wav_header(const uint8_t* data, std::size_t size, wav_format& format, std::string& error)
{
    const wav_read_at read = [data, size](uint64_t offset, void* dst, std::size_t n) -> std::size_t {
        // Keeps the subtraction below from wrapping.
        if (offset >= size)
            return 0;
        const std::size_t count = std::size_t(std::min<uint64_t>(n, size - offset));
        std::memcpy(dst, data + offset, count);
        return count;
    };
    return scan_wav(read, size, format, error);
}

bool wav_needs_extensible(uint16_t channels, uint16_t bits_per_sample, bool is_float)
{
    return channels > 2 || bits_per_sample > 16 || is_float;
}

// Uses the format's channels, rate, bits, float flag, valid bits and mask; block align is computed
// afresh, and the `extensible` flag is ignored in favour of wav_needs_extensible().
std::vector<uint8_t> build_wav_header(const wav_format& format, uint64_t data_size)
{
    const bool extensible = wav_needs_extensible(format.channels, format.bits_per_sample, format.is_float);
    const uint16_t tag = format.is_float ? wav_format_float : wav_format_pcm;
    const uint32_t block_align = uint32_t(format.channels) * (format.bits_per_sample / 8u);
    const uint32_t fmt_size = extensible ? 40 : 16;
    // The unknown size is the largest 64-bit value, so adding the header bytes would wrap to a
    // small number; it is passed through and clamped to 0xFFFFFFFF below. Otherwise 3 payload
    // bytes after a 16-byte fmt chunk give 4 + 24 + 8 + 3 + 1 = 40.
    const uint64_t riff_size = data_size == wav_unknown_data_size
                                   ? data_size
                                   : 4 + (8 + fmt_size) + 8 + data_size + (data_size & 1u);

    std::vector<uint8_t> out;
    out.reserve(20 + fmt_size + 8);
    put_id(out, "RIFF");
    put32(out, uint32_t(std::min<uint64_t>(riff_size, 0xFFFFFFFFu)));
    put_id(out, "WAVE");
    put_id(out, "fmt ");
    put32(out, fmt_size);
    put16(out, extensible ? wav_format_extensible : tag);
    put16(out, format.channels);
    put32(out, format.sample_rate);
    put32(out, format.sample_rate * block_align);
    put16(out, uint16_t(block_align));
    put16(out, format.bits_per_sample);
    if (extensible) {
        put16(out, 22);
        // Zero or an excess over the container falls back to the full sample size, so
        // parse_wav_fmt_chunk() will not refuse the field.
        const uint16_t valid = format.valid_bits && format.valid_bits <= format.bits_per_sample
                                   ? format.valid_bits
                                   : format.bits_per_sample;
        put16(out, valid);
        put32(out, format.channel_mask);
        put16(out, tag);
        out.insert(out.end(), guid_tail, guid_tail + sizeof guid_tail);
    }
    put_id(out, "data");
    put32(out, uint32_t(std::min<uint64_t>(data_size, 0xFFFFFFFFu)));
    return out;
}

// The final 1 reserves room for a pad byte. A 44-byte header leaves 4294967295 - 36 - 1 =
// 4294967258 bytes. `header_size` must be at least 8, or the subtraction wraps.
uint64_t wav_max_data_size(std::size_t header_size)
{
    // RIFF size = header_size - 8 + data (+ pad) must fit in 32 bits.
    return 0xFFFFFFFFull - (header_size - 8) - 1;
}

} // namespace mxmedia
