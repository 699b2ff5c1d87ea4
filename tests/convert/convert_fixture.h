// Runs source -> converters -> exporter graphs with the push controller and
// reads the written files back.
#pragma once

#include "convert/convert_plugins.h"
#include "media/media_plugins.h"
#include "support/media_files.h"

#include "mxbase/file.h"
#include "mxcore/names.h"
#include "mxcore/plugin_db.h"
#include "mxencode/graph.h"
#include "mxencode/media_proxy.h"
#include "mxencode/runtimecontroller_push.h"
#include "support/test_folder.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace convert_test {

namespace fs = std::filesystem;

inline mxcore::properties int_cfg(std::initializer_list<std::pair<const char*, int64_t>> values)
{
    // The set takes over the new property; nothing here deletes it.
    mxcore::properties cfg;
    for (const auto& [key, value] : values)
        cfg.set(key, new mxcore::property_int(value));
    return cfg;
}

inline mxcore::properties with(mxcore::properties cfg, const char* key, const std::string& value)
{
    // `cfg` is a copy, so the caller's set stays as it was. A test can add the file's name to
    // `wanted` for the exporter and still give the plain set to a converter.
    cfg.set(key, new mxcore::property_string(value));
    return cfg;
}

struct step {
    // A bare pointer: the id must outlive the step, as the plugin id constants do. The plugin
    // needs nodes named "in" and "out", because `run` connects it by these names.
    const char* plugin_id;
    mxcore::properties configuration;
};

using test_support::wav_file;
using test_support::y4m_file;

// GoogleTest makes a new object for each test, so the plugin database and the folder are not
// shared between tests.
class convert_run : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A graph needs both sets: importers and exporters from the first, converters from the
        // second.
        mxmedia::register_media_plugins(db_);
        mxconvert::register_convert_plugins(db_);
        dir_ = test_support::fresh_test_folder("mxconvert");
    }
    void TearDown() override { fs::remove_all(dir_); }

    // The way back from this UTF-8 string is fs::u8path. Building a path from it directly would
    // read it in the local code page on Windows.
    std::string path(const std::string& name) const { return mxbase::fileutil::path_to_utf8(dir_ / fs::u8path(name)); }

    // source -> steps... -> exporter, each link made directly (max depth 0),
    // then `before_run`. The run's result; `failure` gets the controller's text.
    bool run(const std::string& source_url, const char* source_node, const std::vector<step>& steps,
             const char* exporter, mxcore::properties exporter_cfg, std::string* failure = nullptr,
             const std::function<void()>& before_run = {})
    {
        // "test:tone?..." gets the signal importer, "a.y4m" the y4m one and anything else the WAV
        // one. The length check comes first because size() - 4 would wrap around for a shorter
        // name.
        const char* importer = source_url.rfind("test:", 0) == 0
                                   ? mxmedia::signal_importer_id
                                   : (source_url.size() > 4 && source_url.substr(source_url.size() - 4) == ".y4m"
                                          ? mxmedia::y4m_importer_id
                                          : mxmedia::wav_importer_id);
        mxencode::graph g("g", db_);
        // `from` and `from_node` hold the open end of the chain: first the importer's
        // `source_node`, then "out" of the latest converter. With no steps the importer is linked
        // straight to the exporter.
        std::string from = g.add_plugin(importer, "test", url_of(source_url), "src");
        std::string from_node = source_node;
        int n = 0;
        for (const step& s : steps) {
            // The running number keeps the names apart when a chain uses the same plugin twice.
            const std::string id = g.add_plugin(s.plugin_id, "test", s.configuration, "c" + std::to_string(n++));
            if (!g.connect(from, from_node, id, "in", 0)) {
                // A false result alone could pass for the failed run that a test expects.
                // ADD_FAILURE makes a bad link fail the test in any case.
                ADD_FAILURE() << "cannot connect " << from << ":" << from_node << " to " << id;
                return false;
            }
            from = id;
            from_node = "out";
        }
        const std::string to = g.add_plugin(exporter, "test", exporter_cfg, "dst");
        if (!g.connect(from, from_node, to, "in", 0)) {
            ADD_FAILURE() << "cannot connect " << from << ":" << from_node << " to the exporter";
            return false;
        }
        if (before_run)
            before_run();
        mxencode::runtimecontroller_push controller;
        const bool ok = controller.run(&g, nullptr);
        if (failure)
            *failure = controller.get_failure();
        // Cleared on each run, so an exporter without counts shows -1 and not the numbers of the
        // run before.
        last_exporter_seconds_ = -1.0;
        last_exporter_bytes_ = -1;
        // Read here because the graph is local and ends with this function. This happens after a
        // failed run too.
        if (const auto* proxy = g.get_media_proxy_const(to)) {
            if (const auto* counts = dynamic_cast<const mxcore::stream_counts*>(proxy->get_plugin().get())) {
                last_exporter_seconds_ = counts->media_seconds();
                last_exporter_bytes_ = counts->bytes_received();
            }
        }
        return ok;
    }

    static mxcore::properties url_of(const std::string& url)
    {
        return mxcore::properties{{mxcore::names::url, new mxcore::property_string(url)}};
    }

    static std::string read_bytes(const std::string& file) { return test_support::read_bytes(file); }
    static wav_file read_wav(const std::string& file) { return test_support::read_wav(file); }
    static y4m_file read_y4m(const std::string& file) { return test_support::read_y4m(file); }

    mxcore::plugin_db db_;
    fs::path dir_;
    // What the exporter of the last run took in.
    double last_exporter_seconds_ = -1.0;
    int64_t last_exporter_bytes_ = -1;
};

// Little-endian signed samples of `bytes` bytes each.
inline std::vector<int32_t> samples_of(const std::string& payload, unsigned bytes)
{
    // Bytes at the end that do not fill a sample are dropped. `bytes` must be 1 to 4: zero would
    // divide by zero, and more would make the shifts below invalid.
    std::vector<int32_t> out(payload.size() / bytes);
    for (std::size_t i = 0; i < out.size(); ++i) {
        uint32_t u = 0;
        for (unsigned b = 0; b < bytes; ++b)
            u |= uint32_t(uint8_t(payload[i * bytes + b])) << (8 * b);
        const unsigned shift = 32 - 8 * bytes;
        // Moves the sample's sign bit to bit 31 and back, which copies it into the upper bits.
        // Three bytes FF FF FF become FFFFFF00, or -256, and then -1.
        out[i] = int32_t(u << shift) >> shift;
    }
    return out;
}

inline std::vector<float> floats_of(const std::string& payload)
{
    std::vector<float> out(payload.size() / 4);
    // Copied, since the string's bytes need not be aligned for floats. The bytes are taken in the
    // host's order, so this needs a little-endian host.
    std::memcpy(out.data(), payload.data(), out.size() * 4);
    return out;
}

} // namespace convert_test
