// The volume plugin: multiplies the samples by a gain that a schedule
// changes by play time (gain_schedule.h), switching at the exact sample. The
// stream's properties stay as they are, so a change of gain needs no new
// chain. Samples are decoded to doubles, scaled, and encoded back rounding
// to nearest and clipping to the range of an int format; a gain of 1 gives
// the very samples back.
#include "audio_converter.h"
#include "factories.h"
#include "gain_schedule.h"

#include "mxcore/report.h"

#include "mxbase/es.h"

namespace mxconvert {

namespace {

const char* const source_path = "plugins/convert/volume";

using value_list = std::vector<mxbase::ptr_refcount<const mxcore::property>>;

std::vector<option> volume_options()
{
    return {
        {gain_key, new mxcore::constraint_real, false},
        {gain_unit_key,
         new mxcore::constraint_one_of(
             value_list{new mxcore::property_string("linear"), new mxcore::property_string("db")}),
         false},
    };
}

class volume : public audio_converter {
public:
    volume(const std::string& db_id, const std::string& graph_id)
        : audio_converter(db_id, graph_id, volume_options(), audio_requirements(1, 0x7FFFFFFF, 0xFFFF),
                          mxcore::properties())
    {
        update();
    }

    // Checks the whole schedule (with what is configured already) before
    // anything is stored.
    void configure(const mxcore::properties& cfg) override
    {
        mxcore::properties merged = get_configuration();
        merged.merge(cfg);
        gain_schedule schedule;
        std::string key, why;
        if (!gain_schedule::read(merged, schedule, key, why)) {
            const std::string who = name();
            const auto value = merged[key];
            const std::string shown = value ? value->to_string() : std::string();
            mxcore::report(source_path, __LINE__, "convert", 3, mxcore::severity_error,
                           "%s: configuration '%s' = '%s' %s", who.c_str(), key.c_str(), shown.c_str(), why.c_str());
            mxbase::es::arg::raise(source_path, __LINE__, "%s: configuration '%s' = '%s' %s", who.c_str(),
                                   key.c_str(), shown.c_str(), why.c_str());
        }
        audio_converter::configure(cfg);
        schedule_ = std::move(schedule);
    }

    float get_quality_change() const override { return 1.0f; }
    float get_data_mass_change() const override { return 1.0f; }

protected:
    mxcore::properties output_for(const mxcore::properties& input) const override { return input; }
    bool changes_samples_only() const override { return true; }

    bool prepare(std::string& why) override
    {
        if (!(in_.format == out_.format) || in_.channels != out_.channels || in_.sample_rate != out_.sample_rate) {
            why = "only the gain changes here, not " + in_.describe() + " to " + out_.describe();
            return false;
        }
        encoder_ = pcm_encoder(out_.format);
        return true;
    }

    // Unused: convert() needs the frame's play time.
    void transform(const uint8_t*, std::size_t, uint8_t*) override {}

    void convert(const mxcore::frame_base& frame) override
    {
        const std::size_t samples = samples_in(frame);
        if (samples == 0)
            return;
        const double time = play_time_of(frame);
        const double rate = in_.sample_rate;
        const std::size_t values = samples * in_.channels;
        auto out = make_frame(samples * out_.block(), time, double(samples) / rate, progress_of(frame));
        work_.resize(values);
        pcm_decode(in_.format, frame.data(), values, work_.data());
        for (std::size_t first = 0; first < samples;) {
            const double start = time + double(first) / rate;
            const double factor = schedule_.factor_at(start, rate);
            const std::size_t run = schedule_.samples_before_next_change(start, rate, samples - first);
            if (factor != 1.0)
                for (std::size_t v = first * in_.channels; v < (first + run) * in_.channels; ++v)
                    work_[v] *= factor;
            first += run;
        }
        encoder_.encode(work_.data(), values, out->mutable_data());
        next_time_ = time + double(samples) / rate;
        emit(out);
    }

private:
    gain_schedule schedule_;
    pcm_encoder encoder_{pcm_format()};
};

} // namespace

plugin_ptr make_volume(const std::string& db_id, const std::string& graph_id)
{
    return plugin_ptr(new volume(db_id, graph_id));
}

} // namespace mxconvert
