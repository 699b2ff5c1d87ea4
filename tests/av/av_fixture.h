// Real media files made in the test, read through the container importer in
// graphs run by the push controller, and the outputs read back.
#pragma once

#include "media_maker.h"

#include "av/av_plugins.h"
#include "media/media_plugins.h"
#include "support/media_files.h"

#include "mxbase/file.h"
#include "mxcore/media.h"
#include "mxcore/names.h"
#include "mxcore/plugin_db.h"
#include "mxencode/graph.h"
#include "mxencode/media_proxy.h"
#include "mxencode/runtimecontroller_push.h"
#include "support/test_folder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace av_test {

namespace fs = std::filesystem;

using test_support::wav_file;
using test_support::y4m_file;

// Gives each test its own plugin database and an emptied folder. run() and run_chain() build a
// graph around one source and one exporter, run it to its end and return the controller's verdict,
// after which the read functions load the file that was written.
class av_run : public ::testing::Test {
protected:
    void SetUp() override
    {
        mxmedia::register_media_plugins(db_);
        mxav::register_av_plugins(db_);
        dir_ = test_support::fresh_test_folder("mxav");
    }
    // Runs after a failed test too, so the files made are gone by then either way.
    void TearDown() override { fs::remove_all(dir_); }

    // Takes and returns UTF-8, with the conversion to the platform's own path form in between, so
    // names beyond ASCII work as well.
    std::string path(const std::string& name) const { return mxbase::fileutil::path_to_utf8(dir_ / fs::u8path(name)); }

    static mxcore::properties url_of(const std::string& url)
    {
        return mxcore::properties{{mxcore::names::url, new mxcore::property_string(url)}};
    }

    // Makes a file or fails the test.
    made_media make(const std::string& name, const std::string& container, const audio_description& audio,
                    const video_description& video)
    {
        made_media made;
        std::string error;
        // An EXPECT, because the fatal ASSERT macros cannot be used in a function that returns a
        // value. After a failure the test goes on with whatever `made` holds.
        EXPECT_TRUE(make_media(path(name), container, audio, video, made, error)) << error;
        return made;
    }

    // The av importer of `url`, updated: its out nodes describe the file.
    mxbase::ptr_refcount<mxcore::media> importer(const std::string& url)
    {
        mxbase::ptr_refcount<mxcore::plugin> plugin = db_.create_plugin(mxav::av_importer_id, "src");
        plugin->configure(url_of(url));
        plugin->update();
        // The cast gives null for a plugin that is not a media plugin, so the result can be
        // checked by the caller.
        return mxbase::ptr_refcount<mxcore::media>(dynamic_cast<mxcore::media*>(plugin.get()));
    }

    // The av importer's node `node` of `source` connected to `exporter`
    // (configured with `cfg`), with room for `depth` plugins between, then
    // run. The run's result; `failure` gets the controller's text and
    // `inserted` the ids of the plugins the graph put between.
    bool run(const std::string& source, const std::string& node, const char* exporter, mxcore::properties cfg,
             int depth, std::string* failure = nullptr, std::vector<std::string>* inserted = nullptr)
    {
        mxencode::graph g("g", db_);
        const std::string src = g.add_plugin(mxav::av_importer_id, "test", url_of(source), "src");
        const std::string dst = g.add_plugin(exporter, "test", cfg, "dst");
        if (!g.connect(src, node, dst, "in", depth)) {
            // Recorded as a test failure besides returning false, so a test that expects the run
            // to fail cannot pass because the link was refused. `failure` and `inserted` are left
            // untouched on this path.
            ADD_FAILURE() << "cannot connect " << src << ":" << node << " to " << exporter;
            return false;
        }
        // Read after connect(), which is what puts the extra plugins in. The list is cleared
        // first, so one vector can serve several runs, and sorted, so a test can compare it
        // without knowing the order of the graph's proxies.
        if (inserted) {
            inserted->clear();
            for (const auto& [id, proxy] : g.get_proxies())
                if (g.is_auto_inserted(id))
                    inserted->push_back(proxy->get_plugin()->get_info().get(mxcore::names::db_id));
            std::sort(inserted->begin(), inserted->end());
        }
        mxencode::runtimecontroller_push controller;
        const bool ok = controller.run(&g, nullptr);
        if (failure)
            *failure = controller.get_failure();
        return ok;
    }

    // One plugin between importer and exporter in run_chain(). It is expected to take its input on
    // "in" and give its output on "out".
    struct step {
        std::string plugin_id;
        mxcore::properties configuration;
    };

    // `importer_id` reading `source`, its node `node` through `steps` (each
    // link made directly) into `exporter`, then run.
    bool run_chain(const char* importer_id, const std::string& source, const std::string& node,
                   const std::vector<step>& steps, const char* exporter, mxcore::properties cfg,
                   std::string* failure = nullptr)
    {
        mxencode::graph g("g", db_);
        std::string from = g.add_plugin(importer_id, "test", url_of(source), "src");
        std::string from_node = node;
        // Numbers the steps c0, c1 and so on, which keeps their ids apart from each other and from
        // "src" and "dst", even when the same plugin is used twice.
        int n = 0;
        for (const step& s : steps) {
            const std::string id = g.add_plugin(s.plugin_id, "test", s.configuration, "c" + std::to_string(n++));
            // Depth 0 leaves no room for inserted plugins, so a step that does not accept the
            // previous output fails here and is not quietly converted.
            if (!g.connect(from, from_node, id, "in", 0)) {
                ADD_FAILURE() << "cannot connect " << from << ":" << from_node << " to " << id;
                return false;
            }
            from = id;
            // `node` names the importer's output and applies to the first link alone; from here on
            // the chain leaves through the step's "out". Without steps the importer is linked
            // straight to the exporter.
            from_node = "out";
        }
        const std::string to = g.add_plugin(exporter, "test", cfg, "dst");
        if (!g.connect(from, from_node, to, "in", 0)) {
            ADD_FAILURE() << "cannot connect " << from << ":" << from_node << " to the exporter";
            return false;
        }
        mxencode::runtimecontroller_push controller;
        const bool ok = controller.run(&g, nullptr);
        if (failure)
            *failure = controller.get_failure();
        return ok;
    }

    static std::string read_bytes(const std::string& file) { return test_support::read_bytes(file); }
    static wav_file read_wav(const std::string& file) { return test_support::read_wav(file); }
    static y4m_file read_y4m(const std::string& file) { return test_support::read_y4m(file); }

    mxcore::plugin_db db_;
    fs::path dir_;
};

// Reads a payload as little-endian 16-bit samples whatever the host's byte order: bytes 0x34 0x12
// give 0x1234, and 0xFF 0xFF give -1. An odd byte at the end is ignored.
inline std::vector<int16_t> samples16(const std::string& payload)
{
    std::vector<int16_t> out(payload.size() / 2);
    // The cast to uint8_t comes first because char may be signed: a low byte of 0x80 would
    // otherwise be extended to 0xFF80 and overwrite the high byte.
    for (std::size_t i = 0; i < out.size(); ++i)
        out[i] = int16_t(uint16_t(uint8_t(payload[2 * i])) | uint16_t(uint8_t(payload[2 * i + 1]) << 8));
    return out;
}

} // namespace av_test
