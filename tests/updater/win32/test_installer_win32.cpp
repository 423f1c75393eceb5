// The updater on Windows: the verified package is an NSIS installer, written to a fresh folder and
// started in the configured mode (passive by default), after which the program must end at once.
// A stand-in installer built beside this test records how it was started.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <io.h>
#include <windows.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/unique_fd.h"
#include "updater/error.h"
#include "updater/installer.h"
#include "updater/manifest.h"
#include "updater/updater.h"

namespace velkor::updater {
namespace {

namespace fs = std::filesystem;

fs::path beside_this_program(const wchar_t* name) {
    std::wstring program(MAX_PATH, L'\0');
    program.resize(GetModuleFileNameW(nullptr, program.data(), MAX_PATH));
    return fs::path(program).parent_path() / name;
}

struct Started {
    std::wstring program;
    std::wstring command_line;
};

// What the stand-in recorded, once it has: it runs on its own, after install_package returned.
std::optional<Started> wait_for_record(const fs::path& record) {
    for (int attempt = 0; attempt < 300; ++attempt) {
        std::ifstream in(record, std::ios::binary);
        const std::string bytes((std::istreambuf_iterator<char>(in)),
                                std::istreambuf_iterator<char>());
        std::wstring text(bytes.size() / sizeof(wchar_t), L'\0');
        std::memcpy(text.data(), bytes.data(), text.size() * sizeof(wchar_t));
        const auto first = text.find(L'\n');
        const auto second = first == std::wstring::npos ? first : text.find(L'\n', first + 1);
        if (second != std::wstring::npos) {
            return Started{text.substr(0, first), text.substr(first + 1, second - first - 1)};
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return std::nullopt;
}

TEST(WindowsInstaller, StartsTheInstallerInItsModeAndTheProgramMustEnd) {
    struct Case {
        std::string mode;
        std::wstring switches;
    };
    const std::vector<Case> cases{{"passive", L" /P"}, {"quiet", L" /S"}, {"basicUi", L""}};
    const fs::path record =
        fs::temp_directory_path() /
        (L"velkor-stand-in-" + std::to_wstring(GetCurrentProcessId()) + L".txt");
    SetEnvironmentVariableW(L"VELKOR_STAND_IN_RECORD", record.c_str());
    for (const auto& each : cases) {
        std::error_code ignored;
        fs::remove(record, ignored);
        const UniqueFd package(_wopen(beside_this_program(L"velkor_stand_in_installer.exe").c_str(),
                                      _O_RDONLY | _O_BINARY));
        ASSERT_TRUE(package);
        EXPECT_TRUE(install_package(package.get(), {}, each.mode)) << each.mode;
        const auto started = wait_for_record(record);
        ASSERT_TRUE(started) << "the installer did not start in mode " << each.mode;
        const fs::path program(started->program);
        EXPECT_EQ(program.filename(), L"Velkor-setup.exe");
        EXPECT_EQ(program.parent_path().filename().wstring().rfind(L"velkor-update-", 0), 0U);
        EXPECT_EQ(started->command_line, L"\"" + program.wstring() + L"\"" + each.switches);
        fs::remove_all(program.parent_path(), ignored);
    }
    fs::remove(record);
}

TEST(WindowsInstaller, AWindowsBuildAsksForItsNsisPackageFirst) {
    EXPECT_EQ(build_target(), "windows-x86_64");
    const UpdaterOptions options;
    EXPECT_EQ(target_names(options.target, options.installer_kind),
              (std::vector<std::string>{"windows-x86_64-nsis", "windows-x86_64"}));
}

TEST(WindowsInstaller, ThereIsNoExecutableToReplaceOnWindows) {
    EXPECT_THROW(install_executable(-1, "C:\\velkor.exe"), Error);
}

}  // namespace
}  // namespace velkor::updater
