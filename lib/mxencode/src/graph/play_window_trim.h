// What a plugin reading an in node through a play window is handed. The
// proxy's step seeks to the window's start and loops; this cuts the frames
// the plugin reads to the window, so that the plugin gets exactly its span:
//   - PCM audio (an 'audi' stream with "sample-rate", "channel-count" and
//     "bit-depth" and no "codec") is cut to the sample: the part of a frame
//     before the start time, after the stop time or past the length is left
//     out, and the frame's "play-time" and "duration" describe what is left;
//   - any other frame is kept when its play time lies in the window (a
//     picture belongs to the window by its time), left out otherwise; a coded
//     stream (frames with "key-frame") can begin only at a key frame, so a
//     window whose first packet is not one ends the stream with a
//     "stream-error" saying so, rather than handing on packets nothing can
//     decode.
// Past the stop time (without looping), or once the length is reached, the
// plugin is handed the end of the stream, so that an exporter completes its
// output; every read after that gives the end of the stream again.
// Across a loop the play times go on from the end of the last frame handed,
// so that a plugin placing frames by time sees one continuous stream.
#pragma once

#include "mxencode/media_proxy.h"

#include <cstdint>
#include <map>
#include <string>

namespace mxencode {

class play_window_trim {
public:
    enum class outcome {
        hand,  // give `frame` (possibly a new, cut frame) to the plugin
        skip,  // nothing of the frame is in the window: read the next one
        end,   // the window is over: give the plugin the end of the stream
    };

    // Decides about the data frame `frame` read from a node whose stream is
    // `stream` (its connection properties); may replace `frame` by a cut copy.
    outcome apply(mxbase::ptr_refcount<mxcore::frame_base>& frame, const play_window& window,
                  const mxcore::properties& stream);
    // The stream starts again at the window's start (a loop's seek).
    void note_loop() { loop_pending_ = true; }
    // A loop's seek has given nothing yet: a second end of the stream means
    // the window holds nothing to repeat.
    bool loop_pending() const { return loop_pending_; }
    bool handed_any() const { return handed_any_; }
    // The seek to the window's start has been asked for: frames before the
    // start that follow it are left out, not sought past again.
    void note_start_sought() { start_sought_ = true; }
    bool start_sought() const { return start_sought_; }
    // The window is over: the plugin's reads give the end of the stream.
    void end() { ended_ = true; }
    bool ended() const { return ended_; }
    // The plugin has read the end of the stream the window gave it.
    void mark_end_handed() { end_handed_ = true; }
    bool end_handed() const { return end_handed_; }

    // An end-of-stream frame for the plugin.
    static mxbase::ptr_refcount<mxcore::frame_base> end_of_stream();
    // The end of the stream once the window is over: with the "stream-error"
    // of a coded stream the window could not begin.
    mxbase::ptr_refcount<mxcore::frame_base> end_of_window() const;
    // The end of the stream `eos` as the plugin gets it: when the stream
    // ended before anything of a window with a start time was handed, an
    // end of the stream whose "stream-error" says so.
    mxbase::ptr_refcount<mxcore::frame_base> end_as_read(const mxbase::ptr_refcount<mxcore::frame_base>& eos,
                                                         const play_window& window) const;

private:
    bool ended_ = false;
    bool end_handed_ = false;
    bool loop_pending_ = false;
    bool start_sought_ = false;
    bool handed_any_ = false;
    // Added to the play times of the frames handed: the loops so far.
    double offset_ = 0.0;
    // The play time (with the offset) where the last frame handed ends, and
    // where the first one began.
    double last_end_ = 0.0;
    double first_time_ = 0.0;
    // The play time of the first sample handed, as the stream gave it.
    double first_raw_ = 0.0;
    // Audio samples handed so far, for the length.
    int64_t samples_ = 0;
    // Why the window's stream could not begin; empty when it could.
    std::string refusal_;
};

} // namespace mxencode

namespace mxencode {

// The trims of a proxy's in nodes, by node name.
class play_window_trims {
public:
    std::map<std::string, play_window_trim> nodes;
};

} // namespace mxencode
