// Reads back the WAV and Y4M files a test made, through the stock parsers,
// so a test compares payloads and pictures rather than bytes of headers.
#pragma once

#include "media/wav_format.h"
#include "media/y4m_format.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace test_support {

struct wav_file {
    mxmedia::wav_format format;
    std::string payload;
};

struct y4m_file {
    mxmedia::y4m_header header;
    std::vector<std::string> pictures;
};

// The whole file at the UTF-8 path `file` ("" when it cannot be read).
inline std::string read_bytes(const std::string& file)
{
    std::ifstream in(std::filesystem::u8path(file), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The format and data chunk of a WAV file; a test failure when the header
// does not parse.
inline wav_file read_wav(const std::string& file)
{
    wav_file result;
    const std::string bytes = read_bytes(file);
    std::string error;
    EXPECT_TRUE(mxmedia::parse_wav_header(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(),
                                          result.format, error))
        << file << ": " << error;
    if (result.format.data_offset + result.format.data_size <= bytes.size())
        result.payload = bytes.substr(std::size_t(result.format.data_offset), std::size_t(result.format.data_size));
    return result;
}

// The header and every picture of a Y4M file; a test failure when the header
// does not parse, a frame line is not "FRAME…" or the last picture is cut.
inline y4m_file read_y4m(const std::string& file)
{
    y4m_file result;
    const std::string bytes = read_bytes(file);
    const auto line_end = bytes.find('\n');
    std::string error;
    if (line_end == std::string::npos) {
        ADD_FAILURE() << file << ": no header";
        return result;
    }
    EXPECT_TRUE(mxmedia::parse_y4m_header(bytes.substr(0, line_end + 1), result.header, error)) << error;
    const std::size_t size = std::size_t(result.header.frame_size());
    std::size_t at = line_end + 1;
    while (size && at < bytes.size()) {
        const auto frame_end = bytes.find('\n', at);
        EXPECT_EQ(bytes.substr(at, 5), "FRAME") << file;
        if (frame_end == std::string::npos || frame_end + 1 + size > bytes.size()) {
            ADD_FAILURE() << file << ": truncated picture";
            break;
        }
        result.pictures.push_back(bytes.substr(frame_end + 1, size));
        at = frame_end + 1 + size;
    }
    return result;
}

} // namespace test_support
