/*
 * Gives the short text for a plugin id and the codec names of the encoders for one medium. Plugins
 * other than encoders have their text in a fixed table; encoders are recognized by their id prefix
 * and worded from the database's info, so a new one needs no row here.
 */
#include "plugin_catalog.h"

#include <algorithm>
#include <cstring>

namespace mxencode_tool {

namespace {

// Ends with the slash, so that what follows it in an id is the codec name alone.
constexpr const char* encoder_prefix = "media/dsp/encoder/";
// The info value the encoders name their media with: "audio" or "video".
constexpr const char* encoder_media_key = "encoder.media";

struct described {
    const char* id;
    const char* text;
};

// Ids are matched whole. A plugin that has no row and is not an encoder gets an empty description.
const described descriptions[] = {
    {"media/importer/signal", "test signals: test:tone (audio) and test:bars (video)"},
    {"media/importer/wav", "reads WAV files (PCM audio)"},
    {"media/importer/y4m", "reads Y4M files (raw video)"},
    {"media/importer/av", "reads containers and coded streams (mkv, mp4, ogg, flac, ...)"},
    {"media/importer/template/any", "stands for the importer chosen when the graph is optimized"},
    {"media/dsp/channel-mix", "mixes audio to another channel count"},
    {"media/dsp/frame-rate", "repeats or drops pictures for a constant frame rate"},
    {"media/dsp/pcm-convert", "converts audio's rate, channels and samples in one step"},
    {"media/dsp/pixel-format", "converts pictures to another pixel format"},
    {"media/dsp/resample", "converts audio to another sample rate"},
    {"media/dsp/sample-format", "converts audio samples to another bit depth or format"},
    {"media/dsp/scale", "scales pictures to another size"},
    {"media/dsp/volume", "changes the volume of audio"},
    {"media/filter/concat", "joins its inputs one after the other into one stream"},
    {"media/dsp/decoder/av", "decodes coded audio and video to raw media"},
    {"media/exporter/av", "writes containers (mkv, mp4, webm, ogg, flac, mp3, ...)"},
    {"media/exporter/null", "discards what it takes, counting it"},
    {"media/exporter/wav", "writes WAV files"},
    {"media/exporter/y4m", "writes Y4M files"},
};

} // namespace

std::string plugin_description(const mxcore::plugin_db& db, const std::string& db_id)
{
    for (const described& d : descriptions)
        if (db_id == d.id)
            return d.text;
    if (db_id.compare(0, std::strlen(encoder_prefix), encoder_prefix) == 0) {
        // "media/dsp/encoder/flac" with the info value "audio" reads "encodes audio to flac";
        // without info or value it reads "encodes media to flac".
        const auto info = db.describe_plugin(db_id);
        const std::string media = info ? info->get(encoder_media_key) : std::string();
        return "encodes " + (media.empty() ? std::string("media") : media) + " to " +
               db_id.substr(std::strlen(encoder_prefix));
    }
    return std::string();
}

std::vector<std::string> encoder_names(const mxcore::plugin_db& db, const std::string& media)
{
    std::vector<std::string> names;
    for (const std::string& id : db.find_plugins(std::string(encoder_prefix) + ".*")) {
        const auto info = db.describe_plugin(id);
        // An encoder that cannot be described is left out, since its medium is unknown.
        if (info && info->get(encoder_media_key) == media)
            names.push_back(id.substr(std::strlen(encoder_prefix)));
    }
    // Makes the order independent of how the database lists its plugins.
    std::sort(names.begin(), names.end());
    return names;
}

} // namespace mxencode_tool
