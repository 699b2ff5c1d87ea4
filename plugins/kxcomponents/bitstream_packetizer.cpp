/*
 * Coded packets go through one libavcodec bitstream filter and come out as new packet frames on
 * the outputs. initialize checks the filter's name; run builds the filter from the first packet,
 * since the codec parameters and time base come with it. From then on each packet is sent in and
 * the results are drained before the next one is read. When the input ends, the filter is flushed
 * so that packets it still holds get out.
 */
#include "kxcomponents/bitstream_packetizer.h"

#include "kxcomponents/av_frames.h"

#include "kx/result_codes.h"

extern "C" {
#include <libavcodec/bsf.h>
}

#include <memory>

namespace kxcomponents {

namespace {

struct bsf_deleter {
    // av_bsf_free takes the address of a pointer and nulls it; here that is the deleter's own
    // copy.
    void operator()(AVBSFContext* c) const { av_bsf_free(&c); }
};
using bsf_ptr = std::unique_ptr<AVBSFContext, bsf_deleter>;

} // namespace

int bitstream_packetizer::initialize(const KX::CM::RComponentSetup& setup)
{
    RComponent::initialize(setup);
    // An absent or empty setting leaves the default "null", which passes packets unchanged.
    if (setup.configuration && !setup.configuration->getString("bitstream-filter").empty())
        filter_ = setup.configuration->getString("bitstream-filter");
    // run looks the name up again without testing it, so an unknown name has to be turned down
    // here. The lookup takes the name of a single filter, not a chain.
    if (!av_bsf_get_by_name(filter_.c_str())) {
        setError("no bitstream filter " + filter_);
        return KX::CM::result_bad_configuration;
    }
    return 0;
}

int bitstream_packetizer::run(KX::CM::RRunContext& context)
{
    bsf_ptr bsf;
    std::vector<uint8_t> parameters;
    std::string codec;
    uint32_t media = 0;
    bool first = true;
    mxav::packet_ptr packet(av_packet_alloc());
    std::string why;
    // Drains the filter after a send, as one packet in may give none, one or several out. Gives 0
    // when the filter wants more input or has ended, 1 when no output took the frame, and -1 on an
    // error already set.
    auto pass_on = [&]() -> int {
        for (;;) {
            const int got = av_bsf_receive_packet(bsf.get(), packet.get());
            if (got == AVERROR(EAGAIN) || got == AVERROR_EOF)
                return 0;
            if (got < 0) {
                setError(filter_ + ": " + mxav::error_text(got));
                return -1;
            }
            // The first frame out carries the filter's output parameters, the later ones a null
            // pointer. Times are in time_base_out, which av_bsf_init sets.
            KX::RPtr<KX::CM::RMediaFrame> out =
                packet_frame(media, *packet, bsf->time_base_out, codec.c_str(), first ? &parameters : nullptr);
            first = false;
            // The packet is reused for the next receive, which expects an empty one.
            av_packet_unref(packet.get());
            if (!send(context, out))
                return 1;
            context.reportTime(out->getTime() + out->getDuration());
        }
    };
    KX::RPtr<KX::CM::RMediaFrame> frame;
    std::size_t index = 0;
    while (!context.stopRequested() && KX::CM::RFrameQueue::popAny(context.inputs(), frame, index)) {
        if (!bsf) {
            const std::vector<uint8_t>* packed = frame->getData(codec_parameters_data);
            mxav::codec_parameters_ptr par(avcodec_parameters_alloc());
            if (!packed || !mxav::unpack_codec_parameters(packed->data(), packed->size(), *par, why)) {
                setError("the first packet carries no codec parameters" + (why.empty() ? "" : ": " + why));
                return KX::CM::result_failed;
            }
            AVBSFContext* made = nullptr;
            av_bsf_alloc(av_bsf_get_by_name(filter_.c_str()), &made);
            bsf.reset(made);
            if (!bsf || avcodec_parameters_copy(bsf->par_in, par.get()) < 0) {
                setError("out of memory");
                return KX::CM::result_failed;
            }
            // This first fill is made for the packet's time base, which the filter must have
            // before av_bsf_init. The packet is dropped again and filled anew below.
            if (!fill_packet(*frame, *packet, bsf->time_base_in, why)) {
                setError(why);
                return KX::CM::result_failed;
            }
            av_packet_unref(packet.get());
            const int ready = av_bsf_init(bsf.get());
            if (ready < 0) {
                setError(filter_ + ": " + mxav::error_text(ready));
                return KX::CM::result_failed;
            }
            // par_out is valid after av_bsf_init, and may differ from par_in where the filter
            // rewrites the extradata.
            parameters = mxav::pack_codec_parameters(*bsf->par_out);
            codec = frame->getProperty("codec");
            media = frame->getMedia();
        }
        AVRational packet_base;
        if (!fill_packet(*frame, *packet, packet_base, why)) {
            setError(why);
            return KX::CM::result_failed;
        }
        // The filter was set up with the first packet's time base, so later packets are brought to
        // it: a time of 40 in 1/1000 becomes 3600 in 1/90000.
        av_packet_rescale_ts(packet.get(), packet_base, bsf->time_base_in);
        // On success the filter takes over the packet's data and leaves it blank, which lets
        // pass_on receive into the same packet. On failure the data is still ours to release.
        if (av_bsf_send_packet(bsf.get(), packet.get()) < 0) {
            av_packet_unref(packet.get());
            setError(filter_ + " refused a packet");
            return KX::CM::result_failed;
        }
        // A result of 1 means nobody takes the frames any more, which ends the run without an
        // error.
        if (const int r = pass_on(); r != 0)
            return r < 0 ? KX::CM::result_failed : 0;
    }
    // A null packet marks the end of the stream and makes the filter give up what it holds.
    // Without any input there is no filter to flush, and a requested stop skips this.
    if (bsf && !context.stopRequested()) {
        av_bsf_send_packet(bsf.get(), nullptr);
        if (pass_on() < 0)
            return KX::CM::result_failed;
    }
    return 0;
}

} // namespace kxcomponents
