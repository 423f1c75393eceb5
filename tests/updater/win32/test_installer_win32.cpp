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
    // The unattended modes have Velkor started again once installed; the whole installer asks.
    const std::vector<Case> cases{{"passive", L" /P /R"}, {"quiet", L" /S /R"}, {"basicUi", L""}};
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

void write_file(const fs::path& path) { std::ofstream(path, std::ios::binary) << "MZ"; }

// The installers an update left in the temporary folder go, those still running stay until a
// later sweep; nothing of another name is touched.
TEST(WindowsInstaller, DownloadedInstallersAreRemovedOnceNoLongerRunning) {
    const fs::path temp =
        fs::temp_directory_path() / (L"velkor-sweep-" + std::to_wstring(GetCurrentProcessId()));
    const fs::path done = temp / L"velkor-update-0123456789abcdef";
    const fs::path running = temp / L"velkor-update-fedcba9876543210";
    const fs::path other = temp / L"other-update";
    for (const auto& folder : {done, running, other}) {
        fs::create_directories(folder);
        write_file(folder / L"Velkor-setup.exe");
    }
    const fs::path loose = temp / L"velkor-update-file";
    write_file(loose);
    // As Windows holds a running program's file: open, deletion not shared.
    const HANDLE held = CreateFileW((running / L"Velkor-setup.exe").c_str(), GENERIC_READ,
                                    FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);

    EXPECT_EQ(remove_downloaded_installers(temp), 1);
    EXPECT_FALSE(fs::exists(done));
    EXPECT_TRUE(fs::exists(running / L"Velkor-setup.exe"));
    EXPECT_TRUE(fs::exists(other / L"Velkor-setup.exe"));
    EXPECT_TRUE(fs::exists(loose));

    CloseHandle(held);
    EXPECT_EQ(remove_downloaded_installers(temp), 0);
    EXPECT_FALSE(fs::exists(running));
    EXPECT_TRUE(fs::exists(other / L"Velkor-setup.exe"));
    fs::remove_all(temp);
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
