/*
 * Compares what goes into each plugin between the importers and exporters with what comes out, and
 * words a line for each pair that loses precision. Sound is judged by the bits a sample can hold
 * exactly, pictures by bit depth and chroma. The graph is only read.
 */
#include "precision_notes.h"

#include "media/planar_layout.h"

#include "mxcore/media.h"
#include "mxcore/names.h"
#include "mxcore/property.h"
#include "mxencode/media_proxy.h"

namespace mxencode_tool {

namespace {

// Raw audio: the bits of precision of a sample (a float's mantissa), 0 when
// the stream is not raw audio.
int sample_precision(const mxcore::properties& props)
{
    const int64_t bits = props.get_int_value(mxcore::names::bit_depth, 0);
    if (bits <= 0)
        return 0;
    // A float holds fewer exact bits than its size: going from 32-bit int to 32-bit float counts
    // as a loss (32 to 24), from 24-bit int to 32-bit float does not.
    if (props.get_string_value(mxcore::names::sample_format, "int") == "float")
        return bits == 64 ? 53 : 24;
    return int(bits);
}

std::string sample_text(const mxcore::properties& props)
{
    // Names the stored size, not the precision compared: a 32-bit float reads "32-bit float", not
    // 24.
    return std::to_string(props.get_int_value(mxcore::names::bit_depth, 0)) + "-bit " +
           props.get_string_value(mxcore::names::sample_format, "int");
}

// Why `to` holds less of a picture than `from`: fewer bits, coarser chroma
// ("" when it holds as much, or either is not a raw picture).
std::string picture_reduction(const mxcore::properties& from, const mxcore::properties& to)
{
    const std::string from_name = from.get_string_value(mxcore::names::pixel_format, std::string());
    const std::string to_name = to.get_string_value(mxcore::names::pixel_format, std::string());
    const mxmedia::planar_layout* a = mxmedia::planar_layout_of(from_name);
    const mxmedia::planar_layout* b = mxmedia::planar_layout_of(to_name);
    if (!a || !b)
        return std::string();
    const bool fewer_bits = b->bits < a->bits;
    // A larger shift means fewer chroma samples: from 4:4:4 (shifts 0, 0) to 4:2:0 (shifts 1, 1)
    // is coarser both ways.
    const bool coarser = (!a->gray && b->gray) || b->chroma_shift_w > a->chroma_shift_w ||
                         b->chroma_shift_h > a->chroma_shift_h;
    if (!fewer_bits && !coarser)
        return std::string();
    return from_name + " pictures to " + to_name;
}

} // namespace

std::vector<std::string> precision_reductions(const mxencode::graph& g)
{
    std::vector<std::string> lines;
    for (const auto& [id, proxy] : g.get_proxies()) {
        if (g.is_importer(id) || g.is_exporter(id))
            continue;
        const mxbase::ptr_refcount<mxcore::media> plugin = proxy->get_plugin();
        if (!plugin)
            continue;
        for (const auto& in : plugin->get_in_nodes()) {
            if (!in->is_connected())
                continue;
            const mxcore::properties& from = in->get_input_props();
            // Each connected input is held against each output, so a plugin with two inputs can
            // give two lines.
            for (const auto& out : plugin->get_out_nodes()) {
                const mxcore::properties& to = out->get_current();
                std::string what;
                const int before = sample_precision(from), after = sample_precision(to);
                // Needs raw audio on both sides, so decoding a coded stream or encoding a raw one
                // is not reported.
                if (before > 0 && after > 0 && after < before)
                    what = sample_text(from) + " samples to " + sample_text(to);
                else
                    what = picture_reduction(from, to);
                if (!what.empty())
                    lines.push_back("'" + id + "' reduces " + what);
            }
        }
    }
    return lines;
}

} // namespace mxencode_tool
