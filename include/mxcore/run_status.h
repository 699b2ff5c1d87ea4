// What a plugin may tell a host about its run, beside its frames. Both are
// optional interfaces: a plugin that has such a state derives from one, and a
// host finds it with dynamic_cast on the plugin, without knowing its class.
// Their values may be read from any thread while the run goes on.
#pragma once

#include "mxcore/export.h"

#include <cstdint>

namespace mxcore {

// A plugin that reads a source of known length: how far it has come.
class MXCORE_API progress_source {
public:
    virtual ~progress_source();
    // The part of the source read so far, 0 to 1.
    virtual double progress() const = 0;
};

// A plugin that takes in a stream: data frames, their bytes and the play time
// reached so far.
class MXCORE_API stream_counts {
public:
    virtual ~stream_counts();
    virtual int64_t frames_received() const = 0;
    // The data frames by kind, pictures and audio frames; -1 from a plugin
    // that does not tell them apart.
    virtual int64_t pictures_received() const { return -1; }
    virtual int64_t audio_frames_received() const { return -1; }
    virtual int64_t bytes_received() const = 0;
    // The end of the last data frame: its "play-time" plus its "duration".
    virtual double media_seconds() const = 0;
    // True once the end-of-stream signal arrived.
    virtual bool stream_ended() const = 0;
};

} // namespace mxcore
