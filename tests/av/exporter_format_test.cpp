// The container exporter, once its header is written, requires the streams
// as they started, so that a chain built again during the run delivers them.
#include "av_fixture.h"

#include "media_plugins/fake_proxy.h"

#include "av/av_support.h"

namespace av_test {
namespace {

TEST_F(av_run, the_exporter_keeps_requiring_the_streams_it_started_with)
{
    make("tone.mka", "matroska", {"flac", 48000, 2, 0.2}, {});
    const mxcore::properties at_48k = importer(path("tone.mka"))->get_out_node_const("audio")->get_current();
    mxcore::properties at_44k = at_48k;
    at_44k.set(mxcore::names::sample_rate, new mxcore::property_int(44100));
    mxcore::properties mono = at_48k;
    mono.set(mxcore::names::channel_count, new mxcore::property_int(1));

    auto exporter = mxbase::ptr_dynamic_cast<mxcore::media>(db_.create_plugin(mxav::av_exporter_id, "dst"));
    ASSERT_TRUE(exporter);
    exporter->configure(url_of(path("out.mka")));
    exporter->update();
    mxmedia_test::fake_proxy proxy;
    exporter->set_proxy(&proxy);
    EXPECT_TRUE(exporter->evaluate_in_node("audio", at_44k, 0).empty());
    ASSERT_TRUE(exporter->evaluate_in_node("audio", at_48k, 0).empty());
    ASSERT_TRUE(exporter->connect_in_node("audio", "b1"));
    exporter->update();
    ASSERT_TRUE(exporter->init());

    EXPECT_TRUE(exporter->evaluate_in_node("audio", at_48k, 0).empty());
    EXPECT_FALSE(exporter->evaluate_in_node("audio", at_44k, 0).empty());
    EXPECT_FALSE(exporter->evaluate_in_node("audio", mono, 0).empty());
    exporter = nullptr;
}

} // namespace
} // namespace av_test
