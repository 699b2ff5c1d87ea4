// The transcode command keeps the source's sample precision where the
// output can hold it: 64-bit float WAV to WAV and through Matroska.
#include <gtest/gtest.h>

#include "commands.h"

#include "media/wav_format.h"
#include "support/media_files.h"
#include "support/test_folder.h"

#include "mxbase/file.h"

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

class transcode_precision : public ::testing::Test {
protected:
    void SetUp() override { dir_ = test_support::fresh_test_folder("mxencode-precision"); }
    void TearDown() override { fs::remove_all(dir_); }

    std::string path(const std::string& name) const { return mxbase::fileutil::path_to_utf8(dir_ / name); }

    int run(const std::string& input, const std::string& output)
    {
        mxencode_tool::command_line line;
        std::string error;
        EXPECT_TRUE(mxencode_tool::parse_command_line({"transcode", path(input), path(output), "--quiet"}, line, error))
            << error;
        return mxencode_tool::run_transcode(line.transcode);
    }

    // A stereo WAV of 64-bit floats whose values a single-precision float cannot hold.
    std::string write_f64_wav(const std::string& name)
    {
        mxmedia::wav_format format;
        format.channels = 2;
        format.sample_rate = 48000;
        format.bits_per_sample = 64;
        format.valid_bits = 64;
        format.is_float = true;
        format.block_align = 16;
        std::vector<double> samples;
        for (int i = 0; i < 4800; ++i)
            for (int c = 0; c < 2; ++c)
                samples.push_back(0.5 * std::sin(i * (c + 1) * 0.01) + 1e-12 * i);
        payload_.assign(reinterpret_cast<const char*>(samples.data()), samples.size() * sizeof(double));
        const std::vector<uint8_t> header = mxmedia::build_wav_header(format, payload_.size());
        std::ofstream out(dir_ / name, std::ios::binary);
        out.write(reinterpret_cast<const char*>(header.data()), std::streamsize(header.size()));
        out << payload_;
        return name;
    }

    fs::path dir_;
    std::string payload_;
};

TEST_F(transcode_precision, f64_samples_stay_bit_exact)
{
    const std::string input = write_f64_wav("f64.wav");
    ASSERT_EQ(run(input, "copy.wav"), mxencode_tool::exit_done);
    ASSERT_EQ(run(input, "f64.mka"), mxencode_tool::exit_done);
    ASSERT_EQ(run("f64.mka", "back.wav"), mxencode_tool::exit_done);
    for (const char* name : {"copy.wav", "back.wav"}) {
        const test_support::wav_file back = test_support::read_wav(path(name));
        EXPECT_TRUE(back.format.is_float) << name;
        EXPECT_EQ(back.format.bits_per_sample, 64) << name;
        EXPECT_TRUE(back.payload == payload_) << name;
    }
}

} // namespace
