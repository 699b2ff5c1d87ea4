// A component directory made by the test, with the test components under the
// subtypes a chain job uses, set as the framework's component path, and test
// sources to read.
#pragma once

#include "support/file_url.h"
#include "support/test_folder.h"

#include "kx/sys_conf.h"
#include "kxtestkit/kxtestkit.h"
#include "mxencode/og_chain.h"

#include "mxbase/es.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>

namespace chain_test {

inline std::string description(const std::string& name, const std::string& type, const std::string& media,
                               const std::string& sub_type, const std::string& implementation,
                               const std::string& extra = "")
{
    return "<component><name>" + name + "</name><type>" + type + "</type><media>" + media + "</media><subType>" +
           sub_type + "</subType><implementation>" + implementation + "</implementation>" + extra + "</component>";
}

// The message of the es::error `step` raises, "" when it raises none.
inline std::string error_of(const std::function<void()>& step)
{
    try {
        step();
    } catch (const mxbase::es::error& e) {
        return e.message();
    }
    return "";
}

class chain_fixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        kxtestkit::register_test_components();
        root_ = test_support::fresh_test_folder("mxencode-chain");
        component("a-importer", "Test importer", "importer", "movie", "kxim", "kxtest.importer",
                  "<priority>10</priority><suffix>kxm</suffix>");
        component("b-pass", "Test pass", "filter", "video", "kxps", "kxtest.pass");
        component("c-ftim", "Time range", "filter", "any", "ftim", "kxtest.pass");
        component("d-vtro", "Video intro", "filter", "video", "vtro", "kxtest.pass");
        component("e-atro", "Audio intro", "filter", "audio", "atro", "kxtest.pass");
        component("f-wate", "Watermark", "filter", "video", "wate", "kxtest.pass");
        component("g-venc", "Video encoder", "encoder", "video", "kxve", "kxtest.pass");
        component("h-aenc", "Audio encoder", "encoder", "audio", "kxae", "kxtest.pass");
        component("i-vpck", "Video packetizer", "packetizer", "video", "kxvp", "kxtest.pass");
        component("j-apck", "Audio packetizer", "packetizer", "audio", "kxap", "kxtest.pass");
        component("k-exporter", "Test exporter", "exporter", "movie", "kxex", "kxtest.exporter");
        write("av.kxm", "kxtest-media\nduration 2\nvideo 25\naudio 10\ntimecode 10:00:00:00@25\n");
        write("video.kxm", "kxtest-media\nduration 2\nvideo 25\n");
        write("audio.kxm", "kxtest-media\nduration 2\naudio 10\n");
        write("long.kxm", "kxtest-media\nduration 60\nvideo 1\n");
        write("none.kxm", "kxtest-media\nduration 1\n");
        reload();
    }

    void TearDown() override
    {
        chain_.reset();
        KX::CM::sys_conf::instance().clear();
        std::error_code ec;
        std::filesystem::remove_all(root_, ec);
    }

    void component(const std::string& folder, const std::string& name, const std::string& type,
                   const std::string& media, const std::string& sub_type, const std::string& implementation,
                   const std::string& extra = "") const
    {
        write("components/" + folder + "/info.xml", description(name, type, media, sub_type, implementation, extra));
        write("components/" + folder + "/options.tix", "<options/>");
    }

    // A new og_chain over the component folder as it now stands.
    void reload()
    {
        KX::CM::sys_conf::instance().clear();
        KX::CM::sys_conf::instance().set_value("common.component-path", path("components"));
        chain_ = std::make_unique<mxencode::og_chain>();
        mxencode::og_run_limits limits;
        limits.poll_interval = 0.005;
        limits.reporter_interval = 0.005;
        chain_->set_run_limits(limits);
    }

    void write(const std::string& relative, const std::string& content) const
    {
        const std::filesystem::path file = root_ / relative;
        std::filesystem::create_directories(file.parent_path());
        std::ofstream(file, std::ios::binary) << content;
    }

    std::string path(const std::string& relative) const { return (root_ / relative).string(); }
    std::string url(const std::string& relative) const { return test_support::file_url(path(relative)); }

    mxencode::og_chain& chain() { return *chain_; }

    mxbase::ptr_refcount<mxencode::og_input> input(const std::string& relative, mxencode::og_input::e_usage usage)
    {
        auto made = chain_->create_input(url(relative), usage);
        EXPECT_TRUE(made) << relative;
        return made;
    }

    std::filesystem::path root_;
    std::unique_ptr<mxencode::og_chain> chain_;
};

} // namespace chain_test
