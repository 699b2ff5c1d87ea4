// Progress of a run, as the library reports it to the host.
//
// The host derives from progress_callback and overrides what it shows. The
// defaults record every call, so a test can read back what was reported.
// The library calls it from one thread at a time.
#pragma once

#include "mxcore/export.h"

#include <cstdint>

namespace mxcore {

// Which information set_active marks as valid.
inline constexpr int progress_info_fraction = 4;
inline constexpr int progress_info_timestamp = 8;
inline constexpr int progress_info_constant_timestamp = 16;
inline constexpr int progress_info_realtime_ratio = 64;
inline constexpr int progress_info_multipass_enabled = 256;
inline constexpr int progress_info_multipass_pass = 512;
inline constexpr int progress_info_multipass_last = 1024;

class MXCORE_API progress_callback {
public:
    // Takes the start time (see get_start_time).
    progress_callback();
    virtual ~progress_callback() = default;

    // Marks information `info` (a bit above) valid or not.
    virtual void set_active(int info, bool on);
    // Part done, from 0 to 1.
    virtual void set_fraction(float fraction);
    // Play time reached, in seconds.
    virtual void set_timestamp(double seconds);
    virtual void set_constant_timestamp(double seconds);
    // Processing speed relative to real time.
    virtual void set_realtime_ratio(float ratio);
    virtual void set_multipass_pass(uint32_t pass);
    virtual void set_multipass_enabled(bool on);
    virtual void set_multipass_last(bool on);
    // The values set since the last call belong together; `final` is true for
    // the last update of a run.
    virtual void done_updating(bool final);
    // The UTC time of the callback's construction, in seconds since 1970.
    virtual double get_start_time() const;

    // What the defaults recorded.
    int active_info() const { return active_; }
    bool is_active(int info) const { return (active_ & info) == info; }
    float fraction() const { return fraction_; }
    double timestamp() const { return timestamp_; }
    double constant_timestamp() const { return constant_timestamp_; }
    float realtime_ratio() const { return realtime_ratio_; }
    uint32_t multipass_pass() const { return multipass_pass_; }
    bool multipass_enabled() const { return multipass_enabled_; }
    bool multipass_last() const { return multipass_last_; }
    // Number of done_updating calls, and the argument of the last one.
    uint32_t update_count() const { return update_count_; }
    bool last_update_final() const { return last_final_; }

private:
    int active_ = 0;
    float fraction_ = 0.0f;
    double timestamp_ = 0.0;
    double constant_timestamp_ = 0.0;
    float realtime_ratio_ = 0.0f;
    uint32_t multipass_pass_ = 0;
    bool multipass_enabled_ = false;
    bool multipass_last_ = false;
    uint32_t update_count_ = 0;
    bool last_final_ = false;
    double start_time_ = 0.0;
};

} // namespace mxcore
