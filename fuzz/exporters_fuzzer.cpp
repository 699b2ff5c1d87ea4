// The exporters' header writing: the input is decoded into the parameters of
// a stream (sample rate, channels, bit depth, sample format; or width,
// height, pixel format, rates; or a container with its codecs) and a few
// frames of payload. The WAV, Y4M or container exporter is driven as a graph
// drives it (configured with a file of a private folder, in node evaluated
// and connected with the stream, init, the frames, the end of the stream).
// A written file must read back through the importers with the parameters
// given and hold exactly the frames given; a refusal (an es error or a false
// init) must leave the folder empty.
#include "fuzz_support.h"

#include "av/av_plugins.h"
#include "media/media_plugins.h"
#include "media/y4m_format.h"
#include "stock_plugins.h"

#include "mxbase/es.h"
#include "mxcore/frame.h"
#include "mxcore/ioutil.h"
#include "mxcore/media.h"
#include "mxcore/names.h"
#include "mxcore/node.h"
#include "mxcore/proxy.h"

#include <algorithm>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using frame_ptr = mxbase::ptr_refcount<mxcore::frame_base>;
using mxcore::property_fourcc;
using mxcore::property_int;
using mxcore::property_real;
using mxcore::property_string;

// encode() puts this before the short name: "flac" becomes "media/dsp/encoder/flac".
constexpr const char* encoder_prefix = "media/dsp/encoder/";
// Frames larger than this are not made: the runs stay fast and small.
constexpr std::size_t max_frame_bytes = 1 << 16;

// Reads the parameters off the input, byte by byte; past its end every value
// is 0 and the payload repeats what there was.
class input_bytes {
public:
    input_bytes(const uint8_t* data, std::size_t size) : data_(data), size_(size) {}

    // The position stops at the end of the input, so reading on gives zeros and touches no memory
    // outside it.
    uint8_t u8() { return at_ < size_ ? data_[at_++] : 0; }
    uint32_t u16() { return uint32_t(u8()) | uint32_t(u8()) << 8; }
    uint32_t u32() { return u16() | u16() << 16; }
    // The remainder keeps the index in range, so the list must not be empty. Once the input is
    // used up the first entry is taken, and an entry listed twice comes up more often. The result
    // refers into the list, which is a temporary at the calls below, so a caller has to copy it
    // within the same expression.
    template <class T>
    const T& pick(const std::vector<T>& choices) { return choices[u8() % choices.size()]; }

    // `size` bytes of payload from the rest of the input.
    std::vector<uint8_t> payload(std::size_t size)
    {
        // Reading wraps around the whole input and adds the number of the round, so that repeats
        // differ: with 4 bytes of input and the position at 1, byte 5 of the payload is data_[2]
        // plus 1. Without input the bytes count up from 0. The position does not move, so a
        // payload shares its bytes with the parameters read after it.
        std::vector<uint8_t> bytes(size);
        for (std::size_t i = 0; i < size; ++i)
            bytes[i] = size_ ? uint8_t(data_[(at_ + i) % size_] + i / size_) : uint8_t(i);
        return bytes;
    }

private:
    // Borrowed from the caller, so the input must outlive this object.
    const uint8_t* data_;
    std::size_t size_;
    std::size_t at_ = 0;
};

// The media proxy of one plugin without a graph: frames read come from a
// queue per in node (null once it is empty, as a shut-down buffer), frames
// written are kept per out node.
class queue_proxy : public mxcore::media_proxy {
public:
    mxbase::ptr_refcount<mxcore::reader> get_reader(const std::string& url, void*) override
    {
        return mxcore::ioutil::get_reader_for_url(url, mxfuzz::media_db());
    }
    mxbase::ptr_refcount<mxcore::writer> get_writer(const std::string& url, void*) override
    {
        return mxcore::ioutil::get_writer_for_url(url, mxfuzz::media_db());
    }
    mxbase::ptr_refcount<mxcore::modifier> get_modifier(const std::string&, void*) override { return nullptr; }
    mxbase::ptr_refcount<mxcore::browser> get_browser(const std::string&, void*) override { return nullptr; }
    void resolve_properties(mxcore::properties&) override {}

    frame_ptr read_frame(const std::string& in) override
    {
        // Looking up an unknown node makes an empty queue, so such a node reads as one that has
        // ended instead of failing.
        auto& queue = inputs[in];
        if (queue.empty())
            return nullptr;
        frame_ptr f = queue.front();
        queue.pop_front();
        return f;
    }
    mxbase::ptr_refcount<const mxcore::frame_base> read_frame_const(const std::string& in) override
    {
        return read_frame(in);
    }
    bool write_frame(const frame_ptr& frame, const std::string& out) override
    {
        // Keeps a reference to the frame, not a copy of its bytes.
        outputs[out].push_back(frame);
        return true;
    }
    bool write_signal(const std::string& out, mxcore::frame_signal signal) override
    {
        // A signal is stored as a frame without data in the same list, which keeps its place among
        // the data frames. Whoever wants the media alone filters with is_data(), as encode() does.
        frame_ptr f(new mxcore::standard_frame);
        f->set_signal(signal);
        outputs[out].push_back(f);
        return true;
    }
    // The sample calls give and keep nothing: here media passes as whole frames through
    // read_frame() and write_frame() only.
    uint32_t read_samples(uint8_t*, uint32_t, uint32_t&, const std::string&, double&, double&) override { return 0; }
    uint32_t read_samples(uint8_t*, uint32_t, uint32_t&, const std::string&) override { return 0; }
    void write_samples(const uint8_t*, uint32_t, mxcore::frame_signal, const std::string&) override {}
    bool init_sample_reader(const std::string&, double&) override { return false; }
    bool init_sample_writer(const std::string&, double) override { return false; }
    void request_time(double, const std::string&) override {}
    void properties_have_changed(const std::string&) override {}

    // Filled before init() by drive() or encode(), with an end-of-stream frame last in each queue.
    std::map<std::string, std::deque<frame_ptr>> inputs;
    std::map<std::string, std::vector<frame_ptr>> outputs;
};

using mxfuzz::empty_folder;
using mxfuzz::folder;
using mxfuzz::folder_entries;

// The message is built even when the check holds, so the first name is taken only if there is one.
void check_folder_empty(const char* after)
{
    const std::vector<std::string> left = folder_entries();
    mxfuzz::check(left.empty(), std::string("a file is left after ") + after + ": " + (left.empty() ? "" : left[0]));
}

// Makes a frame with a play time and a duration in seconds. Empty bytes give a frame of size 0,
// for which the copy is skipped.
frame_ptr data_frame(const std::vector<uint8_t>& bytes, double time, double duration)
{
    frame_ptr f(new mxcore::standard_frame(bytes.size()));
    if (!bytes.empty())
        std::copy(bytes.begin(), bytes.end(), static_cast<mxcore::standard_frame&>(*f).mutable_data());
    f->set_property(mxcore::names::play_time, new property_real(time));
    f->set_property(mxcore::names::duration, new property_real(duration));
    return f;
}

frame_ptr end_frame()
{
    frame_ptr f(new mxcore::standard_frame);
    f->set_signal(mxcore::frame_signal_end_of_stream);
    return f;
}

// The bytes of the data frames end to end, which is what the read-back payload is compared with.
// Signal frames add neither bytes nor to the count.
std::string joined(const std::vector<frame_ptr>& frames, std::size_t* count = nullptr)
{
    std::string all;
    std::size_t n = 0;
    for (const auto& f : frames)
        if (f->is_data()) {
            all.append(reinterpret_cast<const char*>(f->data()), f->data_size());
            ++n;
        }
    if (count)
        *count = n;
    return all;
}

// An error raised by configure() or update() passes to the caller, which takes it as a refusal. A
// plugin that cannot be made, or is no media plugin, is reported as a fault instead.
mxbase::ptr_refcount<mxcore::media> make_plugin(const std::string& id, const mxcore::properties& cfg)
{
    auto plugin = mxbase::ptr_dynamic_cast<mxcore::media>(mxfuzz::media_db().create_plugin(id, "fuzzed"));
    mxfuzz::check(bool(plugin), "no plugin " + id);
    plugin->configure(cfg);
    plugin->update();
    return plugin;
}

// What driving an exporter gave.
enum class outcome { refused, failed, written };

// Drives `exporter` over the streams (its in node, the stream's properties
// and frames; the end of the stream is added): evaluated, connected (those
// the evaluation accepts, marked in `connected`), updated, init and
// process() until it stops. A refusal or failure is checked to leave the
// folder empty.
outcome drive(mxcore::media& exporter, const std::vector<std::pair<std::string, mxcore::properties>>& streams,
              const std::vector<std::vector<frame_ptr>>& frames, std::vector<bool>* connected_streams = nullptr)
{
    // Lives only as long as this call, while the exporter belongs to the caller, hence the
    // set_proxy(nullptr) further down.
    queue_proxy proxy;
    std::size_t connected = 0;
    if (connected_streams)
        connected_streams->assign(streams.size(), false);
    try {
        for (std::size_t i = 0; i < streams.size(); ++i) {
            const auto& [node, props] = streams[i];
            // Text from the evaluation is a refusal of this stream alone; the others are still
            // offered, so an exporter may go on with some of them. The entry in connected_streams
            // stays false.
            if (!exporter.evaluate_in_node(node, props, 0).empty())
                continue;
            // Having accepted the properties, the exporter may not refuse the connection.
            mxfuzz::check(exporter.connect_in_node(node, "buffer-" + node), "an evaluated in node does not connect");
            auto& queue = proxy.inputs[node];
            // The whole stream is queued before the exporter runs, so process() never waits for
            // input and meets the end frame after the last data frame.
            queue.assign(frames[i].begin(), frames[i].end());
            queue.push_back(end_frame());
            ++connected;
            if (connected_streams)
                (*connected_streams)[i] = true;
        }
        // With nothing connected there is nothing to run. An empty list of streams ends here as
        // well.
        if (connected == 0) {
            check_folder_empty("a refused stream");
            return outcome::refused;
        }
        // Inside the same try as the connections, so an error raised here counts as a refusal and
        // not as a failed export.
        exporter.update();
    } catch (const mxbase::es::error&) {
        check_folder_empty("a refused configuration");
        return outcome::refused;
    }
    exporter.set_proxy(&proxy);
    bool ok = false;
    // A false init() and an error raised by init() or process() both leave ok false, and both must
    // leave no file behind.
    try {
        if (exporter.init()) {
            int steps = 0;
            // process() gives true while there is more to do. The queues hold a handful of frames,
            // so the limit is reached only by an exporter that makes no progress.
            while (exporter.process())
                mxfuzz::check(++steps < 100000, "process() does not come to an end");
            ok = true;
        }
    } catch (const mxbase::es::error&) {
    }
    // Taken off before any return below, since the proxy ends with this function.
    exporter.set_proxy(nullptr);
    if (!ok) {
        check_folder_empty("a failed export");
        return outcome::failed;
    }
    // Stopping is not enough: the exporter must also say, through stream_counts, that it saw the
    // end of its stream.
    const auto* counts = dynamic_cast<const mxcore::stream_counts*>(&exporter);
    mxfuzz::check(counts && counts->stream_ended(), "an export ended without its stream's end");
    // Counts everything in the folder, so a second file left beside the output fails here too.
    const std::vector<std::string> written = folder_entries();
    mxfuzz::check(written.size() == 1, "an export did not leave exactly its file");
    return outcome::written;
}

// --- WAV --------------------------------------------------------------------

void fuzz_wav(input_bytes& in)
{
    // One bit chooses between listed rates, with the extremes 1 and 0x7FFFFFFF among them, and any
    // 32-bit value. The bit depth below is chosen in the same way; its free form is a byte less 8,
    // from -8 to 247, so it can be negative, zero or no multiple of 8.
    const uint32_t rate = in.u8() & 1 ? in.pick<uint32_t>({8000, 44100, 48000, 96000, 1, 0x7FFFFFFF}) : in.u32();
    uint32_t channels = in.u8();
    // The top bit of the first byte only asks for a two-byte value in its place.
    if (channels & 0x80)
        channels = in.u16();
    // Leaves 0 to 127 channels. With the largest depth, 247 bits, this bounds a sample frame at
    // 127 * 30 = 3810 bytes.
    channels &= 0x7F;
    const int64_t bits = in.u8() & 1 ? in.pick<int64_t>({8, 16, 24, 32}) : int64_t(in.u8()) - 8;
    const std::string sample_format = in.pick<std::string>({"int", "int", "float", "", "double"});
    const uint32_t mask = in.u8() & 1 ? in.u32() : 0;

    mxcore::properties props{{mxcore::names::media_type, new property_fourcc(mxcore::names::media_audio)},
                             {mxcore::names::sample_rate, new property_int(rate)},
                             {mxcore::names::channel_count, new property_int(channels)},
                             {mxcore::names::bit_depth, new property_int(bits)}};
    // With no sample format the property is left out, and the read-back below then expects "int".
    if (!sample_format.empty())
        props.set(mxcore::names::sample_format, new property_string(sample_format));
    if (mask)
        props.set(mxcore::names::channel_mask, new property_int(mask));

    const std::string file = (folder() / "out.wav").string();
    mxcore::properties cfg{{mxcore::names::url, new property_string(file)}};
    // A configured value is required exactly of the input.
    const uint8_t pinned = in.u8();
    // The bits work in pairs: the first sets the key, the second makes it agree with the stream.
    // With pinned at 5 the exporter is told to require rate + 1 and 16 bits. For the largest rate
    // the sum wraps to 0, which still differs.
    if (pinned & 1)
        cfg.set(mxcore::names::sample_rate, new property_int(pinned & 2 ? rate : rate + 1));
    if (pinned & 4)
        cfg.set(mxcore::names::bit_depth, new property_int(pinned & 8 ? bits : 16));
    if (pinned & 16)
        cfg.set(mxcore::names::sample_format, new property_string(pinned & 32 ? sample_format : "float"));

    // The test for a positive depth comes before the cast, which would turn a negative one into a
    // huge size. Two channels of 24 bits give 6 bytes; no channels, or fewer than 8 bits, give 0,
    // which is raised to 1 where the frames are sized.
    const std::size_t block = bits > 0 ? std::size_t(channels) * std::size_t(bits / 8) : 1;
    std::vector<frame_ptr> frames;
    const unsigned count = in.u8() % 4;
    double time = 0.0;
    for (unsigned i = 0; i < count; ++i) {
        // Gives 0 to 8 sample frames, with the top bit adding a byte. For a block of 6 bytes, 0x85
        // is 133, and 133 % 9 = 7, so the frame has 7 * 6 + 1 = 43 bytes.
        const uint8_t shape = in.u8();
        // Mostly whole sample frames; now and then a byte more.
        std::size_t bytes = std::max<std::size_t>(block, 1) * (shape % 9) + (shape & 0x80 ? 1 : 0);
        bytes = std::min(bytes, max_frame_bytes);
        frames.push_back(data_frame(in.payload(bytes), time, 0.0));
        // A fixed step that does not follow the length of the frame; the read-back compares bytes
        // and not times.
        time += 0.001;
    }

    mxbase::ptr_refcount<mxcore::media> exporter;
    try {
        exporter = make_plugin(mxmedia::wav_exporter_id, cfg);
    } catch (const mxbase::es::error&) {
        check_folder_empty("a refused configuration");
        return;
    }
    if (drive(*exporter, {{"in", props}}, {frames}) != outcome::written)
        return;
    // Lets go of the exporter before the file is opened again for reading.
    exporter = nullptr;

    const mxfuzz::import_run run = mxfuzz::run_importer(mxmedia::wav_importer_id, file, 1000000);
    mxfuzz::check(run.finished, "a written WAV file does not read back: " + run.error);
    // at() throws if the importer shows no "audio" node, so a missing stream stops the run as
    // well.
    const mxcore::properties& got = run.nodes.at("audio");
    // The fallback of -1 makes a missing sample rate or channel count differ from what was given.
    mxfuzz::check(got.get_int_value(mxcore::names::sample_rate, -1) == rate &&
                      got.get_int_value(mxcore::names::channel_count, -1) == channels &&
                      got.get_int_value(mxcore::names::bit_depth, -1) == bits &&
                      got.get_string_value(mxcore::names::sample_format, "") ==
                          (sample_format.empty() ? "int" : sample_format),
                  "a written WAV file reads back with other parameters");
    // A stream without data may have no entry, which must then match frames that hold no bytes.
    const auto payload = run.payloads.find("audio");
    mxfuzz::check((payload == run.payloads.end() ? std::string() : payload->second) == joined(frames),
                  "a written WAV file does not hold the frames given");
}

// --- Y4M --------------------------------------------------------------------

void fuzz_y4m(input_bytes& in)
{
    // The low two bits choose, for width and height apart, between 0 to 16 and a two-byte value
    // less 2, which reaches down to -2. Bit 4 replaces both by a width of up to 0xFFFFF and a
    // height of up to 255.
    const uint8_t size_kind = in.u8();
    int64_t width = size_kind & 1 ? int64_t(in.u16()) - 2 : int64_t(in.u8() % 17);
    int64_t height = size_kind & 2 ? int64_t(in.u16()) - 2 : int64_t(in.u8() % 17);
    if (size_kind & 4) {
        width = int64_t(in.u32() & 0xFFFFF);
        height = int64_t(in.u8());
    }
    const std::string pixel_format = in.pick<std::string>({"yuv420p", "yuv422p", "yuv444p", "gray", "rgb24", ""});
    const uint8_t rate_kind = in.u8();
    // The listed values reach the edge of 32 bits: 0xFFFFFFFF still fits, while the denominator
    // 0x100000000 is one too many.
    const int64_t rate_num = rate_kind & 1 ? in.pick<int64_t>({25, 30000, 24, 1, 0, 0xFFFFFFFF}) : int64_t(in.u32());
    const int64_t rate_den = rate_kind & 2 ? in.pick<int64_t>({1, 1001, 0, 0x100000000}) : int64_t(in.u16());
    // The divisor runs from 1 to 256, so it is never zero.
    const double rate = rate_kind & 4 ? double(in.u16()) / double(1 + in.u8()) : 0.0;
    const uint8_t extras = in.u8();
    const int64_t aspect_num = extras & 1 ? int64_t(in.u16()) : 0;
    const int64_t aspect_den = extras & 1 ? int64_t(in.u16()) : 0;
    const std::string interlace =
        in.pick<std::string>({"", "progressive", "top-first", "bottom-first", "mixed", "other"});
    const std::string siting = in.pick<std::string>({"", "jpeg", "mpeg2", "paldv", "x y"});

    mxcore::properties props{{mxcore::names::media_type, new property_fourcc(mxcore::names::media_video)},
                             {mxcore::names::width, new property_int(width)},
                             {mxcore::names::height, new property_int(height)}};
    if (!pixel_format.empty())
        props.set(mxcore::names::pixel_format, new property_string(pixel_format));
    // The fraction and the plain frame rate are set by separate bits, so a stream may have either,
    // both with different values, or none.
    if (rate_kind & 8) {
        props.set(mxcore::names::frame_rate_num, new property_int(rate_num));
        props.set(mxcore::names::frame_rate_den, new property_int(rate_den));
    }
    if (rate_kind & 16)
        props.set(mxcore::names::frame_rate, new property_real(rate));
    if (extras & 1) {
        props.set(mxcore::names::aspect_num, new property_int(aspect_num));
        props.set(mxcore::names::aspect_den, new property_int(aspect_den));
    }
    if (!interlace.empty())
        props.set(mxcore::names::interlace, new property_string(interlace));
    if (!siting.empty())
        props.set(mxcore::names::chroma_siting, new property_string(siting));

    const std::string file = (folder() / "out.y4m").string();
    mxcore::properties cfg{{mxcore::names::url, new property_string(file)}};
    // One bit asks for a fixed width and the next makes it the right one: extras at 2 requires
    // width + 1, at 6 the width of the stream. The pixel format follows the same scheme with bits
    // 8 and 16.
    if (extras & 2)
        cfg.set(mxcore::names::width, new property_int(extras & 4 ? width : width + 1));
    if (extras & 8)
        cfg.set(mxcore::names::pixel_format, new property_string(extras & 16 ? pixel_format : "gray"));

    // The range is tested before the casts, which would turn a negative size into a large one. A
    // size outside it counts as a picture of 0 bytes.
    const uint64_t picture = width > 0 && height > 0 && width <= 0xFFFFF && height <= 0xFFFFF
                                 ? mxmedia::y4m_frame_size(uint32_t(width), uint32_t(height), pixel_format)
                                 : 0;
    std::vector<frame_ptr> frames;
    const unsigned count = in.u8() % 4;
    for (unsigned i = 0; i < count; ++i) {
        // Mostly whole pictures; now and then a byte more or less.
        const uint8_t shape = in.u8();
        // Only the top bit of shape changes the size: 0x81 makes the frame a byte longer and 0x80
        // a byte shorter, while 0x01 leaves it whole.
        int64_t bytes = int64_t(picture) + (shape & 0x80 ? (shape & 1 ? 1 : -1) : 0);
        // A picture of 0 bytes less one is negative, and a large picture would pass the limit;
        // both get 0 to 6 bytes instead.
        if (bytes < 0 || uint64_t(bytes) > max_frame_bytes)
            bytes = shape % 7;
        frames.push_back(data_frame(in.payload(std::size_t(bytes)), double(i) * 0.04, 0.04));
    }

    mxbase::ptr_refcount<mxcore::media> exporter;
    try {
        exporter = make_plugin(mxmedia::y4m_exporter_id, cfg);
    } catch (const mxbase::es::error&) {
        check_folder_empty("a refused configuration");
        return;
    }
    if (drive(*exporter, {{"in", props}}, {frames}) != outcome::written)
        return;
    exporter = nullptr;

    const mxfuzz::import_run run = mxfuzz::run_importer(mxmedia::y4m_importer_id, file, 1000000);
    mxfuzz::check(run.finished, "a written Y4M file does not read back: " + run.error);
    const mxcore::properties& got = run.nodes.at("video");
    mxfuzz::check(got.get_int_value(mxcore::names::width, -1) == width &&
                      got.get_int_value(mxcore::names::height, -1) == height &&
                      got.get_string_value(mxcore::names::pixel_format, "") == pixel_format,
                  "a written Y4M file reads back with another picture size or format");
    // The rate is compared only if it was given and both parts lie within 1 and 0xFFFFFFFF. The
    // parts must come back as they were, not reduced: 50/2 may not return as 25/1.
    if ((rate_kind & 8) && rate_num > 0 && rate_den > 0 && rate_num <= 0xFFFFFFFF && rate_den <= 0xFFFFFFFF)
        mxfuzz::check(got.get_int_value(mxcore::names::frame_rate_num, -1) == rate_num &&
                          got.get_int_value(mxcore::names::frame_rate_den, -1) == rate_den,
                      "a written Y4M file reads back with another frame rate");
    // Both parts are 0 when no aspect was given, so this also skips streams without one.
    if (aspect_num > 0 && aspect_den > 0)
        mxfuzz::check(got.get_int_value(mxcore::names::aspect_num, -1) == aspect_num &&
                          got.get_int_value(mxcore::names::aspect_den, -1) == aspect_den,
                      "a written Y4M file reads back with another aspect");
    // The value "other" is offered to the exporter, but no file is held to it.
    if (!interlace.empty() && interlace != "other")
        mxfuzz::check(got.get_string_value(mxcore::names::interlace, "") == interlace,
                      "a written Y4M file reads back with another interlace");
    // The number of frames is compared besides the bytes, because two frames of 10 bytes and one
    // of 20 join to the same string.
    std::size_t given = 0;
    const std::string given_bytes = joined(frames, &given);
    const auto payload = run.payloads.find("video");
    mxfuzz::check((payload == run.payloads.end() ? std::string() : payload->second) == given_bytes &&
                      run.frame_sizes.size() == given,
                  "a written Y4M file does not hold the frames given");
}

// --- the container exporter -------------------------------------------------

// One stream for the container: raw, or coded by an encoder plugin driven
// here as the graph would insert it.
struct container_stream {
    std::string node;
    // For an encoded stream, what the encoder shows on its out node, not the properties of the raw
    // media.
    mxcore::properties props;
    std::vector<frame_ptr> frames;
};

// Encodes `frames` of `raw` with the encoder `name`; false when the encoder
// is missing or refuses the stream (then the stream is not offered).
bool encode(const std::string& name, const mxcore::properties& raw, const std::vector<frame_ptr>& frames,
            container_stream& coded)
{
    const std::string id = encoder_prefix + name;
    // An encoder that is not registered is no fault: the stream is left out and the run goes on.
    if (!mxfuzz::media_db().describe_plugin(id))
        return false;
    try {
        auto encoder = make_plugin(id, mxcore::properties());
        if (!encoder->evaluate_in_node("in", raw, 0).empty())
            return false;
        mxfuzz::check(encoder->connect_in_node("in", "buffer"), "an evaluated encoder node does not connect");
        encoder->update();
        // Taken after update(), when the encoder knows its input, and before any frame is encoded;
        // the exporter is offered the stream with these.
        coded.props = encoder->get_out_node_const("out")->get_current();
        queue_proxy proxy;
        proxy.inputs["in"].assign(frames.begin(), frames.end());
        proxy.inputs["in"].push_back(end_frame());
        encoder->set_proxy(&proxy);
        bool ok = encoder->init();
        // An error raised by process() is turned into a flag, so that the local proxy is still
        // taken off the encoder before the function returns.
        try {
            while (ok && encoder->process()) {
            }
        } catch (const mxbase::es::error&) {
            ok = false;
        }
        encoder->set_proxy(nullptr);
        // The properties in coded are already set by now, so a caller must drop coded when the
        // result is false.
        if (!ok)
            return false;
        // The end-of-stream signal is left behind, since drive() adds an end frame of its own.
        for (const auto& f : proxy.outputs["out"])
            if (f->is_data())
                coded.frames.push_back(f);
    } catch (const mxbase::es::error&) {
        return false;
    }
    return true;
}

void fuzz_container(input_bytes& in)
{
    // Without a container exporter there is nothing to drive, and the input ends here.
    if (mxencode_tool::container_exporter_id().empty())
        return;
    const std::string suffix = in.pick<std::string>({"mkv", "mka", "wav", "flac", "ogg", "oga", "webm", "mp4", "xyz"});
    // The audio list holds a video codec, h264, and the video list below an audio one, flac, so
    // requests of the wrong kind are tried too. The empty entry, listed twice to come up more
    // often, leaves the property unset.
    const std::string audio_codec =
        in.pick<std::string>({"", "", "copy", "flac", "pcm_s16le", "pcm_s24le", "pcm_f32le", "pcm_u8", "opus", "h264"});
    const std::string video_codec = in.pick<std::string>({"", "", "copy", "ffv1", "flac"});
    const uint8_t kinds = in.u8();

    std::vector<container_stream> streams;
    // The low two bits of kinds choose the audio: 0 none, 2 encoded, 1 or 3 raw. The next two
    // choose the video: 0 none, 4 encoded, 8 or 12 raw. So 6 offers both encoded and 9 both raw.
    if (kinds & 3) {
        // Audio: raw PCM, or raw PCM encoded to FLAC.
        const uint32_t rate = in.pick<uint32_t>({8000, 44100, 48000, 22050, 1, 96000});
        const uint32_t channels = 1 + in.u8() % 8;
        const int64_t bits = in.pick<int64_t>({8, 16, 24, 32, 12});
        // The extra byte is read only for 32 bits; at other depths the values after it come one
        // byte earlier in the input.
        const bool is_float = bits == 32 && (in.u8() & 1);
        mxcore::properties raw{{mxcore::names::media_type, new property_fourcc(mxcore::names::media_audio)},
                               {mxcore::names::sample_rate, new property_int(rate)},
                               {mxcore::names::channel_count, new property_int(channels)},
                               {mxcore::names::bit_depth, new property_int(bits)},
                               {mxcore::names::sample_format, new property_string(is_float ? "float" : "int")}};
        // Bytes in one sample frame: 6 channels of 24 bits take 18. A depth of 12 bits is counted
        // as one byte per sample.
        const std::size_t block = std::size_t(channels) * std::size_t(std::max<int64_t>(bits / 8, 1));
        std::vector<frame_ptr> frames;
        const unsigned count = in.u8() % 4;
        uint64_t samples = 0;
        for (unsigned i = 0; i < count; ++i) {
            // From 1 to 64 sample frames, so a frame is never empty, and at most 64 * 8 * 4 = 2048
            // bytes, well below max_frame_bytes.
            const std::size_t n = 1 + in.u8() % 64;
            // The time comes from the running count of samples, so each frame starts where the one
            // before it ends and no rounding adds up. At 48000 Hz, 48 samples move it by 0.001 s.
            frames.push_back(data_frame(in.payload(n * block), double(samples) / rate, double(n) / rate));
            samples += n;
        }
        container_stream s{"audio", raw, frames};
        if ((kinds & 3) == 2) {
            // When the encoding fails no audio is offered at all; the raw stream does not take its
            // place.
            container_stream coded{"audio", {}, {}};
            if (encode("flac", raw, frames, coded))
                streams.push_back(coded);
        } else {
            streams.push_back(s);
        }
    }
    if (kinds & 12) {
        // Video: raw pictures (never muxed), or encoded to FFV1.
        const uint32_t width = 1 + in.u8() % 16, height = 1 + in.u8() % 16;
        const std::string pixel_format = in.pick<std::string>({"yuv420p", "yuv422p", "yuv444p", "gray"});
        // The three forms of the rate agree with each other and with the 0.04 s between the
        // pictures below.
        mxcore::properties raw{{mxcore::names::media_type, new property_fourcc(mxcore::names::media_video)},
                               {mxcore::names::width, new property_int(width)},
                               {mxcore::names::height, new property_int(height)},
                               {mxcore::names::pixel_format, new property_string(pixel_format)},
                               {mxcore::names::frame_rate, new property_real(25.0)},
                               {mxcore::names::frame_rate_num, new property_int(25)},
                               {mxcore::names::frame_rate_den, new property_int(1)}};
        // Width and height are at most 16, so the largest picture, yuv444p, takes 16 * 16 * 3 =
        // 768 bytes and needs no limit.
        const std::size_t picture = std::size_t(mxmedia::y4m_frame_size(width, height, pixel_format));
        std::vector<frame_ptr> frames;
        const unsigned count = in.u8() % 4;
        for (unsigned i = 0; i < count; ++i)
            frames.push_back(data_frame(in.payload(picture), double(i) * 0.04, 0.04));
        if ((kinds & 12) == 4) {
            container_stream coded{"video", {}, {}};
            if (encode("ffv1", raw, frames, coded))
                streams.push_back(coded);
        } else {
            streams.push_back({"video", raw, frames});
        }
    }

    // Of the settings passed on, only the suffix of this name says which container is wanted.
    const std::string file = (folder() / ("out." + suffix)).string();
    mxcore::properties cfg{{mxcore::names::url, new property_string(file)}};
    if (!audio_codec.empty())
        cfg.set("audio-codec", new property_string(audio_codec));
    if (!video_codec.empty())
        cfg.set("video-codec", new property_string(video_codec));

    mxbase::ptr_refcount<mxcore::media> exporter;
    try {
        exporter = make_plugin(mxencode_tool::container_exporter_id(), cfg);
    } catch (const mxbase::es::error&) {
        check_folder_empty("a refused configuration");
        return;
    }
    std::vector<std::pair<std::string, mxcore::properties>> offered;
    // Grows together with offered, so one index finds a stream's properties, its frames and its
    // entry in connected. A stream for which the exporter names no node enters neither list.
    std::vector<std::vector<frame_ptr>> frames;
    for (const auto& s : streams) {
        const std::string node = exporter->select_in_node(s.props);
        if (node.empty())
            continue;
        offered.emplace_back(node, s.props);
        frames.push_back(s.frames);
    }
    std::vector<bool> connected;
    // When no stream was offered, drive() answers refused, and the run ends here.
    if (drive(*exporter, offered, frames, &connected) != outcome::written)
        return;
    exporter = nullptr;

    const mxfuzz::import_run run = mxfuzz::run_importer(mxav::av_importer_id, file, 1000000);
    mxfuzz::check(run.finished, "a written container does not read back: " + run.error);
    for (std::size_t i = 0; i < offered.size(); ++i) {
        const auto& [node, props] = offered[i];
        if (!connected[i])
            continue;  // refused by the exporter's evaluation
        // The stream is looked up by the name of the exporter's in node, so the importer has to
        // use the same name for its out node.
        mxfuzz::check(run.nodes.count(node) != 0, "a written container lacks its " + node + " stream");
        const mxcore::properties& got = run.nodes.at(node);
        // Only keys the stream has are compared, so audio is not asked for a width. The fallbacks
        // differ, -1 against -2, so that two values that cannot be read never count as equal.
        for (const char* key : {mxcore::names::sample_rate, mxcore::names::channel_count, mxcore::names::width,
                                mxcore::names::height})
            if (props.is_present(key))
                mxfuzz::check(got.get_int_value(key, -1) == props.get_int_value(key, -2),
                              std::string("a written container reads back with another ") + key);
        // The raw streams made above have no "codec" property, so this concerns the encoded ones.
        if (props.is_present("codec"))
            mxfuzz::check(got.get_string_value("codec", "") == props.get_string_value("codec", ""),
                          "a written container reads back with another codec");
        // For an encoded stream these are the encoder's packets, which must come back byte for
        // byte.
        const auto payload = run.payloads.find(node);
        mxfuzz::check((payload == run.payloads.end() ? std::string() : payload->second) == joined(frames[i]),
                      "a written container does not hold the " + node + " frames given");
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size)
{
    mxfuzz::quiet_reports();
    mxfuzz::media_db();
    // The checks count all that lies in the folder, so a file left from an earlier input would be
    // taken for one of this run. It is emptied again at the end.
    empty_folder();
    input_bytes in(data, size);
    // The first byte chooses by its remainder: 6 gives WAV, 7 gives Y4M and 8 the container. Empty
    // input reads as 0 and so runs the WAV case with every value read as 0.
    switch (in.u8() % 3) {
    case 0: fuzz_wav(in); break;
    case 1: fuzz_y4m(in); break;
    default: fuzz_container(in); break;
    }
    empty_folder();
    return 0;
}
