// Streams: a WAV exporter whose url has a writer (a pipe) writes in order and
// never goes back, its header's sizes saying "up to the end"; the WAV
// importer reads such a data chunk from a pipe to the end of its source.
#include "fake_proxy.h"

#include "media/importer_base.h"
#include "media/media_plugins.h"
#include "media/wav_format.h"

#include "mxbase/es.h"
#include "mxcore/frame.h"
#include "mxcore/ioutil.h"
#include "mxcore/names.h"
#include "support/forward_reader.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

using mxmedia_test::fake_proxy;
using media_ptr = mxbase::ptr_refcount<mxcore::media>;

// Collects what is written to "collect:" URLs, and whether it was closed.
struct collected {
    std::string bytes;
    // A count and not a flag, so that closing twice shows as well as not closing.
    int closes = 0;
};

// Keeps no data of its own: the bytes go to the collected it was given, so they can be checked
// after the exporter has let the writer go. That object has to outlive the writer.
class collecting_writer : public mxcore::writer {
public:
    explicit collecting_writer(collected& into) : writer("io/writer/collect", std::string()), into_(into) {}
    void set_url(const std::string& url) override { store_url(url); }
    // Each call appends, so the collected bytes are in the order they were written, and a header
    // written again at the end would show up as extra bytes.
    bool write(const void* src, std::size_t size) override
    {
        into_.bytes.append(static_cast<const char*>(src), size);
        return true;
    }
    bool close() override
    {
        ++into_.closes;
        return true;
    }

private:
    collected& into_;
};

uint32_t le32_at(const std::string& bytes, std::size_t offset)
{
    uint32_t v = 0;
    // Starts from the highest byte, so bytes 01 02 00 00 give 0x0201. The cast to uint8_t keeps a
    // char above 0x7F from being sign-extended over the bytes already gathered.
    for (int i = 3; i >= 0; --i)
        v = (v << 8) | uint8_t(bytes[offset + std::size_t(i)]);
    return v;
}

// Two channels of 16 bits, so a sample frame is 4 bytes. The format has to agree with the
// properties the exporter test gives its input node, as the headers are compared byte for byte.
std::string wav_header(uint64_t data_size)
{
    mxmedia::wav_format format;
    format.channels = 2;
    format.sample_rate = 8000;
    format.bits_per_sample = 16;
    format.valid_bits = 16;
    const std::vector<uint8_t> header = mxmedia::build_wav_header(format, data_size);
    return std::string(header.begin(), header.end());
}

std::string samples(std::size_t size)
{
    std::string out(size, '\0');
    // i * 7 alone repeats every 256 bytes. Adding i / 251 shifts each stretch a little, so data
    // moved by 256 bytes doesn't match.
    for (std::size_t i = 0; i < size; ++i)
        out[i] = char(i * 7 + i / 251);
    return out;
}

class streams : public ::testing::Test {
protected:
    void SetUp() override
    {
        mxmedia::register_media_plugins(db_);
        mxcore::ioutil::scheme_handlers out;
        out.make_writer = [this] { return mxbase::ptr_refcount<mxcore::writer>(new collecting_writer(written_)); };
        mxcore::ioutil::register_scheme("collect", out);
        mxcore::ioutil::scheme_handlers in;
        // Each reader is made from piped_ as it stands at that moment, so a test can change the
        // bytes between one importer and the next.
        in.make_reader = [this] {
            return mxcore::ioutil::make_replay_reader(
                mxbase::ptr_refcount<mxcore::reader>(new test_support::forward_reader(piped_)));
        };
        mxcore::ioutil::register_scheme("piped", in);
    }
    // Both handlers hold this fixture's address and must not stay registered after it.
    void TearDown() override
    {
        mxcore::ioutil::unregister_scheme("collect");
        mxcore::ioutil::unregister_scheme("piped");
    }

    // Stops short of init(), because an exporter needs its input node evaluated and connected
    // before that. The caller runs init() itself.
    media_ptr create(const char* id, const std::string& url)
    {
        media_ptr p = mxbase::ptr_dynamic_cast<mxcore::media>(db_.create_plugin(id, "p"));
        EXPECT_TRUE(p);
        p->configure(mxcore::properties{{mxcore::names::url, new mxcore::property_string(url)}});
        p->update();
        p->set_proxy(&proxy_);
        return p;
    }

    // The samples the WAV importer gives for the piped bytes; false when the
    // stream ended with an error.
    bool read_piped(std::string& got)
    {
        media_ptr importer = create(mxmedia::wav_importer_id, "piped:in.wav");
        EXPECT_TRUE(importer->init());
        // The step limit ends the loop if the importer never reports its end.
        for (int steps = 0; importer->process() && steps < 1000; ++steps) {
        }
        got.clear();
        // Stays false if no end frame arrives, so a stream that just stops doesn't count as a good
        // one. The outputs are not cleared here; the caller does that before each read.
        bool clean = false;
        for (const auto& f : proxy_.outputs["audio"]) {
            if (f->is_data())
                got.append(reinterpret_cast<const char*>(f->data()), f->data_size());
            else
                clean = !f->get_properties().is_present(mxcore::names::stream_error);
        }
        return clean;
    }

    mxcore::plugin_db db_;
    fake_proxy proxy_;
    collected written_;
    std::string piped_;
};

TEST_F(streams, a_wav_exporter_writes_a_stream_in_order_with_placeholder_sizes)
{
    media_ptr exporter = create(mxmedia::wav_exporter_id, "collect:out");
    // The node is given its format and connected before update() and init(), so that the format is
    // known when the header is written.
    ASSERT_TRUE(exporter->evaluate_in_node("in", mxmedia::audio_properties(8000, 2, 16, false, 0), 0).empty());
    ASSERT_TRUE(exporter->connect_in_node("in", "b1"));
    exporter->update();
    ASSERT_TRUE(exporter->init());
    // 301 sample frames of 4 bytes, 1204 bytes in all.
    const std::string data = samples(4 * 301);
    mxbase::ptr_refcount<mxcore::standard_frame> frame(new mxcore::standard_frame(data.size()));
    std::memcpy(frame->mutable_data(), data.data(), data.size());
    proxy_.inputs["in"].push_back(frame);
    mxbase::ptr_refcount<mxcore::standard_frame> end(new mxcore::standard_frame);
    end->set_signal(mxcore::frame_signal_end_of_stream);
    proxy_.inputs["in"].push_back(end);
    while (exporter->process()) {
    }
    const std::string header = wav_header(mxmedia::wav_unknown_data_size);
    ASSERT_EQ(written_.bytes.size(), header.size() + data.size());
    EXPECT_EQ(written_.bytes.substr(0, header.size()), header);
    // The first check compares with the header builder's own output; these two pin the bytes
    // themselves. Offset 4 holds the size of the RIFF chunk and the last four bytes of the header
    // that of the data chunk.
    EXPECT_EQ(le32_at(written_.bytes, 4), 0xFFFFFFFFu);
    EXPECT_EQ(le32_at(written_.bytes, header.size() - 4), 0xFFFFFFFFu);
    EXPECT_EQ(written_.bytes.substr(header.size()), data);
    EXPECT_EQ(written_.closes, 1);
}

TEST_F(streams, the_wav_importer_reads_a_piped_data_chunk_as_its_header_says)
{
    const std::string data = samples(4 * 5000);
    struct piped_case {
        const char* name;
        std::string bytes;
        bool clean;
        std::string samples;
    };
    // With the placeholder size the end of the pipe is a proper end, and a sample frame cut there
    // is dropped: 20000 bytes less 3 leave 19997, of which 19996 make whole frames. With a
    // declared size the same early end is an error.
    const piped_case cases[] = {
        {"placeholder size, whole sample frames", wav_header(mxmedia::wav_unknown_data_size) + data, true, data},
        {"placeholder size, cut inside a sample frame",
         wav_header(mxmedia::wav_unknown_data_size) + data.substr(0, data.size() - 3), true,
         data.substr(0, data.size() - 4)},
        {"placeholder size, no samples", wav_header(mxmedia::wav_unknown_data_size), true, ""},
        {"exact size", wav_header(data.size()) + data, true, data},
        // A declared size the pipe does not hold is a source cut short.
        {"declared size past the end", wav_header(data.size() + 400) + data, false, data},
    };
    for (const piped_case& c : cases) {
        SCOPED_TRACE(c.name);
        piped_ = c.bytes;
        proxy_.outputs.clear();
        std::string got;
        bool clean = false;
        // An importer may report a cut source by throwing or by an error on its end frame. Both
        // count as not clean.
        try {
            clean = read_piped(got);
        } catch (const mxbase::es::error&) {
            clean = false;
        }
        EXPECT_EQ(clean, c.clean);
        // After an error the samples that came before it are left unchecked.
        if (c.clean) {
            EXPECT_EQ(got, c.samples);
        }
    }
}

} // namespace
