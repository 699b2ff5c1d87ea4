// A component directory with the test components' descriptions, loaded into
// the default component manager, and a test source to read.
#pragma once

#include "support/file_url.h"
#include "support/test_folder.h"

#include "kx/component_manager.h"
#include "mxbase/file.h"
#include "kxtestkit/kxtestkit.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace kx_test {

inline std::string description(const std::string& name, const std::string& type, const std::string& media,
                               const std::string& sub_type, const std::string& implementation,
                               const std::string& extra = "")
{
    return "<component><name>" + name + "</name><type>" + type + "</type><media>" + media + "</media><subType>" +
           sub_type + "</subType><implementation>" + implementation + "</implementation>" + extra + "</component>";
}

class kx_fixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        kxtestkit::register_test_components();
        root_ = test_support::fresh_test_folder("mxencode-kx");
        write("components/a-importer/info.xml",
              description("Test importer", "importer", "movie", "kxim", "kxtest.importer",
                          "<priority>10</priority><suffix>kxm</suffix>"));
        write("components/a-importer/options.tix", "<options><option id='fail-at' type='real' default=''/></options>");
        write("components/b-pass/info.xml", description("Test pass", "filter", "video", "kxps", "kxtest.pass"));
        write("components/b-pass/options.tix", "<options><option id='analysis' type='bool' default='0'/></options>");
        write("components/c-exporter/info.xml", description("Test exporter", "exporter", "movie", "kxex", "kxtest.exporter"));
        write("components/c-exporter/options.tix", "<options/>");
        write("source.kxm", "kxtest-media\nduration 2\nvideo 25\naudio 10\ntimecode 10:00:00:00@25\n");
    }

    void TearDown() override
    {
        std::error_code ec;
        std::filesystem::remove_all(root_, ec);
    }

    void write(const std::string& relative, const std::string& content) const
    {
        const std::filesystem::path file = root_ / mxbase::fileutil::path_from_utf8(relative);
        std::filesystem::create_directories(file.parent_path());
        std::ofstream(file, std::ios::binary) << content;
    }

    // UTF-8 texts, as the framework takes paths.
    std::string path(const std::string& relative) const
    {
        return mxbase::fileutil::path_to_utf8(root_ / mxbase::fileutil::path_from_utf8(relative));
    }

    int load() { return KX::CM::RComponentManager::getDefault()->loadComponentInformation(path("components")); }

    KX::RPtr<KX::CM::RComponentInfo> find(uint32_t type, uint32_t sub_type) const
    {
        std::vector<KX::RPtr<KX::CM::RComponentInfo>> found;
        KX::CM::RComponentManager::getDefault()->findComponents(KX::CM::RComponentInfoMatch(type, sub_type), found);
        return found.empty() ? KX::RPtr<KX::CM::RComponentInfo>() : found.front();
    }

    std::filesystem::path root_;
};

} // namespace kx_test
