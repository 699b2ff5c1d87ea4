#include "constant_rate.h"

#include <algorithm>
#include <cmath>

namespace mxmedia {

namespace {

// How far, in slots, a picture may miss its slot before it is dropped or the
// one before it repeated: a little over one, so that stamps rounded to the
// container's tick do not change the count.
constexpr double slack = 1.1;
// A repeat of the picture before fills the gap up to this close to the slot.
constexpr double repeat_margin = 0.6;

} // namespace

constant_rate::placement constant_rate::place(double time, double duration)
{
    if (!started_) {
        start_ = time;
        started_ = true;
    }
    double length = duration > 0.0 ? duration * rate_ : 1.0;
    double early = (time - start_) * rate_ - double(next_);
    // A picture that starts before its slot but reaches into it is clipped.
    if (early < 0.0 && early + length > 0.0) {
        length += early;
        early = 0.0;
    }
    const double reach = early + length;
    placement p;
    p.current = 1;
    if (reach < -slack) {
        p.current = 0;
    } else if (reach > slack) {
        p.current = std::llround(reach);
        if (early > slack)
            p.previous = std::min(p.current, int64_t(std::llround(early - repeat_margin)));
    }
    p.current -= p.previous;
    next_ += p.previous + p.current;
    return p;
}

} // namespace mxmedia
