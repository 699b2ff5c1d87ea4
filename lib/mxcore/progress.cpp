/*
 * Stores the progress state that setters pass in, counts finished updates and remembers when the
 * object was made.
 */
#include "mxcore/progress.h"

#include "mxbase/time.h"

namespace mxcore {

progress_callback::progress_callback()
    : start_time_(mxbase::timestamp_seconds(mxbase::timestamp_with_utc(0, 0)))
{
}

// info is a bit mask and may name several bits at once; the others keep their state. With active_
// at 5, switching 1 off leaves 4.
void progress_callback::set_active(int info, bool on)
{
    if (on)
        active_ |= info;
    else
        active_ &= ~info;
}

void progress_callback::set_fraction(float fraction) { fraction_ = fraction; }
void progress_callback::set_timestamp(double seconds) { timestamp_ = seconds; }
void progress_callback::set_constant_timestamp(double seconds) { constant_timestamp_ = seconds; }
void progress_callback::set_realtime_ratio(float ratio) { realtime_ratio_ = ratio; }
void progress_callback::set_multipass_pass(uint32_t pass) { multipass_pass_ = pass; }
void progress_callback::set_multipass_enabled(bool on) { multipass_enabled_ = on; }
void progress_callback::set_multipass_last(bool on) { multipass_last_ = on; }

void progress_callback::done_updating(bool final)
{
    // Counts every update, final or not, while last_final_ describes only the latest one.
    ++update_count_;
    last_final_ = final;
}

double progress_callback::get_start_time() const { return start_time_; }

} // namespace mxcore
