// A fresh folder for one test under the temporary folder. Its name holds the
// test's name and a random part, so that runs of the same test at the same
// time (another build, another checkout) never share a folder.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <random>
#include <string>

namespace test_support {

inline std::filesystem::path fresh_test_folder(const std::string& prefix)
{
    static std::random_device random;
    const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = prefix + "-" + std::to_string(random()) + "-" + (info ? info->name() : "test");
    for (char& c : name)
        if (c == '/' || c == '\\')
            c = '_';
    const std::filesystem::path folder = std::filesystem::temp_directory_path() / name;
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    return folder;
}

} // namespace test_support
