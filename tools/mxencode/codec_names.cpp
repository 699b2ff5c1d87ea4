/*
 * Lets a codec name pass when it is unset, is "copy", names an encoder the database has for that
 * media, or matches a stream of the source; the first name that fails ends the check with a
 * message.
 */
#include "codec_names.h"

#include <algorithm>

#include "plugin_catalog.h"
#include "suggest.h"

namespace mxencode_tool {

bool check_codec_names(const mxcore::plugin_db& db, const mxcore::media& source, const output_options& options,
                       std::string& error)
{
    const std::pair<const char*, const std::optional<std::string>*> codecs[] = {{"audio", &options.audio_codec},
                                                                                {"video", &options.video_codec}};
    for (const auto& [media, codec] : codecs) {
        if (!*codec || **codec == "copy")
            continue;
        std::vector<std::string> known = encoder_names(db, media);
        if (std::find(known.begin(), known.end(), **codec) != known.end())
            continue;
        bool carried = false;
        // The stream's media is not compared: an output of either kind that carries this codec is
        // enough.
        for (const auto& out : source.get_info().outputs())
            carried = carried || out->get_current().get_string_value("codec", std::string()) == **codec;
        if (carried)
            continue;
        // Added for the message alone, so that "copy" can be suggested too.
        known.push_back("copy");
        error = unknown_name_message(std::string(media) + " codec", **codec, known);
        return false;
    }
    return true;
}

} // namespace mxencode_tool
