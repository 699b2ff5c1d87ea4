// The frame rate converter: pictures of any times, a variable rate among
// them, onto the slots of the configured constant rate. Each picture fills
// the slots its time spans: repeated where it lasts several, dropped where
// it falls between two (constant_rate).
#include "factories.h"
#include "video_converter.h"

#include "media/constant_rate.h"
#include "media/importer_base.h"

#include "mxbase/string.h"
#include "mxcore/names.h"

#include <optional>

namespace mxconvert {

namespace {

// The stamps of the source's time base no longer hold for the output.
const char* const time_base_keys[] = {"time-base-num", "time-base-den"};

// Each rate is a fraction, so one such as 30000/1001 is kept exactly.
std::vector<option> frame_rate_options()
{
    return {
        {mxcore::names::frame_rate_num, new mxcore::constraint_range_int(1, 1000000)},
        {mxcore::names::frame_rate_den, new mxcore::constraint_range_int(1, 1000000)},
    };
}

class frame_rate_converter : public stream_converter {
public:
    frame_rate_converter(const std::string& db_id, const std::string& graph_id)
        : stream_converter(db_id, graph_id, mxmedia::video_media_type(), frame_rate_options(), video_requirements(),
                           mxcore::properties())
    {
        update();
    }

    float get_quality_change() const override { return 1.0f; }

    // Pictures out per picture in: 25 to 50 a second gives 2.0. A missing rate reads as 0.0 and
    // leaves the answer at 1.0, which also avoids a division by zero.
    float get_data_mass_change() const override
    {
        const double from = get_in_node_const(in_node)->get_input_props().get_real_value(mxcore::names::frame_rate, 0.0);
        const double to = get_out_node_const(out_node)->get_current().get_real_value(mxcore::names::frame_rate, 0.0);
        return from > 0.0 && to > 0.0 ? float(to / from) : 1.0f;
    }

protected:
    mxcore::properties output_for(const mxcore::properties& input) const override
    {
        const mxcore::properties& cfg = get_configuration();
        mxcore::properties output = input;
        // A missing numerator reads as 0 and means no conversion; a missing denominator reads as
        // 1, so 25 alone stands for 25/1.
        const int64_t num = int_value(cfg, mxcore::names::frame_rate_num, 0);
        const int64_t den = int_value(cfg, mxcore::names::frame_rate_den, 1);
        if (num <= 0 || den <= 0 || input.empty())
            return output;
        // Input already at this rate keeps its time base. The parts are compared one by one, not
        // as a quotient: 50/2 against 25/1 counts as a change.
        if (int_value(input, mxcore::names::frame_rate_num, 0) == num &&
            int_value(input, mxcore::names::frame_rate_den, 0) == den)
            return output;
        output.set(mxcore::names::frame_rate_num, mxbase::make_ref<mxcore::property_int>(num));
        output.set(mxcore::names::frame_rate_den, mxbase::make_ref<mxcore::property_int>(den));
        // Kept in step with the fraction, since get_data_mass_change reads this value and not the
        // two parts.
        output.set(mxcore::names::frame_rate, mxbase::make_ref<mxcore::property_real>(double(num) / double(den)));
        for (const char* key : time_base_keys)
            output.erase(key);
        return output;
    }

    // Resets the state of a run: slots count from 0 again and no picture is held over. The rate
    // comes from the output's properties, so with nothing configured the input's own fraction is
    // used.
    bool start(const mxcore::properties& input, const mxcore::properties& output, std::string& why) override
    {
        const int64_t num = int_value(output, mxcore::names::frame_rate_num, 0);
        const int64_t den = int_value(output, mxcore::names::frame_rate_den, 0);
        if (num <= 0 || den <= 0) {
            why = "no frame rate is configured";
            return false;
        }
        picture_size_ = 0;
        if (picture_format format; picture_format_of(input, format, why))
            picture_size_ = format.size();
        else
            return false;
        rate_ = double(num) / double(den);
        slots_.emplace(rate_);
        slot_ = 0;
        previous_ = nullptr;
        return true;
    }

    void convert(const mxcore::frame_base& frame) override
    {
        // write_slot copies picture_size_ bytes whatever the frame holds, so the sizes have to
        // agree.
        if (frame.data_size() != picture_size_)
            fail(__LINE__, mxbase::string_with_format("a frame of %zu bytes is not one picture (%zu bytes)",
                                                      frame.data_size(), picture_size_));
        const mxcore::properties& props = frame.get_properties();
        const double time = props.get_real_value(mxcore::names::play_time, 0.0);
        // The time of slot 0, renewed with each frame until written() reports true; after that,
        // output times follow from the slot count alone.
        if (!slots_->written())
            start_time_ = time;
        const auto place = slots_->place(time, props.get_real_value(mxcore::names::duration, 0.0));
        const double progress = props.get_real_value(mxcore::names::progress, -1.0);
        // The earlier picture's slots come first, which keeps the output in time order. The first
        // frame has no predecessor, so the test of previous_ ends the loop. Repeats carry the
        // progress of the frame now arriving.
        for (int64_t i = 0; i < place.previous && previous_; ++i)
            write_slot(previous_->data(), progress);
        // With a count of 0 the picture gets no slot here, yet it is still held below and may fill
        // later ones.
        for (int64_t i = 0; i < place.current; ++i)
            write_slot(frame.data(), progress);
        // Frames are read-only once written: holding one keeps its bytes.
        previous_ = mxbase::ptr_refcount<const mxcore::frame_base>(&frame);
    }

private:
    // One picture at the next slot, lasting one slot.
    void write_slot(const uint8_t* picture, double progress)
    {
        // Computed from the slot number instead of summed up, so rounding errors do not
        // accumulate: from 1.0 at 25 a second, slot 50 plays at 1.0 + 50 / 25 = 3.0.
        const double time = start_time_ + double(slot_) / rate_;
        ++slot_;
        auto out = make_frame(picture_size_, time, 1.0 / rate_, progress);
        std::copy(picture, picture + picture_size_, out->mutable_data());
        emit(out);
    }

    std::size_t picture_size_ = 0;
    double rate_ = 0.0;
    double start_time_ = 0.0;
    int64_t slot_ = 0;
    // Empty until start() knows the rate; convert() dereferences it unchecked, so a successful
    // start() must come first.
    std::optional<mxmedia::constant_rate> slots_;
    // The last picture taken, for repeats.
    mxbase::ptr_refcount<const mxcore::frame_base> previous_;
};

} // namespace

plugin_ptr make_frame_rate_converter(const std::string& db_id, const std::string& graph_id)
{
    return plugin_ptr(new frame_rate_converter(db_id, graph_id));
}

} // namespace mxconvert
