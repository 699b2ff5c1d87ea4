// A component directory made by a test: one folder per component with its
// "info.xml" and option file.
#pragma once

#include "support/test_folder.h"

#include <filesystem>
#include <fstream>
#include <string>

namespace component_test {

inline std::string info_xml(const std::string& name, const std::string& type, const std::string& media,
                            const std::string& sub_type)
{
    return "<component><name>" + name + "</name><type>" + type + "</type><media>" + media + "</media><subType>" +
           sub_type + "</subType></component>\n";
}

class description_folder {
public:
    description_folder() : root_(test_support::fresh_test_folder("mxencode-components")) {}
    ~description_folder()
    {
        std::error_code ec;
        std::filesystem::remove_all(root_, ec);
    }
    description_folder(const description_folder&) = delete;
    description_folder& operator=(const description_folder&) = delete;

    std::string path() const { return root_.string(); }

    void write(const std::string& relative, const std::string& content) const
    {
        const std::filesystem::path file = root_ / relative;
        std::filesystem::create_directories(file.parent_path());
        std::ofstream(file, std::ios::binary) << content;
    }

    // A component folder with the given description and options.
    void component(const std::string& folder, const std::string& info, const std::string& options = "<options/>") const
    {
        write(folder + "/info.xml", info);
        write(folder + "/options.tix", options);
    }

    // A component with an ordinary description and the given option elements.
    void options(const std::string& folder, const std::string& option_elements) const
    {
        component(folder, info_xml(folder, "filter", "video", "test"), "<options>" + option_elements + "</options>");
    }

private:
    std::filesystem::path root_;
};

} // namespace component_test
