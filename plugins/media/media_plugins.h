// The stock media plugins: native WAV and Y4M importers and exporters, the
// test-signal source, a null exporter and the concatenating filter.
//
// register_media_plugins(db) registers every one of them, and the "test" URL
// scheme (ioutil) whose reader is empty, so that "test:" URLs can be opened
// and preflighted like files.
//
// Importers (interface.type "importer"): in node "in", connected with the URL
// as read id; the configuration "url" names the source when the node is not
// connected. update() reads the source's header, so a missing or malformed
// source raises there (es::arg, message naming the file and the fault).
//   "media/importer/wav"     rank 10. Out node "audio": media-type 'audi',
//                            sample-rate, channel-count, bit-depth (ints:
//                            8 .. 32 for ints, 32 or 64 for floats),
//                            sample-format ("int" or "float"), channel-mask
//                            (int, when the file gives it). Frames of 4096
//                            sample frames (fewer for very wide layouts), the
//                            payload exactly as stored in the file.
//   "media/importer/y4m"     rank 10. Out node "video": media-type 'vide',
//                            width, height (ints), pixel-format (a planar
//                            layout of planar_layout.h: "yuv420p", "yuv422p",
//                            "yuv444p", "gray", "yuv411p", "yuv420p10",
//                            "yuv422p10", "yuv444p10", "gray10"), frame-rate
//                            (real), frame-rate-num, frame-rate-den (ints),
//                            and when the stream gives them aspect (real),
//                            aspect-num, aspect-den, interlace, chroma-siting,
//                            color-range (XCOLORRANGE). One frame per
//                            picture, planes in order Y, U, V.
//   "media/importer/signal"  rank 10. test:tone (out node "audio", as the
//                            WAV importer, 16-bit by default) and test:bars
//                            (out node "video", yuv420p), see test_signal.h.
// Every data frame carries "play-time" and "duration" (real seconds) and
// "progress" (real, 0 to 1: the part of the source read so far); the importer
// also tells it through mxcore::progress_source::progress(). A truncated or unreadable
// source is reported, ends the stream with an end-of-stream frame carrying
// "stream-error" (the message), and raises, so the run fails.
// set_time(t) moves an importer to the sample frame (WAV, tone) or picture
// (Y4M, bars) that plays at t; the frames after it carry the play times of
// the new position, and a time past the end gives the end of the stream. A
// negative time is refused (es::arg "<what>: '<url>': cannot seek to <t> s:
// the time is before the start", the position kept). Over a source that
// cannot seek (a pipe) a move forward reads on; a move back ends the stream
// with "stream-error" and raises es::call ("... cannot seek back to <t> s:
// the source cannot seek (a pipe)"). A test signal that changes format
// (test_signal.h) describes the new format on its out node, calls
// properties_have_changed, and writes nothing more until the out node is
// connected again.
//
// Exporters (interface.type "exporter"): in node "in".
//   "media/exporter/wav"   configuration "url" (required, a path or file:
//                          URL), and optionally "sample-rate", "channel-count",
//                          "bit-depth", "sample-format": each configured one
//                          is required exactly of the input.
//   "media/exporter/y4m"   configuration "url" (required), optional "width",
//                          "height", "pixel-format", required exactly. Writes
//                          XCOLORRANGE when the input has a "color-range".
//   "media/exporter/null"  takes anything; counts frames and bytes
//                          (exporter_counts, a mxcore::stream_counts) and
//                          discards them.
//
// Filter (interface.type "filter"), for joining inputs one after the other:
//   "media/filter/concat"  configuration "input-count" (int, 1 .. 1024,
//                          default 2): in nodes "in0", "in1", ... (one per
//                          input, in playing order), out node "out". "in0"
//                          takes any raw stream (groups "audio": 'audi' with
//                          "bit-depth" and "sample-format"; "video": 'vide'
//                          with "pixel-format"; "subtitle": 'subt'); once it
//                          is connected every other in node requires its
//                          format (concat_requirements), so that the search
//                          converts the later inputs to the first one's, and
//                          "out" is "in0"'s input. Reads each input to its
//                          end in turn; the frames of an input are moved in
//                          time so that its first one starts where the
//                          inputs before it ended. "progress" is the part of
//                          all the inputs played so far (also through
//                          mxcore::progress_source). An input ending with
//                          "stream-error" ends the output with it.
// Once a run has opened its output, a file exporter requires the format it
// started with (the configured keys' values of the input), so that a chain
// built again during the run delivers what keeps the file valid.
// The file exporters write into a temporary file beside the target and
// rename it into place when the end-of-stream signal arrives; a run that
// fails or stops before (the plugin destroyed first) leaves no output file.
// An end-of-stream frame carrying "stream-error" counts as a failure.
// A "url" of a scheme with an ioutil writer (a host's standard output, a
// pipe) is written as a stream, in order and never rewritten: the WAV
// exporter's RIFF and data sizes are then 0xFFFFFFFF ("up to the end"), and
// the WAV importer reads such a data chunk up to the end of its source.
#pragma once

#include "mxcore/constraint_db.h"
#include "mxcore/frame.h"
#include "mxcore/node.h"
#include "mxcore/plugin_db.h"
#include "mxcore/run_status.h"

#include <atomic>

#include <cstdint>
#include <string>

namespace mxmedia {

inline constexpr const char* wav_importer_id = "media/importer/wav";
inline constexpr const char* y4m_importer_id = "media/importer/y4m";
inline constexpr const char* signal_importer_id = "media/importer/signal";
inline constexpr const char* wav_exporter_id = "media/exporter/wav";
inline constexpr const char* y4m_exporter_id = "media/exporter/y4m";
inline constexpr const char* null_exporter_id = "media/exporter/null";
inline constexpr const char* concat_filter_id = "media/filter/concat";

// The concatenating filter's configuration key, its bound and its nodes.
inline constexpr const char* concat_input_count = "input-count";
inline constexpr int64_t concat_max_inputs = 1024;
inline constexpr const char* concat_out_node = "out";
// "in0", "in1", ...: the in node of input `index`.
std::string concat_in_node(int64_t index);
// The requirement groups of the first in node: any raw audio or video
// stream, or any subtitle stream.
mxcore::in_media_node::group_map concat_open_requirements();
// What the later in nodes require of a stream, given the first one's
// properties: the same media type and, of audio, sample rate, channel count,
// bit depth and sample format; of video, width, height, pixel format and
// frame rate; of subtitles, the codec (each as far as `first` has it).
mxbase::ptr_refcount<const mxcore::constraint_db> concat_requirements(const mxcore::properties& first);

// Rank of the native importers: above a general container importer's 0.
inline constexpr int32_t native_importer_rank = 10;

// Registers every plugin above (exporters at rank 0) and the "test" scheme.
void register_media_plugins(mxcore::plugin_db& db);

// What an exporter has taken in so far. Every stock exporter is one, and
// so a mxcore::stream_counts; the counts may be read from any thread while
// the run goes on.
class exporter_counts : public mxcore::stream_counts {
public:
    int64_t frames_received() const override { return frames_.load(std::memory_order_relaxed); }
    int64_t pictures_received() const override { return pictures_.load(std::memory_order_relaxed); }
    int64_t audio_frames_received() const override { return audio_frames_.load(std::memory_order_relaxed); }
    int64_t bytes_received() const override { return bytes_.load(std::memory_order_relaxed); }
    double media_seconds() const override { return media_seconds_.load(std::memory_order_relaxed); }
    bool stream_ended() const override { return ended_.load(); }

protected:
    void reset_counts();
    // Counts a data frame of the stream `stream` describes (its "media-type"
    // tells a picture from an audio frame).
    void count_frame(const mxcore::frame_base& frame, const mxcore::properties& stream);
    void mark_stream_ended() { ended_ = true; }

private:
    std::atomic<int64_t> frames_{0};
    std::atomic<int64_t> pictures_{0};
    std::atomic<int64_t> audio_frames_{0};
    std::atomic<int64_t> bytes_{0};
    std::atomic<double> media_seconds_{0.0};
    std::atomic<bool> ended_{false};
};

} // namespace mxmedia
