// What every stock converter shares: an in node "in" and an out node "out",
// the description the converter search reads, the configuration check, and
// the frame loop.
//
// A converter describes itself in update():
//   - the out node's current properties: the input with the configured
//     properties changed (output_for);
//   - its configurable properties: one entry per option that is a node
//     property, holding the configured value, else the value the output has,
//     else the option constraint's suggestion; the constraints are the
//     plugin's configuration constraints of the same names;
//   - its fixed properties: "media-type";
//   - its generated properties: those it adds when the input lacks them;
//   - the in node's requirement group "default": what the converter can read.
//
// The frame loop reads one frame per process() step. A data frame is
// converted (convert) and the results written; while the output equals the
// input the frames are passed on as they are. The end of the stream first
// writes what the converter still holds (drain), then passes the end-of-stream
// frame on with its properties, so a failure upstream ("stream-error")
// reaches the exporter. A properties-changed frame (signal 1) also drains
// what the converter holds before it is passed on; the next frame starts the
// conversion anew. A frame the converter cannot take ends the stream
// with a "stream-error" of its own and raises.
//
// Every converter also takes "format-changes" (format_changes.h): a
// schedule of output formats by play time. At the first frame that plays at
// or after a change, the converter drains what it holds, describes the new
// output on its out node and calls properties_have_changed; that frame and
// the ones after wait until the out node is connected again (the chain
// behind built for the new format). set_time moves to the schedule's format
// of the time asked for, announcing a change the same way.
#pragma once

#include "format_changes.h"

#include "mxbase/refcount.h"
#include "mxcore/constraint.h"
#include "mxcore/constraint_db.h"
#include "mxcore/frame.h"
#include "mxcore/media.h"
#include "mxcore/property.h"

#include <string>
#include <vector>

namespace mxconvert {

// One configuration key of a converter.
struct option {
    const char* key;
    mxbase::ptr_refcount<const mxcore::constraint> constraint;
    // Also a configurable property of the out node (a key such as "dither"
    // is not: no node carries it).
    bool node_property = true;
};

class stream_converter : public mxcore::media {
public:
    static constexpr const char* in_node = "in";
    static constexpr const char* out_node = "out";

    // Checks each key that has a constraint and raises es::arg naming the
    // plugin, the key and the valid values for a value it does not meet;
    // nothing is stored then.
    void configure(const mxcore::properties& cfg) override;
    void update() override;
    // Prepares the conversion of the connected input; false (reported) when
    // the input or the configuration cannot be converted.
    bool init() override;
    bool process() override;
    // Forgets the stream's state (the next frame starts anew) and asks for
    // the same time on the input.
    void set_time(double seconds) override;
    // A connection of the out node again ends the wait after a change of format.
    void connect_out_node(const std::string& out, const std::string& write_id) override;

protected:
    stream_converter(const std::string& db_id, const std::string& graph_id,
                     mxbase::ptr_refcount<const mxcore::property_fourcc> media_type, std::vector<option> options,
                     mxbase::ptr_refcount<const mxcore::constraint_db> requirements, mxcore::properties generates);

    // What the out node emits for `input` (possibly empty: nothing offered
    // yet) under the current configuration. "media-type" is set afterwards.
    virtual mxcore::properties output_for(const mxcore::properties& input) const = 0;
    // Prepares converting `input` to `output`; false with `why` when it cannot.
    virtual bool start(const mxcore::properties& input, const mxcore::properties& output, std::string& why) = 0;
    // Converts one data frame, handing the results to emit().
    virtual void convert(const mxcore::frame_base& frame) = 0;
    // Hands what the conversion still holds to emit(), at the end of the stream.
    virtual void drain() {}
    // Whether the converter changes the samples while the output keeps the
    // input's properties (a gain): then its frames are converted, not passed on.
    virtual bool changes_samples_only() const { return false; }

    // Writes a frame to the out node.
    void emit(const mxbase::ptr_refcount<mxcore::standard_frame>& frame);
    // A new frame of `size` bytes with the play time, duration and progress
    // given (a negative progress is left out).
    static mxbase::ptr_refcount<mxcore::standard_frame> make_frame(std::size_t size, double play_time,
                                                                   double duration, double progress);
    // Ends the stream with `what` as its "stream-error" and raises es::call
    // "<db id> '<graph id>': <what>".
    [[noreturn]] void fail(int line, const std::string& what);

    // The configuration with the format changes made so far: what
    // output_for() and start() read.
    const mxcore::properties& settings() const { return settings_; }

    // The db id and graph id as messages show them: "media/dsp/resample 'r1'".
    std::string name() const;
    // An int value of `props`, or `fallback` when absent or of another kind.
    static int64_t int_value(const mxcore::properties& props, const char* key, int64_t fallback);
    static std::string string_value(const mxcore::properties& props, const char* key, const std::string& fallback);

private:
    bool start_conversion(std::string& why);
    void forward(const mxcore::frame_base& frame);
    // Makes the first `applied` format changes the ones in effect; when that
    // changes the output, announces it (the out node waits for its
    // connection again).
    void apply_changes(std::size_t applied);

    mxbase::ptr_refcount<const mxcore::property_fourcc> media_type_;
    std::vector<option> options_;
    mxbase::ptr_refcount<const mxcore::constraint_db> requirements_;
    mxcore::properties generates_;
    std::vector<format_change> changes_;
    mxcore::properties settings_;

    // The run's state.
    bool started_ = false;
    bool pass_through_ = false;
    bool ended_ = false;
    mxcore::properties started_input_;
    // Format changes made, the wait for the out node's connection after
    // one, and the frame that waits with it.
    std::size_t applied_changes_ = 0;
    bool awaiting_connection_ = false;
    mxbase::ptr_refcount<const mxcore::frame_base> held_;
};

} // namespace mxconvert
