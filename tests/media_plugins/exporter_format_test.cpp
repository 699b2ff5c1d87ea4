// A file exporter that has opened its output keeps requiring the format it
// started with, so that a chain built again during the run delivers it.
#include "fake_proxy.h"

#include "media/importer_base.h"
#include "media/media_plugins.h"

#include "mxcore/names.h"
#include "support/test_folder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace {

using mxmedia_test::fake_proxy;

TEST(file_exporters, keep_requiring_the_format_they_started_with)
{
    mxcore::plugin_db db;
    mxmedia::register_media_plugins(db);
    const std::string dir = test_support::fresh_test_folder("mxmedia-pin").string();
    fake_proxy proxy;
    auto exporter = mxbase::ptr_dynamic_cast<mxcore::media>(db.create_plugin(mxmedia::wav_exporter_id, "e"));
    ASSERT_TRUE(exporter);
    exporter->configure(mxcore::properties{{mxcore::names::url, new mxcore::property_string(dir + "/out.wav")}});
    exporter->update();
    exporter->set_proxy(&proxy);
    const auto at_8k = mxmedia::audio_properties(8000, 2, 16, false, 0);
    const auto at_16k = mxmedia::audio_properties(16000, 2, 16, false, 0);
    EXPECT_TRUE(exporter->evaluate_in_node("in", at_16k, 0).empty());
    ASSERT_TRUE(exporter->evaluate_in_node("in", at_8k, 0).empty());
    ASSERT_TRUE(exporter->connect_in_node("in", "b1"));
    exporter->update();
    ASSERT_TRUE(exporter->init());
    // The file's header says 8000 Hz: a stream of another rate is refused.
    EXPECT_FALSE(exporter->evaluate_in_node("in", at_16k, 0).empty());
    EXPECT_TRUE(exporter->evaluate_in_node("in", at_8k, 0).empty());
    exporter = nullptr;
    std::filesystem::remove_all(dir);
}

} // namespace
