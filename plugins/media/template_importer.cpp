// The template importer: a placeholder at the head of a graph built before
// the source's format is known. It holds the source's "url", offers one out
// node per kind of stream ("audio", "video") described by its media type
// alone, reads nothing and is never live; optimizing the graph replaces it
// by the first real importer that accepts the URL.
#include "factories.h"
#include "importer_base.h"

#include "mxcore/constraint.h"
#include "mxcore/names.h"

namespace mxmedia {

namespace {

const char* const audio_node = "audio";
const char* const video_node = "video";

class template_importer : public mxcore::importer {
public:
    template_importer(const std::string& db_id, const std::string& graph_id) : mxcore::importer(db_id, graph_id)
    {
        set_info_value(mxcore::names::interface_type, mxcore::names::interface_importer);
        set_configuration_constraint(mxcore::names::url, new mxcore::constraint_string);
        add_out_node(audio_node);
        add_out_node(video_node);
        update();
    }

    // A template reads no source.
    bool preflight(const std::string&, const mxbase::ptr_refcount<mxcore::reader>&) override { return false; }

    void update() override
    {
        set_current(audio_node, mxcore::properties{{mxcore::names::media_type, audio_media_type()}});
        set_current(video_node, mxcore::properties{{mxcore::names::media_type, video_media_type()}});
    }

    // Never run: it is replaced before the graph runs.
    bool process() override { return false; }
};

} // namespace

plugin_ptr make_template_importer(const std::string& db_id, const std::string& graph_id)
{
    return plugin_ptr(new template_importer(db_id, graph_id));
}

} // namespace mxmedia
