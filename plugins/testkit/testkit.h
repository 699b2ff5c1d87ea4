// The test plugin kit: a small configurable family of media plugins for
// building graphs in tests and the demo without a real codec.
//
// register_test_plugins(db) registers every plugin below under its id. Each
// plugin's info "db.id" is its id. Configuration values are used as the very
// objects given (shared, never copied), so a test can compare them by identity.
//
// "media/importer/testsrc" (interface.type "importer")
//   A source. In node "in" (takes any reader; connected with the URL as read id).
//   Out nodes from the configuration:
//     "outs"               string, comma-separated out-node names, in order
//                          (default "video,audio"); names contain no '.'.
//     "out.<name>.<prop>"  any value: property <prop> of out node <name>'s
//                          current properties (ignored for a name not in "outs").
//   A node named "video" starts with media-type 'vide' (video_type()), width 320,
//   height 240, pixel-format "yuv420p", frame-rate 25.0; a node named "audio"
//   with media-type 'audi' (audio_type()), channel-count 2, bit-depth 16,
//   sample-rate 48000. Other names start empty. "out.*" entries override.
//   preflight(in, reader) accepts a source whose content starts with "TESTSRC",
//   unless the bool "preflight" is configured, which is then the answer.
//   process() writes one frame to every out node per call: "frame-count" (int,
//   default 3) frames of "frame-size" (int, default 16) bytes, "duration"
//   "frame-duration" (real, default 0.04) and "play-time" n * duration; then an
//   end-of-stream signal on every out node, and gives false.
//
// "media/dsp/pass" (interface.type "filter")
//   In node "in" (takes anything), out node "out" whose current properties are
//   the in node's connection properties, or its evaluation before it is
//   connected. process() forwards one frame; at the end of the stream it writes
//   the end-of-stream signal and gives false.
//
// "media/dsp/convert" (interface.type "converter")
//   As "media/dsp/pass", but a configuration key named like one of the
//   properties "width", "height", "pixel-format", "frame-rate", "sample-rate",
//   "channel-count", "bit-depth" sets that property of the output to the
//   configured value. These are its configuration constraints and the keys of
//   its out node's configurable properties; the configured ones are also its
//   changes properties.
//
// "media/exporter/sink" (interface.type "exporter")
//   A sink. In node "in", no out node. Every configuration key except "url"
//   becomes a requirement constraint_equal(value) on the property of that name,
//   in requirement group "default"; a key "alt.<group>.<prop>" puts the
//   requirement on <prop> into group <group> instead (each group is one
//   alternative). Without such keys the sink takes anything. A group whose
//   requirements did not change keeps its object. process() reads frames up to
//   the end of the stream and counts the data frames (frames_received()),
//   keeping their "play-time" values in order (play_times_received()).
//
// "media/test/tee" (interface.type "filter")
//   As "media/dsp/pass" with a second out node "out2": both out nodes carry
//   the input, and process() writes each frame it reads to both.
//
// "media/test/faulty" (interface.type "filter")
//   A pass-through (as "media/dsp/pass") for failure tests:
//     "throw-from"         string "configure" or "update": that call raises
//                          es::call "test plugin told to throw from <call>"
//                          (configure raises before it stores anything);
//     "refuse-connect"     bool: connect_in_node gives false;
//     "refuse-evaluation"  bool: evaluate_in_node records the offer and refuses
//                          it with one empty set;
//     "block"              bool: process() does not return until
//                          set_blocked_steps_released(true) (a stuck step),
//                          then passes a frame on.
// "media/test/refusing": the same plugin with "refuse-connect" on by default.
//
// "media/test/mix" (interface.type "filter")
//   In nodes "a" and "b" (take anything), out node "out" whose current
//   properties are those of "a". process() reads one frame from each in node
//   whose stream has not ended, counts the data frames of each
//   (frames_received(in node)) and forwards those of "a"; once both streams
//   ended it writes the end-of-stream signal and gives false.
//
// "media/test/not-media"
//   Described like any plugin, but its instances are not media plugins.
//
// "media/test/changing-source" (interface.type "importer")
//   No in node; out node "audio" (stereo, 16 bits) at "rate" (int, default
//   48000) samples per second. process() writes one frame of 16 bytes per call
//   ("play-time" n * 0.04, "duration" 0.04), "frame-count" (int, default 3) in
//   all, then the end-of-stream signal, and gives false. Once "change-after"
//   (int, default 1) frames are written, one step instead changes the node's
//   sample-rate to "new-rate" (int, default 44100) and tells its proxy that the
//   node's properties changed (properties_have_changed), writing nothing.
//
// "media/test/time-requester" (interface.type "exporter")
//   As "media/exporter/sink" without requirements, but once it has received
//   "request-after" (int, default 1) data frames, one step instead asks its
//   proxy for time "request-time" (real, default 0.0) on the buffer of its in
//   node, or on "request-buffer" (string) when configured.
//
// The "media/test/" ids are outside "media/dsp/", so the converter search
// never picks them.
#pragma once

#include "mxcore/media.h"
#include "mxcore/plugin_db.h"
#include "mxcore/property.h"

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

namespace mxtestkit {

inline constexpr const char* testsrc_id = "media/importer/testsrc";
inline constexpr const char* pass_id = "media/dsp/pass";
inline constexpr const char* convert_id = "media/dsp/convert";
inline constexpr const char* sink_id = "media/exporter/sink";
inline constexpr const char* faulty_id = "media/test/faulty";
inline constexpr const char* refusing_id = "media/test/refusing";
inline constexpr const char* not_media_id = "media/test/not-media";
inline constexpr const char* tee_id = "media/test/tee";
inline constexpr const char* mix_id = "media/test/mix";
inline constexpr const char* changing_source_id = "media/test/changing-source";
inline constexpr const char* time_requester_id = "media/test/time-requester";

// Registers every plugin of the kit (rank 0).
void register_test_plugins(mxcore::plugin_db& db);

// The process-wide media-type values the kit's nodes use ('vide', 'audi').
const mxbase::ptr_refcount<const mxcore::property_fourcc>& video_type();
const mxbase::ptr_refcount<const mxcore::property_fourcc>& audio_type();

class testsrc_plugin : public mxcore::importer {
public:
    testsrc_plugin(const std::string& db_id, const std::string& graph_id);
    void update() override;
    bool process() override;
    bool preflight(const std::string& in_node, const mxbase::ptr_refcount<mxcore::reader>& r) override;

private:
    int64_t frames_written_ = 0;
    bool ended_ = false;
};

// One in node "in", one out node "out"; the output is the input.
class pass_plugin : public mxcore::media {
public:
    pass_plugin(const std::string& db_id, const std::string& graph_id);
    void update() override;
    bool process() override;
};

class convert_plugin : public pass_plugin {
public:
    convert_plugin(const std::string& db_id, const std::string& graph_id);
    void update() override;
};

class sink_plugin : public mxcore::media {
public:
    sink_plugin(const std::string& db_id, const std::string& graph_id);
    void update() override;
    bool process() override;
    int64_t frames_received() const { return frames_received_.load(); }
    std::vector<double> play_times_received() const;

private:
    std::atomic<int64_t> frames_received_{0};
    mutable std::mutex play_times_mutex_;
    std::vector<double> play_times_;
};

// One in node "in", out nodes "out" and "out2", each carrying the input.
// A pass-through with a second out node, "out2", given every frame too.
class tee_plugin : public pass_plugin {
public:
    tee_plugin(const std::string& db_id, const std::string& graph_id);
};

// Lets the steps of "block" plugins return (true), or holds them (false, the
// start), for the whole process.
void set_blocked_steps_released(bool released);

class faulty_plugin : public pass_plugin {
public:
    faulty_plugin(const std::string& db_id, const std::string& graph_id, bool refuse_connect_by_default);
    bool process() override;
    void configure(const mxcore::properties& cfg) override;
    void update() override;
    std::vector<mxcore::properties> evaluate_in_node(const std::string& in, const mxcore::properties& offered,
                                                     unsigned flags) override;
    bool connect_in_node(const std::string& in, const std::string& read_id) override;

private:
    bool refuse_connect_by_default_;
};

class mix_plugin : public mxcore::media {
public:
    mix_plugin(const std::string& db_id, const std::string& graph_id);
    void update() override;
    bool process() override;
    int64_t frames_received(const std::string& in_node) const;

private:
    bool ended_a_ = false;
    bool ended_b_ = false;
    std::atomic<int64_t> received_a_{0};
    std::atomic<int64_t> received_b_{0};
};

class changing_source_plugin : public mxcore::importer {
public:
    changing_source_plugin(const std::string& db_id, const std::string& graph_id);
    void update() override;
    bool process() override;
    bool preflight(const std::string&, const mxbase::ptr_refcount<mxcore::reader>&) override { return true; }

private:
    int64_t frames_written_ = 0;
    bool changed_ = false;
};

class time_requester_plugin : public sink_plugin {
public:
    time_requester_plugin(const std::string& db_id, const std::string& graph_id);
    void update() override;
    bool process() override;

private:
    bool requested_ = false;
};

class not_media_plugin : public mxcore::plugin {
public:
    not_media_plugin(const std::string& db_id, const std::string& graph_id);
};

} // namespace mxtestkit
