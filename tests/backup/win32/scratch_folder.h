#pragma once

// What the Windows tests of the backups share: a folder of their own under the temporary folder,
// removed with everything in it when the test ends, and a file's whole content.

#include <gtest/gtest.h>
#include <windows.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <system_error>

namespace velkor::backup::testing {

inline std::string content_of(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

class ScratchFolderTest : public ::testing::Test {
  protected:
    explicit ScratchFolderTest(const std::wstring& prefix)
        : root_(std::filesystem::temp_directory_path() /
                (prefix + std::to_wstring(GetCurrentProcessId()))) {
        std::filesystem::create_directories(root_);
    }
    ~ScratchFolderTest() override {
        std::error_code ignored;
        std::filesystem::remove_all(root_, ignored);
    }
    ScratchFolderTest(const ScratchFolderTest&) = delete;
    ScratchFolderTest& operator=(const ScratchFolderTest&) = delete;
    ScratchFolderTest(ScratchFolderTest&&) = delete;
    ScratchFolderTest& operator=(ScratchFolderTest&&) = delete;

    std::filesystem::path root_;
};

}  // namespace velkor::backup::testing
