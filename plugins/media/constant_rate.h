// Pictures of any times onto the slots of a constant frame rate: a picture
// is written as many times as the slots its time span covers, so a picture
// that falls between two slots is dropped and one that spans several is
// repeated, and the output keeps the input's time. A picture that starts
// more than a slot after the last one written first repeats that one.
#pragma once

#include <cstdint>

namespace mxmedia {

class constant_rate {
public:
    // `rate` in pictures per second (> 0).
    explicit constant_rate(double rate) : rate_(rate) {}

    struct placement {
        int64_t previous = 0;  // copies of the picture before, written first
        int64_t current = 0;   // copies of this picture
    };
    // Where the picture at `time` lasting `duration` seconds goes (a duration
    // of 0 or less stands for one slot). Times count from the first picture's.
    placement place(double time, double duration);
    // Slots written so far.
    int64_t written() const { return next_; }

private:
    double rate_;
    bool started_ = false;
    double start_ = 0.0;
    int64_t next_ = 0;
};

} // namespace mxmedia
