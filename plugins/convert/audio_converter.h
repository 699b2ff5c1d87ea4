// The part the audio converters share: the PCM layouts of the input and the
// output, the requirement group on audio input, and a frame loop that turns
// each input frame into one output frame of the same samples.
//
// The converters read and write whole frames through the media proxy rather
// than through its sample reader and writer: a frame in gives a frame out
// with the same play time, and the end-of-stream frame is passed on with its
// properties (the sample reader takes it without showing them, so a failure
// upstream would reach the exporter as a clean end).
#pragma once

#include "pcm.h"
#include "stream_converter.h"

#include <cstdint>
#include <vector>

namespace mxconvert {

// The requirements on audio input: media type 'audi', "sample-rate" within
// [min_rate, max_rate], "channel-count" within [1, max_channels] and
// "bit-depth" 8, 16, 24 or 32.
mxbase::ptr_refcount<const mxcore::constraint_db> audio_requirements(int64_t min_rate, int64_t max_rate,
                                                                    int64_t max_channels);

class audio_converter : public stream_converter {
protected:
    audio_converter(const std::string& db_id, const std::string& graph_id, std::vector<option> options,
                    mxbase::ptr_refcount<const mxcore::constraint_db> requirements, mxcore::properties generates);

    // Reads both layouts, then prepare().
    bool start(const mxcore::properties& input, const mxcore::properties& output, std::string& why) override;
    // Readies the conversion of in_ to out_.
    virtual bool prepare(std::string& why) = 0;
    // One frame of whole samples in, one frame of as many samples out, with
    // the input's play time and progress.
    void convert(const mxcore::frame_base& frame) override;
    // Converts `samples` samples (of every channel) from in_ to out_.
    virtual void transform(const uint8_t* src, std::size_t samples, uint8_t* dst) = 0;

    // The number of whole samples in `frame`; fails the stream when its size
    // is not a multiple of the input's block.
    std::size_t samples_in(const mxcore::frame_base& frame);
    // The play time of `frame`, or where the previous one ended when it has none.
    double play_time_of(const mxcore::frame_base& frame) const;
    static double progress_of(const mxcore::frame_base& frame);

    pcm_layout in_;
    pcm_layout out_;
    // The end of the last frame written, in seconds.
    double next_time_ = 0.0;
    // Reused between frames.
    std::vector<double> work_;
};

} // namespace mxconvert
