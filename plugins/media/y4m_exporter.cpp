/*
 * Writes raw planar video as a YUV4MPEG2 file of constant frame rate. The requirements tell the
 * graph which sizes and pixel formats fit. start_bytes() then turns the input's properties into
 * header_ and returns the header line, and it also sets frame_size_, slots_ and previous_, on
 * which write_frame() depends. write_frame() checks the size of each picture and repeats or drops
 * pictures so that their times fit the constant rate.
 */
#include "constant_rate.h"
#include "exporter_base.h"
#include "factories.h"
#include "planar_layout.h"
#include "y4m_format.h"

#include "mxbase/string.h"
#include "mxcore/names.h"

#include <optional>

namespace mxmedia {

namespace {

using mxcore::property_string;

// Every planar layout, 8-bit 4:2:0 first: what the graph proposes when it converts.
mxcore::constraint* planar_formats()
{
    std::vector<mxbase::ptr_refcount<const mxcore::property>> values;
    for (const std::string& name : planar_layout_names())
        values.emplace_back(new property_string(name));
    return new mxcore::constraint_one_of(values);
}

std::vector<exporter_base::requirement> y4m_requirements()
{
    return {
        {mxcore::names::width, new mxcore::constraint_range_int(1, y4m_max_dimension)},
        {mxcore::names::height, new mxcore::constraint_range_int(1, y4m_max_dimension)},
        {mxcore::names::pixel_format, planar_formats()},
        // Any rate unless one is configured.
        {mxcore::names::frame_rate_num, nullptr},
        {mxcore::names::frame_rate_den, nullptr},
    };
}

// What a configuration may set: the requirements' keys with these ranges.
mxbase::ptr_refcount<const mxcore::constraint> configuration_constraint(const exporter_base::requirement& r)
{
    // Width, height and pixel format carry a constraint of their own, which is reused. The two
    // frame rate keys have none, so a configured value must lie between 1 and 1000000.
    if (r.open)
        return r.open;
    return new mxcore::constraint_range_int(1, 1000000);
}

// Maps the property's names to header letters, the reverse of the importer's interlace_name(). Any
// other name, the empty one included, gives '?', for which build_y4m_header() writes no tag.
char interlace_code(const std::string& name)
{
    if (name == "progressive")
        return 'p';
    if (name == "top-first")
        return 't';
    if (name == "bottom-first")
        return 'b';
    if (name == "mixed")
        return 'm';
    return '?';
}

class y4m_exporter : public exporter_base {
public:
    y4m_exporter(const std::string& db_id, const std::string& graph_id)
        : exporter_base(db_id, graph_id, "y4m", mxcore::names::media_video, y4m_requirements())
    {
        for (const auto& r : y4m_requirements())
            set_configuration_constraint(r.key, configuration_constraint(r));
        update();
    }

protected:
    std::vector<uint8_t> start_bytes() override
    {
        const mxcore::properties& in = input();
        // Starts from the defaults, so nothing of an earlier file remains. The aspect, for one,
        // stays 0:0 when the input has none.
        header_ = y4m_header();
        const int64_t width = input_int(mxcore::names::width);
        const int64_t height = input_int(mxcore::names::height);
        header_.pixel_format = in.get_string_value(mxcore::names::pixel_format, std::string());
        // The limits parse_y4m_header reads back: no file is written that
        // the Y4M importer would refuse.
        if (width < 1 || height < 1 || width > y4m_max_dimension || height > y4m_max_dimension ||
            uint64_t(width) * uint64_t(height) > y4m_max_pixels ||
            y4m_frame_size(uint32_t(width), uint32_t(height), header_.pixel_format) == 0)
            fail(__LINE__, "'" + output().target() + "': " + mxbase::string_with_format("cannot write %lldx%lld pictures of pixel format '%s'",
                                                      static_cast<long long>(width), static_cast<long long>(height),
                                                      header_.pixel_format.c_str()));
        header_.width = uint32_t(width);
        header_.height = uint32_t(height);
        const int64_t num = in.get_int_value(mxcore::names::frame_rate_num, 0);
        const int64_t den = in.get_int_value(mxcore::names::frame_rate_den, 0);
        // The exact fraction is preferred to the real rate, and is used only if both halves are
        // positive and fit 32 bits. A lone numerator is therefore ignored and the real rate
        // decides.
        if (num > 0 && den > 0 && num <= 0xFFFFFFFF && den <= 0xFFFFFFFF) {
            header_.rate_num = uint32_t(num);
            header_.rate_den = uint32_t(den);
        } else {
            // Without a usable rate this leaves rate_num at 0, which the next check turns into a
            // failure. A real of 30000/1001 becomes 30000:1001 again.
            y4m_rate_from_real(in.get_real_value(mxcore::names::frame_rate, 0.0), header_.rate_num, header_.rate_den);
        }
        if (header_.rate_num == 0)
            fail(__LINE__, "the input has no frame rate");
        const int64_t aspect_num = in.get_int_value(mxcore::names::aspect_num, 0);
        const int64_t aspect_den = in.get_int_value(mxcore::names::aspect_den, 0);
        if (aspect_num > 0 && aspect_den > 0 && aspect_num <= 0xFFFFFFFF && aspect_den <= 0xFFFFFFFF) {
            header_.aspect_num = uint32_t(aspect_num);
            header_.aspect_den = uint32_t(aspect_den);
        }
        header_.interlace = interlace_code(in.get_string_value(mxcore::names::interlace, std::string()));
        // The siting matters for yuv420p alone; build_y4m_header() does not look at it for other
        // formats.
        header_.chroma_siting = in.get_string_value(mxcore::names::chroma_siting, "jpeg");
        header_.color_range = in.get_string_value(mxcore::names::color_range, std::string());
        // Kept for the whole file, as every picture has the size that the header announces.
        frame_size_ = header_.frame_size();
        // A new placement for each file, so that slots counted for an earlier one do not shift
        // this one.
        slots_.emplace(double(header_.rate_num) / double(header_.rate_den));
        previous_ = nullptr;
        const std::string line = build_y4m_header(header_);
        return std::vector<uint8_t>(line.begin(), line.end());
    }

    void write_frame(const mxcore::frame_base& frame) override
    {
        // The format stores no length per picture, so one of the wrong size would shift everything
        // after it. A 4x2 yuv420p picture must have 8 + 2 + 2 = 12 bytes.
        if (frame.data_size() != frame_size_)
            fail(__LINE__, mxbase::string_with_format("a frame of %zu bytes is not one %ux%u %s picture (%llu bytes)",
                                                      frame.data_size(), unsigned(header_.width),
                                                      unsigned(header_.height), header_.pixel_format.c_str(),
                                                      static_cast<unsigned long long>(frame_size_)));
        // The file has a constant rate: a picture fills the slots its time
        // spans. A picture without a time takes the next slot.
        const mxcore::properties& props = frame.get_properties();
        // The default writes no repeats and the picture once.
        constant_rate::placement place{0, 1};
        if (slots_ && props.is_present(mxcore::names::play_time))
            place = slots_->place(props.get_real_value(mxcore::names::play_time, 0.0),
                                  props.get_real_value(mxcore::names::duration, 0.0));
        // Gaps are filled with the earlier picture before the new one is written: a placement of 2
        // and 1 writes the old picture twice, then this one once. Before the first picture there
        // is nothing to repeat, so the loop does not run.
        for (int64_t i = 0; i < place.previous && previous_; ++i)
            write_picture(previous_->data());
        // With a count of 0 the picture is not written at all, yet it still becomes previous_ and
        // may fill a later gap.
        for (int64_t i = 0; i < place.current; ++i)
            write_picture(frame.data());
        // Frames are read-only once written: holding one keeps its bytes.
        previous_ = mxbase::ptr_refcount<const mxcore::frame_base>(&frame);
    }

private:
    // Writes the frame line and frame_size_ bytes without checking the length. write_frame() has
    // compared it for the current picture, and for the previous one when that arrived.
    void write_picture(const uint8_t* picture)
    {
        write(y4m_frame_line.data(), y4m_frame_line.size());
        write(picture, std::size_t(frame_size_));
    }

    y4m_header header_;
    uint64_t frame_size_ = 0;
    // Optional because the rate it is built from is known only once start_bytes() has run.
    std::optional<constant_rate> slots_;
    // The last picture taken, for repeats.
    mxbase::ptr_refcount<const mxcore::frame_base> previous_;
};

} // namespace

plugin_ptr make_y4m_exporter(const std::string& db_id, const std::string& graph_id)
{
    return plugin_ptr(new y4m_exporter(db_id, graph_id));
}

} // namespace mxmedia
