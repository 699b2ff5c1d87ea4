// The pixel-format converter: changes the chroma layout of planar pictures
// (yuv420p, yuv422p, yuv444p, gray) with libswscale, keeping the size. The
// luma plane comes through unchanged.
#include "factories.h"
#include "video_converter.h"

#include "mxcore/names.h"

namespace mxconvert {

namespace {

class pixel_format_converter : public video_converter {
public:
    pixel_format_converter(const std::string& db_id, const std::string& graph_id)
        : video_converter(db_id, graph_id, {{mxcore::names::pixel_format, pixel_format_constraint()}})
    {
        update();
    }

protected:
    mxcore::properties output_for(const mxcore::properties& input) const override
    {
        mxcore::properties output = input;
        const auto format = settings()[mxcore::names::pixel_format];
        if (!format)
            return output;
        output.set(mxcore::names::pixel_format, format);
        // Chroma siting tells where 4:2:0 chroma samples sit; other layouts
        // have none, and a new 4:2:0 layout gets libswscale's, which the
        // stream does not name.
        if (format->to_string() != string_value(input, mxcore::names::pixel_format, std::string()))
            output.erase(mxcore::names::chroma_siting);
        return output;
    }
};

} // namespace

plugin_ptr make_pixel_format_converter(const std::string& db_id, const std::string& graph_id)
{
    return plugin_ptr(new pixel_format_converter(db_id, graph_id));
}

} // namespace mxconvert
