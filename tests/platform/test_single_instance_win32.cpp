// One running program per data folder: the named mutex, and a second start that brings the
// first program's window forward and ends with status 0, in this process and from another one.

#include <gtest/gtest.h>
#include <windows.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "core/app_context.h"
#include "platform/utf16.h"
#include "platform/win32/unique_handle.h"
#include "platform/win32/win32_single_instance.h"
#include "platform/win32/win32_window.h"
#include "platform/win32_test_window.h"

namespace velkor::win32 {
namespace {

using testing::pump_messages;
using testing::test_icon;
using testing::velkor_window;

constexpr const char* identifier = "com.velkor.app";
constexpr const wchar_t* child_variable = L"VELKOR_TEST_SECOND_START_FOLDER";

// A folder name of this test run alone, so that runs never meet.
std::string fresh_folder(const char* name) {
    return "C:\\velkor-test-" + std::to_string(GetCurrentProcessId()) + "\\" + name;
}

TEST(SingleInstanceName, OneNamePerFolderWhateverItsSpelling) {
    const std::wstring name = SingleInstance::mutex_name(
        identifier, "C:\\Users\\Zo\xC3\xAB\\AppData\\Local\\com.velkor.app");
    // The whole machine's name space, the user's own name in it.
    const std::wstring prefix = L"Global\\com.velkor.app-";
    EXPECT_EQ(name.rfind(prefix, 0), 0U);
    const std::wstring sid = name.substr(prefix.size() + 16);
    EXPECT_EQ(sid.rfind(L"-S-1-", 0), 0U) << platform::narrow(name);
    for (const char* spelling : {"c:\\users\\zo\xC3\xAB\\appdata\\local\\com.velkor.app",
                                 "C:/Users/Zo\xC3\xAB/AppData/Local/com.velkor.app/",
                                 "C:\\Users\\Zo\xC3\xAB\\AppData\\Local\\.\\com.velkor.app\\"}) {
        EXPECT_EQ(SingleInstance::mutex_name(identifier, spelling), name) << spelling;
    }
    for (const char* other : {"C:\\Users\\Zoe\\AppData\\Local\\com.velkor.app",
                              "D:\\Users\\Zo\xC3\xAB\\AppData\\Local\\com.velkor.app",
                              "C:\\Users\\Zo\xC3\xAB\\AppData\\Local\\com.velkor.app2"}) {
        EXPECT_NE(SingleInstance::mutex_name(identifier, other), name) << other;
    }
}

TEST(SingleInstance, ASecondClaimOnTheSameFolderBringsTheFirstWindowForward) {
    Win32ShellWindow window(velkor_window(), test_icon(), [] {});
    window.show();
    window.minimize();
    pump_messages();
    ASSERT_TRUE(window.state().minimized);

    const std::string folder = fresh_folder("data");
    auto first = SingleInstance::claim(identifier, folder);
    ASSERT_TRUE(first->primary());
    int asked = 0;
    first->on_show_request([&] {
        ++asked;
        window.bring_forward();
    });

    const auto second = SingleInstance::claim(identifier, folder);
    EXPECT_FALSE(second->primary());
    EXPECT_EQ(asked, 1);
    pump_messages();
    EXPECT_FALSE(window.state().minimized);

    // Another folder is another program's; a folder let go may be claimed anew.
    EXPECT_TRUE(SingleInstance::claim(identifier, fresh_folder("other"))->primary());
    first.reset();
    EXPECT_TRUE(SingleInstance::claim(identifier, folder)->primary());
}

// A name held with no window to answer (a program that hangs, or one ending): the start goes on,
// and says why.
TEST(SingleInstance, AHolderThatDoesNotAnswerDoesNotKeepTheProgramFromStarting) {
    const std::string folder = fresh_folder("silent");
    const KernelHandle held(
        CreateMutexW(nullptr, FALSE, SingleInstance::mutex_name(identifier, folder).c_str()));
    ASSERT_TRUE(held);
    const auto claim = SingleInstance::claim(identifier, folder);
    EXPECT_TRUE(claim->primary());
    EXPECT_NE(claim->notice().find("started anyway"), std::string::npos) << claim->notice();
}

// Run by the next test in a process of its own: a second start of the program.
TEST(SingleInstance, DISABLED_SecondStart) {
    const wchar_t* folder = _wgetenv(child_variable);
    ASSERT_NE(folder, nullptr);
    const auto claim = SingleInstance::claim(identifier, platform::narrow(folder));
    std::exit(claim->primary() ? 3 : 0);
}

TEST(SingleInstance, ASecondProgramOnTheSameFolderShowsTheFirstAndEndsWithZero) {
    const std::string folder = fresh_folder("shared");
    auto first = SingleInstance::claim(identifier, folder);
    ASSERT_TRUE(first->primary());
    int asked = 0;
    first->on_show_request([&] { ++asked; });

    std::wstring program(MAX_PATH, L'\0');
    program.resize(GetModuleFileNameW(nullptr, program.data(), MAX_PATH));
    std::wstring command = L"\"" + program +
                           L"\" --gtest_filter=SingleInstance.DISABLED_SecondStart "
                           L"--gtest_also_run_disabled_tests";
    SetEnvironmentVariableW(child_variable, platform::widen(folder).c_str());
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION started{};
    ASSERT_NE(CreateProcessW(program.c_str(), command.data(), nullptr, nullptr, FALSE, 0, nullptr,
                             nullptr, &startup, &started),
              FALSE);
    SetEnvironmentVariableW(child_variable, nullptr);
    const KernelHandle thread(started.hThread);
    const KernelHandle child(started.hProcess);

    // The first program answers from its message loop while the second one waits for it.
    const DWORD deadline = GetTickCount() + 60000;
    HANDLE waited = child.get();
    while (MsgWaitForMultipleObjects(1, &waited, FALSE, 100, QS_ALLINPUT) != WAIT_OBJECT_0 &&
           GetTickCount() < deadline) {
        pump_messages();
    }
    DWORD status = STILL_ACTIVE;
    GetExitCodeProcess(child.get(), &status);
    EXPECT_EQ(status, 0U);
    EXPECT_EQ(asked, 1);
}

}  // namespace
}  // namespace velkor::win32
