/*
 * Binds implementation names to factories that build the stock components from their
 * RComponentInfo. The three helpers differ in what the factory carries: nothing, a container
 * family or a codec name, so av_importer and av_encoder serve several names. register_components()
 * makes these bindings and has to run before a component is created by name.
 */
#include "kxcomponents/kxcomponents.h"

#include "kxcomponents/av_encoder.h"
#include "kxcomponents/av_exporter.h"
#include "kxcomponents/av_importer.h"
#include "kxcomponents/bitstream_packetizer.h"
#include "kxcomponents/clip_join.h"
#include "kxcomponents/resampler.h"
#include "kxcomponents/scaler.h"
#include "kxcomponents/time_trim.h"
#include "kxcomponents/watermark.h"
#include "kxcomponents/wav_importer.h"
#include "kxcomponents/y4m_importer.h"

#include "av/av_support.h"
#include "kx/component_factory.h"

extern "C" {
#include <libavcodec/avcodec.h>
}

#include <string>

namespace kxcomponents {

namespace {

using KX::CM::RComponent;
using KX::CM::RComponentInfo;

template <class T> void add(const char* implementation)
{
    KX::CM::registerComponentFactory(
        implementation, [](const KX::RPtr<RComponentInfo>& info) { return KX::RPtr<RComponent>(new T(info)); });
}

// The family is captured by value because the factory outlives this call. "kx.av-importer.mov" and
// "kx.av-importer" thus build the same class with different families.
void add_importer(const char* implementation, av_importer::family family)
{
    KX::CM::registerComponentFactory(implementation, [family](const KX::RPtr<RComponentInfo>& info) {
        return KX::RPtr<RComponent>(new av_importer(info, family));
    });
}

// The codec is copied into the factory as a std::string, so nothing depends on the caller's
// pointer staying valid. The libav encoder name is fixed at registration, not when a component is
// built.
void add_encoder(const char* implementation, std::string codec)
{
    KX::CM::registerComponentFactory(implementation, [codec](const KX::RPtr<RComponentInfo>& info) {
        return KX::RPtr<RComponent>(new av_encoder(info, codec));
    });
}

} // namespace

void register_components()
{
    // libav's own log stays quiet; the components report their failures.
    mxav::quiet_libav_log();
    add<wav_importer>("kx.wav-importer");
    add<y4m_importer>("kx.y4m-importer");
    add_importer("kx.av-importer.mov", av_importer::family::mov);
    add_importer("kx.av-importer", av_importer::family::other);
    add<time_trim>("kx.time-trim");
    add<clip_join>("kx.clip-join");
    add<watermark>("kx.watermark");
    add<scaler>("kx.scaler");
    add<resampler>("kx.resampler");
    add_encoder("kx.encoder.h264", "libx264");
    add_encoder("kx.encoder.ffv1", "ffv1");
    add_encoder("kx.encoder.aac", "aac");
    add_encoder("kx.encoder.flac", "flac");
    // libopus where the build has it, else libavcodec's own encoder.
    add_encoder("kx.encoder.opus", avcodec_find_encoder_by_name("libopus") ? "libopus" : "opus");
    add<bitstream_packetizer>("kx.bitstream");
    add<av_exporter>("kx.av-exporter");
}

} // namespace kxcomponents
