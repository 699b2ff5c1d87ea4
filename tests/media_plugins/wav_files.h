// Files the media plugin tests read back: a whole file, and the sample bytes
// of a WAV file (its data chunk).
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "media/wav_format.h"

namespace media_test_files {

inline std::string read_file(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

inline std::string wav_payload(const std::string& file)
{
    mxmedia::wav_format f;
    std::string error;
    EXPECT_TRUE(mxmedia::parse_wav_header(reinterpret_cast<const uint8_t*>(file.data()), file.size(), f, error))
        << error;
    return file.substr(std::size_t(f.data_offset), std::size_t(f.data_size));
}

} // namespace media_test_files
