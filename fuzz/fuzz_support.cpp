/*
 * Feeds one in-memory input to an importer plugin and records everything the importer writes.
 * serve_input() stores a view of the bytes in a process-wide slot and returns a URL. Opening that
 * URL through ioutil creates a reader that copies the view. run_importer() takes the plugin from
 * preflight to the last process() call, with a proxy that stands in for the media graph and fills
 * the import_run. Raised mxbase::es errors end up as text in the result, while a broken promise
 * aborts the process through check(). The rest is a temporary folder, removed at normal exit, and
 * an input splitter.
 */
#include "fuzz_support.h"

#include "stock_plugins.h"

#include "mxbase/es.h"
#include "mxcore/frame.h"
#include "mxcore/ioutil.h"
#include "mxcore/media.h"
#include "mxcore/names.h"
#include "mxcore/node.h"
#include "mxcore/property.h"
#include "mxcore/proxy.h"
#include "mxcore/report.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>

namespace mxfuzz {

namespace {

constexpr const char* input_scheme = "fuzz-input";

// The bytes served by the "fuzz-input" scheme. The fuzzers run one input at a
// time on one thread, so one global view is enough.
struct served_input {
    const uint8_t* data = nullptr;
    std::size_t size = 0;
    bool tell_size = true;
};

// A function-local static, so the slot exists whenever a reader or serve_input() first asks for
// it.
served_input& current_input()
{
    static served_input input;
    return input;
}

// A reader over the served bytes with the seek and read rules of a file:
// any position from 0 on, reads past the end give 0.
class memory_reader : public mxcore::reader {
public:
    memory_reader() : mxcore::reader("io/reader/fuzz-input", std::string()) {}

    void set_url(const std::string& url) override
    {
        store_url(url);
        set_url_properties(url);
        // The view is copied here, so a later serve_input() does not change a reader that is
        // already open. Only pointer and size are copied: the bytes themselves must outlive the
        // reader.
        input_ = current_input();
        position_ = 0;
        if (input_.tell_size)
            set_io_property(mxcore::names::file_size, new mxcore::property_int(int64_t(input_.size)));
    }

    int64_t seek(int64_t offset, int origin) override
    {
        int64_t base = 0;
        if (origin == mxcore::seek_from_current)
            base = int64_t(position_);
        else if (origin == mxcore::seek_from_end)
            base = int64_t(input_.size);
        else if (origin != mxcore::seek_from_start)
            return -1;
        // base is never negative, so -base cannot overflow. With 10 bytes, seeking -3 from the end
        // gives 7, while -11 returns -1 and leaves the position as it was.
        if (offset < -base)
            return -1;
        position_ = uint64_t(base + offset);
        return int64_t(position_);
    }

    std::size_t read(void* dst, std::size_t size) override
    {
        // A seek may leave the position past the end. This test also keeps the subtraction below
        // from wrapping around.
        if (position_ >= input_.size)
            return 0;
        // A short read at the end is normal: with 10 bytes and position 8, a request for 4 copies
        // 2.
        const std::size_t n = std::size_t(std::min<uint64_t>(size, input_.size - position_));
        std::memcpy(dst, input_.data + position_, n);
        position_ += n;
        return n;
    }

private:
    served_input input_;
    uint64_t position_ = 0;
};

// The media proxy of one importer without a graph: I/O through ioutil, and
// every frame written recorded (sizes only, the payload is dropped).
class recording_proxy : public mxcore::media_proxy {
public:
    // Both arguments are kept as references, so the run and the database must outlive the proxy.
    recording_proxy(import_run& run, const mxcore::plugin_db& db) : run_(run), db_(db) {}

    mxbase::ptr_refcount<mxcore::reader> get_reader(const std::string& url, void*) override
    {
        return mxcore::ioutil::get_reader_for_url(url, db_);
    }
    mxbase::ptr_refcount<mxcore::writer> get_writer(const std::string&, void*) override { return nullptr; }
    mxbase::ptr_refcount<mxcore::modifier> get_modifier(const std::string&, void*) override { return nullptr; }
    mxbase::ptr_refcount<mxcore::browser> get_browser(const std::string&, void*) override { return nullptr; }
    void resolve_properties(mxcore::properties&) override {}

    mxbase::ptr_refcount<mxcore::frame_base> read_frame(const std::string&) override { return nullptr; }
    mxbase::ptr_refcount<const mxcore::frame_base> read_frame_const(const std::string&) override { return nullptr; }

    bool write_frame(const mxbase::ptr_refcount<mxcore::frame_base>& frame, const std::string& out) override
    {
        check(bool(frame), "an importer wrote a null frame");
        // Holds for signals as well as data, so a second end-of-stream under the same name also
        // fails.
        check(!ended_.count(out), "an importer wrote a frame after the end of its stream");
        if (frame->is_data()) {
            run_.frame_sizes.push_back(frame->data_size());
            run_.bytes += frame->data_size();
            // Payloads are joined per output name, so frame boundaries survive only in frame_sizes
            // and frames.
            run_.payloads[out].append(reinterpret_cast<const char*>(frame->data()), frame->data_size());
            const mxcore::properties& props = frame->get_properties();
            const double progress = props.get_real_value(mxcore::names::progress, 0.0);
            // A missing progress counts as 0 and passes; NaN fails because both comparisons are
            // false.
            check(progress >= 0.0 && progress <= 1.0, "frame progress outside 0 .. 1");
            frame_record record;
            record.node = out;
            record.size = frame->data_size();
            record.hash = hash_of(frame->data(), frame->data_size());
            record.play_time = props.get_real_value(mxcore::names::play_time, 0.0);
            record.duration = props.get_real_value(mxcore::names::duration, 0.0);
            record.key_frame = props.get_bool_value("key-frame", false);
            // Signals other than end-of-stream are accepted and leave no trace in the run.
            run_.frames.push_back(std::move(record));
        } else if (frame->get_signal() == mxcore::frame_signal_end_of_stream) {
            ended_.insert(out);
            // One flag serves all streams: a single end that carries the property sets it, and
            // later clean ends do not clear it.
            stream_error_ = stream_error_ || frame->get_properties().is_present(mxcore::names::stream_error);
        }
        return true;
    }
    // Wraps the signal in a frame and goes through write_frame(), so both ways of ending a stream
    // meet the same checks and bookkeeping.
    bool write_signal(const std::string& out, mxcore::frame_signal signal) override
    {
        mxbase::ptr_refcount<mxcore::frame_base> frame(new mxcore::standard_frame);
        frame->set_signal(signal);
        return write_frame(frame, out);
    }

    uint32_t read_samples(uint8_t*, uint32_t, uint32_t&, const std::string&, double&, double&) override { return 0; }
    uint32_t read_samples(uint8_t*, uint32_t, uint32_t&, const std::string&) override { return 0; }
    void write_samples(const uint8_t*, uint32_t, mxcore::frame_signal, const std::string&) override {}
    // Sample access is refused here, so the stubs above have nothing to deliver.
    bool init_sample_reader(const std::string&, double&) override { return false; }
    bool init_sample_writer(const std::string&, double) override { return false; }
    void request_time(double, const std::string&) override {}
    void properties_have_changed(const std::string&) override {}

    // Every one of the `nodes` streams has ended.
    bool ended(std::size_t nodes) const { return ended_.size() == nodes; }
    bool stream_error() const { return stream_error_; }

private:
    // FNV-1a: enough to tell two payloads apart in a comparison of runs.
    static uint64_t hash_of(const uint8_t* data, std::size_t size)
    {
        // The multiplication wraps modulo 2^64 by design; an empty payload hashes to this start
        // value.
        uint64_t h = 14695981039346656037ull;
        for (std::size_t i = 0; i < size; ++i)
            h = (h ^ data[i]) * 1099511628211ull;
        return h;
    }

    import_run& run_;
    const mxcore::plugin_db& db_;
    std::set<std::string> ended_;
    bool stream_error_ = false;
};

} // namespace

void quiet_reports()
{
    static const bool done = [] {
        mxcore::set_report_sink([](const mxcore::report_record&) {});
        return true;
    }();
    (void)done;
}

void check(bool condition, const char* what)
{
    if (condition)
        return;
    // Aborting instead of throwing means that no catch block, such as those in run_importer(), can
    // swallow a failed check.
    std::fprintf(stderr, "fuzz check failed: %s\n", what);
    std::abort();
}

void check(bool condition, const std::string& what) { check(condition, what.c_str()); }

const std::filesystem::path& folder()
{
    // Never destroyed: the exit handler removes the folder after the
    // static destructors have run.
    static const std::filesystem::path* dir = [] {
        std::string pattern = (std::filesystem::temp_directory_path() / "mxfuzz-XXXXXX").string();
        // mkdtemp replaces the X characters in place, so the buffer must be writable and holds the
        // real name afterwards.
        if (!mkdtemp(pattern.data()))
            std::abort();
        const std::filesystem::path* made = new std::filesystem::path(pattern);
        std::atexit([] {
            // The error_code overload does not throw on a failed removal; an exception leaving an
            // exit handler would end the process.
            std::error_code ec;
            std::filesystem::remove_all(folder(), ec);
        });
        return made;
    }();
    return *dir;
}

std::vector<std::string> folder_entries()
{
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(folder()))
        names.push_back(e.path().filename().string());
    return names;
}

void empty_folder()
{
    for (const auto& e : std::filesystem::directory_iterator(folder()))
        std::filesystem::remove_all(e.path());
}

const mxcore::plugin_db& media_db()
{
    static const mxcore::plugin_db& db = [] () -> const mxcore::plugin_db& {
        static mxcore::plugin_db plugins;
        mxencode_tool::register_stock_plugins(plugins);
        mxcore::ioutil::scheme_handlers handlers;
        // Each open gets a new reader with its own position, so the preflight reader does not
        // disturb one opened later.
        handlers.make_reader = [] { return mxbase::ptr_refcount<mxcore::reader>(new memory_reader); };
        mxcore::ioutil::register_scheme(input_scheme, handlers);
        return plugins;
    }();
    return db;
}

std::string serve_input(const uint8_t* data, std::size_t size, const std::string& name, bool tell_size)
{
    // Registers the scheme before anyone can open the returned URL, even when the caller brings
    // its own database.
    media_db();
    // Nothing is copied: the caller keeps the buffer alive until the importer run is over.
    current_input() = served_input{data, size, tell_size};
    return std::string(input_scheme) + ":" + name;
}

import_run run_importer(const char* db_id, const std::string& url, uint64_t max_process_calls)
{
    return run_importer(media_db(), db_id, url, max_process_calls);
}

import_run run_importer(const mxcore::plugin_db& db, const char* db_id, const std::string& url,
                        uint64_t max_process_calls)
{
    import_run run;
    auto importer = mxbase::ptr_dynamic_cast<mxcore::importer>(db.create_plugin(db_id, "fuzzed"));
    check(bool(importer), std::string("no importer ") + db_id);
    recording_proxy proxy(run, db);
    try {
        // The preflight answer is only recorded; update() is tried even when the importer did not
        // recognise the source.
        run.preflight = importer->preflight("in", mxcore::ioutil::get_reader_for_url(url, db));
        check(importer->connect_in_node("in", url), "the importer has no in node 'in'");
        importer->update();
        // Set before the properties are encoded, so an error raised while encoding them does not
        // stop the processing below.
        run.updated = true;
        // The node properties, as a host shows them.
        std::string text;
        // The text is not read afterwards; encoding is done to exercise the encoder on properties
        // derived from the input.
        for (const auto& node : importer->get_out_nodes()) {
            mxcore::property::encode(&node->get_current(), text, true);
            run.nodes[node->get_id()] = node->get_current();
        }

    } catch (const mxbase::es::error& e) {
        run.error = e.message();
    }
    const std::size_t nodes = run.updated ? importer->get_out_nodes().size() : 0;
    if (run.updated) {
        // Every stream is read, as when each out node feeds a buffer.
        for (const auto& node : importer->get_out_nodes())
            importer->connect_out_node(node->get_id(), "buffer-" + node->get_id());
        importer->set_proxy(&proxy);
        check(importer->init(), "init() refused a source that update() accepted");
        try {
            while (importer->process()) {
                // Counts only calls that returned true: with a limit of 100, the 100th passes and
                // the 101st aborts.
                ++run.process_calls;
                check(run.process_calls <= max_process_calls, "process() does not come to an end");
            }
            check(proxy.ended(nodes), "process() stopped without ending every stream");
            // An importer may report a broken stream through stream-error without raising; such a
            // run is not finished, and its error text is not set here.
            run.finished = !proxy.stream_error();
        } catch (const mxbase::es::error& e) {
            run.error = e.message();
            // A failed stream must tell its readers why it ended.
            check(proxy.ended(nodes) && proxy.stream_error(),
                  "a failed stream did not end every stream with stream-error: " + run.error);
        }
    }
    // The proxy is declared after the importer and so is destroyed first; detaching it keeps the
    // importer from holding a dangling pointer.
    importer->set_proxy(nullptr);
    return run;
}

std::vector<std::string> split_input(const uint8_t* data, std::size_t size, char separator, std::size_t max_parts)
{
    std::vector<std::string> parts;
    const char* text = reinterpret_cast<const char*>(data);
    std::size_t start = 0;
    // Written as size + 1 so that a max_parts of 0 does not wrap; 0 and 1 both give the whole
    // input as one part.
    while (parts.size() + 1 < max_parts) {
        // After a trailing separator start equals size, and the search is skipped.
        const void* found = start < size ? std::memchr(text + start, separator, size - start) : nullptr;
        if (!found)
            break;
        const std::size_t end = std::size_t(static_cast<const char*>(found) - text);
        parts.emplace_back(text + start, end - start);
        start = end + 1;
    }
    // Runs in every case, so the result is never empty. With ',' and at most 2 parts, "a,b,c"
    // gives "a" and "b,c"; "a," gives "a" and an empty part.
    parts.emplace_back(text + start, size - start);
    return parts;
}

} // namespace mxfuzz
