/*
 * Checks the WAV header parser and builder on files put together in memory. Small helpers append
 * little-endian fields to a byte vector, wrap them into chunks and join the chunks into a RIFF
 * file, so a test can spell out a sound or a broken file in one expression. Two tables run such
 * files through parse_wav_header, one expecting field values and the other an error text. A
 * further test cuts a file at each possible length, and the last one feeds the output of
 * build_wav_header back to the parser.
 */
#include "media/wav_format.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

using bytes = std::vector<uint8_t>;

// Low byte first, as RIFF stores numbers: 0xFFFE goes out as FE FF. The cast to uint8_t drops the
// upper bits.
void put16(bytes& b, uint16_t v)
{
    b.push_back(uint8_t(v));
    b.push_back(uint8_t(v >> 8));
}
// Low byte first again: 44100 is 0xAC44 and becomes 44 AC 00 00.
void put32(bytes& b, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        b.push_back(uint8_t(v >> (8 * i)));
}
// Appends one chunk: id, size, body. The default of claimed is a marker for "use the real body
// size", so 0xFFFFFFFF itself cannot be written as a false size; 0xFFFFFFFE is the largest one a
// case can ask for. The id must have at least four characters, hence the trailing space in "fmt ".
void chunk(bytes& b, const char* id, const bytes& body, uint32_t claimed = 0xFFFFFFFF, bool pad = true)
{
    for (int i = 0; i < 4; ++i)
        b.push_back(uint8_t(id[i]));
    put32(b, claimed == 0xFFFFFFFF ? uint32_t(body.size()) : claimed);
    b.insert(b.end(), body.begin(), body.end());
    // RIFF chunks start at even offsets. The pad byte is not counted in the size field: a body of
    // 5 bytes is written with size 5 and takes up 6.
    if (pad && (body.size() & 1))
        b.push_back(0);
}
// The 16-byte fmt body. With align 0 the block align follows from the other fields, 2 channels of
// 16 bits giving 4; a case passes its own value to contradict them or where the sum does not come
// out, as with 12 bits, where 2 * 12 / 8 would give 3.
bytes fmt(uint16_t tag, uint16_t channels, uint32_t rate, uint16_t bits, uint16_t align = 0)
{
    bytes b;
    put16(b, tag);
    put16(b, channels);
    put32(b, rate);
    const uint16_t a = align ? align : uint16_t(channels * bits / 8);
    put32(b, rate * a);
    put16(b, a);
    put16(b, bits);
    return b;
}
// Extends the plain body to 40 bytes: 16, then the 2-byte extension size, then the 22 bytes it
// announces (valid bits 2, channel mask 4, sub-format GUID 16). The GUID begins with the format
// tag, and the other 14 bytes are the same for each tag.
bytes fmt_extensible(uint16_t sub_tag, uint16_t channels, uint32_t rate, uint16_t bits, uint16_t valid,
                     bool good_guid = true)
{
    bytes b = fmt(0xFFFE, channels, rate, bits);
    put16(b, 22);
    put16(b, valid);
    // The mask has six bits set whatever the channel count, so the one-channel case among the
    // valid files also needs a parser that does not insist on a match.
    put32(b, 0x3F);
    put16(b, sub_tag);
    const uint8_t tail[14] = {0, 0, 0, 0, 0x10, 0, 0x80, 0, 0, 0xAA, 0, 0x38, 0x9B, 0x71};
    b.insert(b.end(), tail, tail + 14);
    // One flipped bit in the very last byte: the parser has to compare the GUID to its end to
    // notice.
    if (!good_guid)
        b.back() ^= 1;
    return b;
}
// A file of the given chunks; the RIFF size as written by careful writers.
bytes riff(const std::vector<bytes>& chunks)
{
    // The body is collected first because its length goes in front of it. That length includes the
    // four bytes of "WAVE" but not the 8 bytes of "RIFF" and the size itself.
    bytes body;
    body.insert(body.end(), {'W', 'A', 'V', 'E'});
    for (const auto& c : chunks)
        body.insert(body.end(), c.begin(), c.end());
    bytes out{'R', 'I', 'F', 'F'};
    put32(out, uint32_t(body.size()));
    out.insert(out.end(), body.begin(), body.end());
    return out;
}
bytes one_chunk(const char* id, const bytes& body, uint32_t claimed = 0xFFFFFFFF, bool pad = true)
{
    bytes b;
    chunk(b, id, body, claimed, pad);
    return b;
}
// 16 bytes are a whole number of sample frames for each valid format that uses them (block aligns
// 1, 2, 4, 8 and 16), so nothing is trimmed unless a case means it to be.
const bytes samples(16, 0x11);

// data_size is what the parser must report after clamping and trimming, not the size the chunk
// claims.
struct valid_case {
    const char* name;
    bytes file;
    uint16_t channels, bits;
    bool is_float;
    uint64_t data_size;
    bool clamped;
};

TEST(wav_format, reads_valid_headers)
{
    // Claiming 1000000 bytes with 16 present gives 16 and sets the clamped flag. Trimming is a
    // different matter: 18 bytes at block align 4 become 16 with the flag still false. The 5-byte
    // LIST chunk puts the next chunk at 12 + 8 + 5 + 1 = 26, which a parser that ignores padding
    // would miss.
    const std::vector<valid_case> cases = {
        {"pcm16 stereo", riff({one_chunk("fmt ", fmt(1, 2, 44100, 16)), one_chunk("data", samples)}), 2, 16, false, 16,
         false},
        {"pcm8 mono", riff({one_chunk("fmt ", fmt(1, 1, 8000, 8)), one_chunk("data", samples)}), 1, 8, false, 16, false},
        {"float32", riff({one_chunk("fmt ", fmt(3, 2, 48000, 32)), one_chunk("data", samples)}), 2, 32, true, 16, false},
        {"float64", riff({one_chunk("fmt ", fmt(3, 2, 44100, 64)), one_chunk("data", samples)}), 2, 64, true, 16, false},
        {"extensible 24 in 6 channels", riff({one_chunk("fmt ", fmt_extensible(1, 6, 48000, 24, 24)),
                                              one_chunk("data", bytes(36, 1))}),
         6, 24, false, 36, false},
        {"extensible float", riff({one_chunk("fmt ", fmt_extensible(3, 1, 96000, 32, 32)), one_chunk("data", samples)}),
         1, 32, true, 16, false},
        {"odd unknown chunk with pad byte before fmt",
         riff({one_chunk("LIST", bytes(5, 'x')), one_chunk("fmt ", fmt(1, 2, 44100, 16)), one_chunk("data", samples)}),
         2, 16, false, 16, false},
        {"unknown chunk between fmt and data",
         riff({one_chunk("fmt ", fmt(1, 2, 44100, 16)), one_chunk("fact", bytes(4, 0)), one_chunk("data", samples)}), 2,
         16, false, 16, false},
        {"data size past the end is clamped",
         riff({one_chunk("fmt ", fmt(1, 2, 44100, 16)), one_chunk("data", samples, 1000000)}), 2, 16, false, 16, true},
        {"streaming size 0xFFFFFFFF",
         riff({one_chunk("fmt ", fmt(1, 1, 8000, 16)), one_chunk("data", samples, 0xFFFFFFFE)}), 1, 16, false, 16, true},
        {"partial last sample frame dropped",
         riff({one_chunk("fmt ", fmt(1, 2, 44100, 16)), one_chunk("data", bytes(18, 0))}), 2, 16, false, 16, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        mxmedia::wav_format f;
        std::string error;
        // Must be an ASSERT: the checks below divide by f.block_align, which a failed parse need
        // not have filled in.
        ASSERT_TRUE(mxmedia::parse_wav_header(c.file.data(), c.file.size(), f, error)) << error;
        EXPECT_EQ(f.channels, c.channels);
        EXPECT_EQ(f.bits_per_sample, c.bits);
        EXPECT_EQ(f.is_float, c.is_float);
        EXPECT_EQ(f.data_size, c.data_size);
        EXPECT_EQ(f.data_clamped, c.clamped);
        EXPECT_EQ(f.data_size % f.block_align, 0u);
        // Callers cut the samples out of the file by these two numbers, so the range has to end
        // inside it.
        EXPECT_LE(f.data_offset + f.data_size, c.file.size());
    }
}

// The error member is only a part of the expected message, enough to tell the faults apart.
struct bad_case {
    const char* name;
    bytes file;
    const char* error;
};

TEST(wav_format, malformed_headers_name_the_fault)
{
    // Index 8 is the first letter of "WAVE", after "RIFF" and the 4-byte size.
    bytes not_wave = riff({one_chunk("fmt ", fmt(1, 2, 44100, 16))});
    not_wave[8] = 'X';
    // Only a data chunk may run past the end and be clamped; for LIST and fmt it is an error. The
    // offset 36 in the LIST case is the 12-byte file header plus 8 + 16 bytes of fmt chunk. The
    // short extensible case has the extensible tag on a plain 16-byte body.
    const std::vector<bad_case> cases = {
        {"empty", {}, "not a RIFF/WAVE file"},
        {"short", {'R', 'I', 'F', 'F', 0, 0}, "not a RIFF/WAVE file"},
        {"not WAVE", not_wave, "not a RIFF/WAVE file"},
        {"fmt too short", riff({one_chunk("fmt ", bytes(10, 0)), one_chunk("data", samples)}), "fmt chunk too short"},
        {"zero channels", riff({one_chunk("fmt ", fmt(1, 0, 44100, 16, 2)), one_chunk("data", samples)}),
         "channel count is 0"},
        {"zero rate", riff({one_chunk("fmt ", fmt(1, 2, 0, 16)), one_chunk("data", samples)}), "sample rate is 0"},
        {"12 bits", riff({one_chunk("fmt ", fmt(1, 2, 44100, 12, 4)), one_chunk("data", samples)}),
         "unsupported integer sample size of 12 bits"},
        {"float16", riff({one_chunk("fmt ", fmt(3, 2, 44100, 16)), one_chunk("data", samples)}),
         "unsupported float sample size of 16 bits"},
        {"compressed tag", riff({one_chunk("fmt ", fmt(0x55, 2, 44100, 16)), one_chunk("data", samples)}),
         "unsupported format tag 0x0055"},
        {"block align", riff({one_chunk("fmt ", fmt(1, 2, 44100, 16, 3)), one_chunk("data", samples)}),
         "block align 3 does not match"},
        {"data before fmt", riff({one_chunk("data", samples), one_chunk("fmt ", fmt(1, 2, 44100, 16))}),
         "data chunk before the fmt chunk"},
        {"no data", riff({one_chunk("fmt ", fmt(1, 2, 44100, 16))}), "no data chunk"},
        {"no fmt", riff({one_chunk("LIST", bytes(4, 0))}), "no fmt chunk"},
        {"two fmt", riff({one_chunk("fmt ", fmt(1, 2, 44100, 16)), one_chunk("fmt ", fmt(1, 2, 44100, 16))}),
         "more than one fmt chunk"},
        {"chunk past the end", riff({one_chunk("fmt ", fmt(1, 2, 44100, 16)), one_chunk("LIST", bytes(4, 0), 0x7FFFFFF0)}),
         "chunk 'LIST' at offset 36 runs past the end of the file"},
        {"fmt past the end", riff({one_chunk("fmt ", fmt(1, 2, 44100, 16), 0x10000)}), "fmt chunk at offset 12 runs past"},
        {"bad sub-format", riff({one_chunk("fmt ", fmt_extensible(1, 2, 44100, 16, 16, false)), one_chunk("data", samples)}),
         "unsupported WAVE_FORMAT_EXTENSIBLE sub-format"},
        {"valid bits too many", riff({one_chunk("fmt ", fmt_extensible(1, 2, 44100, 16, 20)), one_chunk("data", samples)}),
         "valid bits 20 exceed"},
        {"short extensible", riff({one_chunk("fmt ", fmt(0xFFFE, 2, 44100, 16)), one_chunk("data", samples)}),
         "WAVE_FORMAT_EXTENSIBLE fmt chunk too short"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        mxmedia::wav_format f;
        std::string error;
        EXPECT_FALSE(mxmedia::parse_wav_header(c.file.data(), c.file.size(), f, error));
        EXPECT_NE(error.find(c.error), std::string::npos) << error;
    }
}

TEST(wav_format, every_truncation_of_a_valid_file_fails_or_clamps_cleanly)
{
    // The full file has 170 bytes: 12 of file header, 12 for the padded LIST chunk, 48 for fmt,
    // and 8 + 90 for data. The samples thus start at 80, in frames of 9 bytes.
    const bytes file = riff({one_chunk("LIST", bytes(3, 'x')), one_chunk("fmt ", fmt_extensible(1, 3, 48000, 24, 24)),
                             one_chunk("data", bytes(90, 7))});
    for (std::size_t size = 0; size <= file.size(); ++size) {
        mxmedia::wav_format f;
        std::string error;
        // Either result is fine as long as it is consistent: success with a range inside the
        // shortened length, or failure with a message. A cut at 100 leaves 20 sample bytes, so a
        // size taken from the chunk header would overshoot.
        if (mxmedia::parse_wav_header(file.data(), size, f, error))
            EXPECT_LE(f.data_offset + f.data_size, size);
        else
            EXPECT_FALSE(error.empty());
    }
}

TEST(wav_format, built_headers_read_back)
{
    struct layout {
        uint16_t channels, bits;
        bool is_float;
        bool extensible;
    };
    // The extensible member is an expectation only and is not copied to the builder's input. The
    // builder has to choose the layout from channels, bits and is_float: plain for 8-bit mono and
    // 16-bit stereo, extensible for the others here.
    for (const layout l : {layout{1, 8, false, false}, layout{2, 16, false, false}, layout{2, 24, false, true},
                           layout{6, 16, false, true}, layout{2, 32, true, true}, layout{1, 32, false, true}}) {
        mxmedia::wav_format in;
        in.channels = l.channels;
        in.bits_per_sample = l.bits;
        in.is_float = l.is_float;
        in.sample_rate = 44100;
        // Three sample frames. 8-bit mono makes 3 bytes, the one odd size in the list and so the
        // one that needs padding.
        const uint64_t data = 3 * uint64_t(l.channels) * (l.bits / 8);
        bytes file = mxmedia::build_wav_header(in, data);
        const std::size_t header_size = file.size();
        file.resize(file.size() + data, 0x5A);
        // The builder returns the header alone; samples and pad byte are the caller's to write.
        // The RIFF size must already count that pad byte, or the last check of this loop fails for
        // the 3-byte case.
        if (data & 1)
            file.push_back(0);

        mxmedia::wav_format out;
        std::string error;
        ASSERT_TRUE(mxmedia::parse_wav_header(file.data(), file.size(), out, error)) << error;
        EXPECT_EQ(out.extensible, l.extensible);
        EXPECT_EQ(out.channels, l.channels);
        EXPECT_EQ(out.bits_per_sample, l.bits);
        EXPECT_EQ(out.is_float, l.is_float);
        EXPECT_EQ(out.sample_rate, 44100u);
        // header_size was taken before the samples were added, so this requires the data to begin
        // right behind the header.
        EXPECT_EQ(out.data_offset, header_size);
        EXPECT_EQ(out.data_size, data);
        EXPECT_FALSE(out.data_clamped);
        // The RIFF size covers the whole file after its first 8 bytes.
        const uint32_t riff_size = uint32_t(file[4] | (file[5] << 8) | (file[6] << 16) | (uint32_t(file[7]) << 24));
        EXPECT_EQ(riff_size, file.size() - 8);
    }
}

} // namespace
