/*
 * Fills the plugin database with the importer, decoder, exporter and one encoder for each usable
 * table row.
 */
#include "av_plugins.h"

#include "av_encoders.h"
#include "av_support.h"
#include "factories.h"

namespace mxav {

void register_av_plugins(mxcore::plugin_db& db)
{
    quiet_libav_log();
    db.register_plugin(av_importer_id, make_av_importer, av_importer_rank);
    db.register_plugin(av_decoder_id, make_av_decoder);
    db.register_plugin(av_exporter_id, make_av_exporter);
    // Only the encoders this libavcodec was built with.
    for (const encoder_entry& entry : encoder_table()) {
        if (!avcodec_find_encoder_by_name(entry.encoder))
            continue;
        // The factory captures the table row by reference and runs later, so encoder_table() has
        // to return rows that outlive the database's entries.
        db.register_plugin(std::string(encoder_id_prefix) + entry.name,
                           [&entry](const std::string& db_id, const std::string& graph_id) {
                               return make_av_encoder(db_id, graph_id, entry);
                           });
    }
}

} // namespace mxav
