// An audio converter whose samples go through a libswresample context (made
// by the subclass in prepare()). Output frames follow the input frames; their
// play times run on from the first frame's, counted in output samples, so
// lengths stay exact whatever the context holds back, and the samples it
// still holds come out at the end of the stream.
#pragma once

#include "audio_converter.h"
#include "swr_support.h"

#include <vector>

namespace mxconvert {

class swr_converter : public audio_converter {
protected:
    using audio_converter::audio_converter;

    // Starts the output's time over at the next frame; prepare() calls it.
    void restart() { begun_ = false; }
    // Bytes of one output sample (every channel) as the context gives it.
    virtual std::size_t held_sample_bytes() const = 0;
    // `samples` output samples as the context gave them, into `dst` in the
    // output's format.
    virtual void store(const uint8_t* held, std::size_t samples, uint8_t* dst) = 0;

    // Unused: the number of samples changes, so convert() does the work.
    void transform(const uint8_t*, std::size_t, uint8_t*) override {}
    void convert(const mxcore::frame_base& frame) override;
    void drain() override;

    swr_pointer context_;

private:
    // Feeds `samples` samples (none: flush) and writes what comes out.
    void run(const uint8_t** src, std::size_t samples, double progress);
    void write(std::size_t samples, double progress);

    bool begun_ = false;
    double base_time_ = 0.0;
    uint64_t written_ = 0;
    std::vector<uint8_t> widened_;
    // Doubles, so that any kind of value the context gives is aligned.
    std::vector<double> held_;
};

} // namespace mxconvert
