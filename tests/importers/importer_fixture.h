// A graph over the stock media plugins and the test kit, a folder of small
// WAV and Y4M files, and probe importers that tell what they were offered.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "media/media_plugins.h"
#include "mxbase/es.h"
#include "mxbase/file.h"
#include "mxcore/constraint.h"
#include "mxcore/ioutil.h"
#include "mxcore/media.h"
#include "mxcore/names.h"
#include "mxcore/plugin_db.h"
#include "mxcore/property.h"
#include "mxcore/report.h"
#include "mxencode/graph.h"
#include "mxencode/media_proxy.h"
#include "testkit/testkit.h"
#include "support/graph_internals.h"
#include "support/test_folder.h"

namespace importer_test {

namespace fs = std::filesystem;
using mxbase::ptr_refcount;
using mxcore::properties;
using mxcore::property_string;
namespace names = mxcore::names;

// What a probe importer does in preflight: it notes the reader's position,
// reads `consume` bytes and answers `accept`.
struct probe_behaviour {
    bool accept = false;
    std::size_t consume = 0;
    // update() raises once a URL is configured: a source that passes
    // preflight but cannot be read.
    bool fail_update = false;
    std::shared_ptr<std::vector<int64_t>> positions_seen = std::make_shared<std::vector<int64_t>>();
};

class probe_importer : public mxcore::importer {
public:
    probe_importer(const std::string& db_id, const std::string& graph_id, probe_behaviour behaviour)
        : importer(db_id, graph_id), behaviour_(std::move(behaviour))
    {
        set_info_value(names::interface_type, names::interface_importer);
        set_configuration_constraint(names::url, new mxcore::constraint_string);
        add_in_node("in");
        add_out_node("audio");
        set_current("audio", properties{{names::media_type, mxtestkit::audio_type()}});
    }
    bool preflight(const std::string&, const ptr_refcount<mxcore::reader>& r) override
    {
        behaviour_.positions_seen->push_back(r->seek(0, mxcore::seek_from_current));
        std::vector<char> bytes(behaviour_.consume);
        if (!bytes.empty())
            r->read(bytes.data(), bytes.size());
        return behaviour_.accept;
    }
    void update() override
    {
        if (behaviour_.fail_update && get_configuration().is_present(names::url))
            mxbase::es::arg::raise("tests/importers/importer_fixture.h", __LINE__, "probe cannot read its source");
    }

private:
    probe_behaviour behaviour_;
};

// A template importer whose two out nodes both carry audio.
class twin_template : public mxcore::importer {
public:
    twin_template(const std::string& db_id, const std::string& graph_id) : importer(db_id, graph_id)
    {
        set_info_value(names::interface_type, names::interface_importer);
        set_configuration_constraint(names::url, new mxcore::constraint_string);
        add_out_node("a1");
        add_out_node("a2");
        set_current("a1", properties{{names::media_type, mxtestkit::audio_type()}});
        set_current("a2", properties{{names::media_type, mxtestkit::audio_type()}});
    }
    bool preflight(const std::string&, const ptr_refcount<mxcore::reader>&) override { return false; }
};

inline void put_u16(std::string& s, uint16_t v)
{
    s += char(v & 0xff);
    s += char(v >> 8);
}
inline void put_u32(std::string& s, uint32_t v)
{
    put_u16(s, uint16_t(v & 0xffff));
    put_u16(s, uint16_t(v >> 16));
}

// A mono 16-bit PCM WAV file of `samples` sample frames.
inline std::string wav_bytes(uint32_t sample_rate, uint32_t samples)
{
    std::string s = "RIFF";
    put_u32(s, 36 + samples * 2);
    s += "WAVEfmt ";
    put_u32(s, 16);
    put_u16(s, 1);
    put_u16(s, 1);
    put_u32(s, sample_rate);
    put_u32(s, sample_rate * 2);
    put_u16(s, 2);
    put_u16(s, 16);
    s += "data";
    put_u32(s, samples * 2);
    for (uint32_t i = 0; i < samples; ++i)
        put_u16(s, uint16_t(i * 37));
    return s;
}

// A 4x4 yuv420p Y4M stream of `frames` pictures.
inline std::string y4m_bytes(int frames)
{
    std::string s = "YUV4MPEG2 W4 H4 F25:1 Ip A1:1 C420jpeg\n";
    for (int i = 0; i < frames; ++i)
        s += "FRAME\n" + std::string(16 + 4 + 4, char(16 + i));
    return s;
}

class importer_graph : public ::testing::Test {
protected:
    void SetUp() override
    {
        mxmedia::register_media_plugins(db_);
        mxtestkit::register_test_plugins(db_);
        dir_ = test_support::fresh_test_folder("mxencode-importers");
        wav_ = write_file("tone.wav", wav_bytes(8000, 800));
        y4m_ = write_file("bars.y4m", y4m_bytes(2));
    }
    void TearDown() override { fs::remove_all(dir_); }

    std::string write_file(const std::string& name, const std::string& bytes)
    {
        const fs::path p = dir_ / fs::u8path(name);
        std::ofstream(p, std::ios::binary) << bytes;
        return mxbase::fileutil::path_to_utf8(p);
    }

    void register_probe(const std::string& id, int32_t rank, const probe_behaviour& behaviour)
    {
        db_.register_plugin(
            id,
            [behaviour](const std::string& db_id, const std::string& graph_id) {
                return ptr_refcount<mxcore::plugin>(new probe_importer(db_id, graph_id, behaviour));
            },
            rank);
    }

    static properties url_config(const std::string& url)
    {
        return properties{{names::url, new property_string(url)}};
    }

    std::string db_id_of(const mxencode::graph& g, const std::string& graph_id) const
    {
        return g.get_media_proxy_const(graph_id)->get_plugin()->get_info().get("db.id");
    }

    mxcore::plugin_db db_;
    fs::path dir_;
    std::string wav_, y4m_;
};

} // namespace importer_test
