// The encoders this libavcodec may have, and what each one is to the graph.
#pragma once

#include "mxbase/refcount.h"
#include "mxcore/plugin.h"

#include <string>
#include <vector>

namespace mxav {

// Configuration keys of the encoders.
inline constexpr const char* bit_rate_key = "bit-rate";
inline constexpr const char* quality_key = "quality";
inline constexpr const char* preset_key = "preset";

// The plugin id of an encoder: "media/dsp/encoder/" + its name.
inline constexpr const char* encoder_id_prefix = "media/dsp/encoder/";

struct encoder_entry {
    // The plugin's name ("flac", "h264") and the libavcodec encoder's ("libx264").
    const char* name;
    const char* encoder;
    bool lossless;
    // Whether "bit-rate" is a configuration key, and its default (0: the encoder's).
    bool bit_rate;
    int64_t default_bit_rate;
    // The encoder option "quality" sets ("global_quality" for the context's
    // own), null for none, and the range of "quality".
    const char* quality_option;
    int64_t quality_min;
    int64_t quality_max;
    // The encoder option "preset" sets, null for none, and its values (the
    // first is the encoder's default).
    const char* preset_option;
    std::vector<std::string> presets;
    // Quality change of a lossy encoder, and coded bytes per raw byte.
    float lossy_quality;
    float data_mass;
};

const std::vector<encoder_entry>& encoder_table();

mxbase::ptr_refcount<mxcore::plugin> make_av_encoder(const std::string& db_id, const std::string& graph_id,
                                                     const encoder_entry& entry);

} // namespace mxav
