/*
 * Ties the id of each stock converter to the function that builds it, in the plugin database given
 * by the caller. What is handed over are the functions themselves, not finished converters.
 */
#include "convert_plugins.h"

#include "factories.h"

namespace mxconvert {

void register_convert_plugins(mxcore::plugin_db& db)
{
    db.register_plugin(resample_id, make_resampler);
    db.register_plugin(channel_mix_id, make_channel_mixer);
    db.register_plugin(sample_format_id, make_sample_format_converter);
    db.register_plugin(pcm_convert_id, make_pcm_converter);
    db.register_plugin(pixel_format_id, make_pixel_format_converter);
    db.register_plugin(scale_id, make_scaler);
    db.register_plugin(frame_rate_id, make_frame_rate_converter);
    db.register_plugin(volume_id, make_volume);
}

} // namespace mxconvert
