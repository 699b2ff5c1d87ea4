/*
 * Writes audio frames out as a WAV file or stream. Starting builds a header from the input's
 * properties, each frame's bytes then follow unchanged while their total is counted, and finishing
 * pads the payload to an even length. The header goes out before the payload size is known, so on
 * an output that can be rewritten it is replaced at the end with one holding the real sizes.
 */
#include "exporter_base.h"
#include "factories.h"
#include "wav_format.h"

#include "mxbase/string.h"
#include "mxcore/names.h"

namespace mxmedia {

namespace {

using mxcore::property_int;
using mxcore::property_string;

// Each call allocates new constraint objects. The limits are per key, so forbidden combinations
// such as 64-bit integers pass here and are caught in start_bytes().
std::vector<exporter_base::requirement> wav_requirements()
{
    return {
        {mxcore::names::sample_rate, new mxcore::constraint_range_int(1, 0x7FFFFFFF)},
        {mxcore::names::channel_count, new mxcore::constraint_range_int(1, 0xFFFF)},
        {mxcore::names::bit_depth,
         new mxcore::constraint_one_of({new property_int(8), new property_int(16), new property_int(24),
                                        new property_int(32), new property_int(64)})},
        // A stream without "sample-format" is taken as integer samples.
        {mxcore::names::sample_format, nullptr},
    };
}

class wav_exporter : public exporter_base {
public:
    wav_exporter(const std::string& db_id, const std::string& graph_id)
        : exporter_base(db_id, graph_id, "wav", mxcore::names::media_audio, wav_requirements())
    {
        for (const auto& r : wav_requirements())
            set_configuration_constraint(r.key, r.open);
        // Follows the loop because the loop also sets a constraint for this key, from r.open.
        set_configuration_constraint(mxcore::names::sample_format,
                                     new mxcore::constraint_one_of({new property_string("int"),
                                                                    new property_string("float")}));
        update();
    }

protected:
    std::vector<uint8_t> start_bytes() override
    {
        format_ = wav_format();
        const int64_t rate = input_int(mxcore::names::sample_rate);
        const int64_t channels = input_int(mxcore::names::channel_count);
        const int64_t bits = input_int(mxcore::names::bit_depth);
        const std::string sample_format = input().get_string_value(mxcore::names::sample_format, "int");
        format_.is_float = sample_format == "float";
        // The narrowing casts below rely on these bounds. The last test keeps a sample frame
        // within the header's 16-bit block align field: 8191 channels of 64-bit float take 65528
        // bytes and pass, 8192 take 65536 and do not.
        if (rate < 1 || rate > 0x7FFFFFFF || channels < 1 || channels > 0xFFFF ||
            (bits != 8 && bits != 16 && bits != 24 && bits != 32 && bits != 64) ||
            (sample_format != "int" && sample_format != "float") ||
            (format_.is_float ? bits != 32 && bits != 64 : bits == 64) ||
            channels * (bits / 8) > 0xFFFF)
            fail(__LINE__, "'" + output().target() + "': " + mxbase::string_with_format("cannot write %lld Hz, %lld channels of %lld-bit %s samples",
                                                      static_cast<long long>(rate), static_cast<long long>(channels),
                                                      static_cast<long long>(bits), sample_format.c_str()));
        format_.sample_rate = uint32_t(rate);
        format_.channels = uint16_t(channels);
        format_.bits_per_sample = uint16_t(bits);
        format_.valid_bits = uint16_t(bits);
        format_.block_align = uint32_t(channels * (bits / 8));
        format_.channel_mask = uint32_t(input().get_int_value(mxcore::names::channel_mask, 0));
        data_bytes_ = 0;
        // A stream cannot go back to the header: its sizes say "up to the end".
        header_ = build_wav_header(format_, output().can_rewrite() ? 0 : wav_unknown_data_size);
        return header_;
    }

    void write_frame(const mxcore::frame_base& frame) override
    {
        const std::size_t size = frame.data_size();
        // The divisor is the one start_bytes() set, at least 1. With 16-bit stereo it is 4, so
        // 4098 bytes are refused.
        if (size % format_.block_align != 0)
            fail(__LINE__, mxbase::string_with_format("a frame of %zu bytes is not whole sample frames of %u bytes",
                                                      size, unsigned(format_.block_align)));
        // A stream's sizes say "up to the end": it may run past 4 GiB.
        if (output().can_rewrite() && data_bytes_ + size > wav_max_data_size(header_.size()))
            fail(__LINE__, "the audio does not fit in a WAV file (4 GiB)");
        write(frame.data(), size);
        data_bytes_ += size;
    }

    void finish() override
    {
        // Three sample frames of 8-bit mono make 3 bytes and need a pad. The pad is left out of
        // data_bytes_, so the data size stays 3 while build_wav_header() adds the pad to the RIFF
        // size.
        if (data_bytes_ & 1u) {
            const uint8_t pad = 0;
            write(&pad, 1);
        }
        if (!output().can_rewrite())
            return;
        // The header's length depends on format_ alone, which has not changed since start_bytes(),
        // so this covers exactly the first header and no samples.
        const std::vector<uint8_t> header = build_wav_header(format_, data_bytes_);
        if (!output().write_at(0, header.data(), header.size()))
            fail(__LINE__, "'" + output().target() + "': cannot complete the header");
    }

private:
    wav_format format_;
    std::vector<uint8_t> header_;
    // Payload bytes written since start_bytes(), without the pad.
    uint64_t data_bytes_ = 0;
};

} // namespace

plugin_ptr make_wav_exporter(const std::string& db_id, const std::string& graph_id)
{
    return plugin_ptr(new wav_exporter(db_id, graph_id));
}

} // namespace mxmedia
