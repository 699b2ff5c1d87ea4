// The transcode command run in-process on a WAV served from memory: INPUT
// through a scheme the process registered a reader for (and no other
// scheme), and every OUTPUT written or the run failed.
#include <gtest/gtest.h>

#include "commands.h"

#include "media/wav_format.h"
#include "support/media_files.h"

#include "mxbase/file.h"
#include "mxcore/ioutil.h"
#include "mxcore/names.h"
#include "mxcore/property.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// The bytes every "memclip:" URL reads.
std::vector<uint8_t>& served()
{
    static std::vector<uint8_t> bytes;
    return bytes;
}

class memory_reader : public mxcore::reader {
public:
    memory_reader() : mxcore::reader("io/reader/memclip", std::string()) {}
    void set_url(const std::string& url) override
    {
        store_url(url);
        set_url_properties(url);
        set_io_property(mxcore::names::file_size, new mxcore::property_int(int64_t(served().size())));
    }
    int64_t seek(int64_t offset, int origin) override
    {
        const int64_t base = origin == mxcore::seek_from_current ? position_
                             : origin == mxcore::seek_from_end   ? int64_t(served().size())
                                                                 : 0;
        if (base + offset < 0)
            return -1;
        position_ = base + offset;
        return position_;
    }
    std::size_t read(void* dst, std::size_t size) override
    {
        if (position_ >= int64_t(served().size()))
            return 0;
        const std::size_t n = std::min(size, served().size() - std::size_t(position_));
        std::memcpy(dst, served().data() + position_, n);
        position_ += int64_t(n);
        return n;
    }

private:
    int64_t position_ = 0;
};

class transcode_run : public ::testing::Test {
protected:
    void SetUp() override
    {
        dir_ = fs::temp_directory_path() /
               (std::string("mxencode-tool-") + ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        serve(8000);
        mxcore::ioutil::scheme_handlers handlers;
        handlers.make_reader = [] { return mxbase::ptr_refcount<mxcore::reader>(new memory_reader); };
        mxcore::ioutil::register_scheme("memclip", handlers);
    }
    void TearDown() override
    {
        mxcore::ioutil::unregister_scheme("memclip");
        fs::remove_all(dir_);
    }

    // A mono 16-bit WAV of `rate` Hz for every "memclip:" URL.
    void serve(uint32_t rate)
    {
        mxmedia::wav_format format;
        format.channels = 1;
        format.sample_rate = rate;
        format.bits_per_sample = 16;
        format.valid_bits = 16;
        format.block_align = 2;
        payload_.resize(200);
        for (std::size_t i = 0; i < payload_.size(); ++i)
            payload_[i] = uint8_t(i * 7);
        served() = mxmedia::build_wav_header(format, payload_.size());
        served().insert(served().end(), payload_.begin(), payload_.end());
    }

    mxencode_tool::transcode_options options(const std::string& input, const std::string& output) const
    {
        mxencode_tool::transcode_options o;
        o.input = input;
        o.outputs.push_back({mxbase::fileutil::path_to_utf8(dir_ / output), {}});
        o.quiet = true;
        return o;
    }

    fs::path dir_;
    std::vector<uint8_t> payload_;
};

TEST_F(transcode_run, a_registered_scheme_is_read_through_its_reader)
{
    const auto o = options("memclip:clip.wav", "out.wav");
    ASSERT_EQ(mxencode_tool::run_transcode(o), mxencode_tool::exit_done);
    const test_support::wav_file written = test_support::read_wav(o.outputs.front().name);
    EXPECT_EQ(written.payload, std::string(payload_.begin(), payload_.end()));
}

TEST_F(transcode_run, other_schemes_are_refused_and_nothing_is_written)
{
    // An unknown scheme, and one whose handlers make no reader.
    mxcore::ioutil::scheme_handlers no_reader;
    no_reader.make_writer = [] { return mxbase::ptr_refcount<mxcore::writer>(); };
    mxcore::ioutil::register_scheme("memwrite", no_reader);
    for (const char* input : {"nowhere:clip.wav", "memwrite:clip.wav"}) {
        SCOPED_TRACE(input);
        EXPECT_EQ(mxencode_tool::run_transcode(options(input, "out.wav")), mxencode_tool::exit_failed);
        EXPECT_TRUE(fs::is_empty(dir_));
    }
    mxcore::ioutil::unregister_scheme("memwrite");
}

// With the template importer, optimize() drops an output whose stream cannot
// be joined (no resampler reaches 44100 Hz from 2 GHz); the other output
// alone must not make the run a success.
TEST_F(transcode_run, an_output_the_template_cannot_join_fails_the_run)
{
    serve(2000000000);
    auto o = options("memclip:clip.wav", "out.wav");
    o.use_template = true;
    o.outputs.front().options.sample_rate = 44100;
    o.outputs.push_back({"null:", {}});
    EXPECT_EQ(mxencode_tool::run_transcode(o), mxencode_tool::exit_failed);
    EXPECT_TRUE(fs::is_empty(dir_));
}

} // namespace
