// The part the video converters share: the picture formats of the input and
// the output, the requirement group on video input, and one picture out per
// picture in, with the input's play time, duration and progress.
#pragma once

#include "picture.h"
#include "stream_converter.h"

namespace mxconvert {

// The requirements on video input: media type 'vide', "width" and "height"
// within [1, max_picture_dimension], "pixel-format" yuv420p, yuv422p, yuv444p or gray.
mxbase::ptr_refcount<const mxcore::constraint_db> video_requirements();

// The pixel formats the converters read and write, as a constraint.
mxbase::ptr_refcount<const mxcore::constraint> pixel_format_constraint();

class video_converter : public stream_converter {
public:
    // The share of the input's samples the output keeps (at most 1).
    float get_quality_change() const override;
    // Output bytes per input byte.
    float get_data_mass_change() const override;

protected:
    video_converter(const std::string& db_id, const std::string& graph_id, std::vector<option> options);

    bool start(const mxcore::properties& input, const mxcore::properties& output, std::string& why) override;
    void convert(const mxcore::frame_base& frame) override;
    // The filter for a change of size.
    virtual scale_filter filter() const { return scale_filter::bicubic; }

private:
    // The formats of the in node's input and the out node's output; false
    // while either is unknown.
    bool formats(picture_format& from, picture_format& to) const;

    picture_format in_;
    picture_format out_;
    picture_converter converter_;
    double picture_duration_ = 0.0;
    double next_time_ = 0.0;
};

} // namespace mxconvert
