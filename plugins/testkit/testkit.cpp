/*
 * Ties the plugin ids to factories and holds the media-type values the kit shares. A template
 * makes the factory of each class built from the two ids alone; the faulty class needs a third
 * argument and so has its own lambdas. Registering creates no plugin, as an instance is made only
 * when its factory is called.
 */
#include "testkit.h"

#include "mxcore/names.h"

namespace mxtestkit {

namespace {

// T must derive from mxcore::plugin and have a constructor taking the database id and the graph
// id, in that order.
template <class T>
mxcore::plugin_db::factory factory_of()
{
    return [](const std::string& db_id, const std::string& graph_id) {
        return mxbase::ptr_refcount<mxcore::plugin>(new T(db_id, graph_id));
    };
}

} // namespace

// Gives the same object on each call, so values taken from here can be compared by identity as
// well as by content.
const mxbase::ptr_refcount<const mxcore::property_fourcc>& video_type()
{
    static const mxbase::ptr_refcount<const mxcore::property_fourcc> value(
        new mxcore::property_fourcc(mxcore::names::media_video));
    return value;
}

const mxbase::ptr_refcount<const mxcore::property_fourcc>& audio_type()
{
    static const mxbase::ptr_refcount<const mxcore::property_fourcc> value(
        new mxcore::property_fourcc(mxcore::names::media_audio));
    return value;
}

// Derives from mxcore::plugin directly, so a cast to mxcore::media fails for its instances.
not_media_plugin::not_media_plugin(const std::string& db_id, const std::string& graph_id)
    : mxcore::plugin(db_id, graph_id)
{
    set_info_value(mxcore::names::interface_type, "other");
}

void register_test_plugins(mxcore::plugin_db& db)
{
    db.register_plugin(testsrc_id, factory_of<testsrc_plugin>());
    db.register_plugin(pass_id, factory_of<pass_plugin>());
    db.register_plugin(convert_id, factory_of<convert_plugin>());
    db.register_plugin(sink_id, factory_of<sink_plugin>());
    // One class serves two ids: false here lets it connect by default, true below makes it refuse.
    db.register_plugin(faulty_id, [](const std::string& db_id, const std::string& graph_id) {
        return mxbase::ptr_refcount<mxcore::plugin>(new faulty_plugin(db_id, graph_id, false));
    });
    db.register_plugin(refusing_id, [](const std::string& db_id, const std::string& graph_id) {
        return mxbase::ptr_refcount<mxcore::plugin>(new faulty_plugin(db_id, graph_id, true));
    });
    db.register_plugin(not_media_id, factory_of<not_media_plugin>());
    db.register_plugin(tee_id, factory_of<tee_plugin>());
    db.register_plugin(mix_id, factory_of<mix_plugin>());
    db.register_plugin(changing_source_id, factory_of<changing_source_plugin>());
    db.register_plugin(time_requester_id, factory_of<time_requester_plugin>());
}

} // namespace mxtestkit
