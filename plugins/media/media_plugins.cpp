/*
 * Enters the stock media plugins into a plugin database, pairing each id with its factory, and
 * sets up the "test" URL scheme.
 */
#include "media_plugins.h"

#include "factories.h"

#include "mxcore/ioutil.h"

namespace mxmedia {

void register_media_plugins(mxcore::plugin_db& db)
{
    mxcore::ioutil::scheme_handlers test_scheme;
    test_scheme.make_reader = make_test_scheme_reader;
    // The scheme goes to ioutil, not into db, so it is not tied to the database passed in.
    mxcore::ioutil::register_scheme("test", test_scheme);
    db.register_plugin(wav_importer_id, make_wav_importer, native_importer_rank);
    db.register_plugin(y4m_importer_id, make_y4m_importer, native_importer_rank);
    db.register_plugin(signal_importer_id, make_signal_importer, native_importer_rank);
    // No rank is passed from here on, so the default of register_plugin applies.
    db.register_plugin(wav_exporter_id, make_wav_exporter);
    db.register_plugin(y4m_exporter_id, make_y4m_exporter);
    db.register_plugin(null_exporter_id, make_null_exporter);
    db.register_plugin(concat_filter_id, make_concat_filter);
    db.register_plugin("media/importer/template/any", make_template_importer);
}

} // namespace mxmedia
