// Hand-off through a graph_buffer: one writer thread and 1, 2 or 4 reader
// threads move 1,000,000 frames of 4 KiB; every reader takes every frame.
//
// pool:  the writer cycles through 256 ready-made frames, so the figure is the
//        buffer's own cost (lock, queue, wake-ups, reference counts).
// alloc: the writer makes a new 4 KiB frame (zeroed bytes, two properties) for
//        every write, as an importer would; the last reader's release frees it.
//
// A buffer has no bound of its own; like a run controller, the writer holds
// back while more than 1024 frames are held (looked at every 64 frames), so
// memory stays bounded. The time runs from the first write until every reader
// has taken the end of stream.
#include "mxcore/frame.h"
#include "mxencode/graph_buffer.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr int64_t frame_total = 1000000;
constexpr std::size_t frame_bytes = 4096;
constexpr std::size_t pool_size = 256;
constexpr uint32_t frames_in_flight = 1024;

using frame_ptr = mxencode::graph_buffer::frame_ptr;

void stamp(mxcore::standard_frame& frame, const mxbase::ptr_refcount<const mxcore::property>& time,
           const mxbase::ptr_refcount<const mxcore::property>& length)
{
    frame.set_property("play-time", time);
    frame.set_property("duration", length);
}

void move_frames(benchmark::State& state)
{
    const int reader_count = static_cast<int>(state.range(0));
    const bool allocate = state.range(1) != 0;
    const mxbase::ptr_refcount<const mxcore::property> time(new mxcore::property_real(0.0));
    const mxbase::ptr_refcount<const mxcore::property> length(new mxcore::property_real(0.02));

    std::vector<frame_ptr> pool;
    for (std::size_t i = 0; i < pool_size; ++i) {
        auto frame = mxbase::make_ref<mxcore::standard_frame>(frame_bytes);
        stamp(*frame, time, length);
        pool.push_back(frame);
    }

    int64_t frames_lost = 0;
    double seconds = 0.0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        mxbase::ptr_refcount<mxencode::graph_buffer> buffer(new mxencode::graph_buffer("bench"));
        buffer->set_writer("writer");
        buffer->set_running(true);
        std::vector<std::string> ids;
        for (int r = 0; r < reader_count; ++r) {
            ids.push_back("reader" + std::to_string(r));
            buffer->add_reader(ids.back());
        }
        std::vector<int64_t> received(reader_count, 0);

        std::vector<std::thread> readers;
        for (int r = 0; r < reader_count; ++r) {
            readers.emplace_back([&, r] {
                int64_t count = 0;
                for (;;) {
                    frame_ptr frame = buffer->read_frame(ids[r], false);
                    if (!frame || !frame->is_data())
                        break;
                    ++count;
                }
                received[r] = count;
            });
        }
        std::thread writer([&] {
            const std::string id = "writer";
            for (int64_t i = 0; i < frame_total; ++i) {
                if (i % 64 == 0) {
                    while (buffer->get_frame_count() > frames_in_flight)
                        std::this_thread::yield();
                }
                if (allocate) {
                    auto frame = mxbase::make_ref<mxcore::standard_frame>(frame_bytes);
                    stamp(*frame, time, length);
                    buffer->write_frame(id, frame);
                } else {
                    buffer->write_frame(id, pool[static_cast<std::size_t>(i) % pool_size]);
                }
            }
            buffer->write_signal(mxcore::frame_signal_end_of_stream);
        });
        writer.join();
        for (auto& t : readers)
            t.join();
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        for (int64_t count : received)
            frames_lost += frame_total - count;
    }
    if (frames_lost != 0)
        state.SkipWithError("a reader missed frames");

    state.SetItemsProcessed(state.iterations() * frame_total);
    state.counters["ns_per_frame"] =
        seconds * 1e9 / (static_cast<double>(frame_total) * static_cast<double>(state.iterations()));
}

BENCHMARK(move_frames)
    ->ArgNames({"readers", "alloc"})
    ->ArgsProduct({{1, 2, 4}, {0, 1}})
    ->Iterations(3)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
