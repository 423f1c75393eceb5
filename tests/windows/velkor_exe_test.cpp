// velkor.exe as built, started the way a user starts it, from a folder holding the program and
// the WebView2 loader beside it: the real loader (with no Edge runtime on this machine), a test
// stand-in for it (webview2_stand_in/), or none. Whatever is missing, the user is told in French
// which component to install, in a box that holds the program until it is closed, and the
// program then ends by itself with the start-up failure status.

#include <gtest/gtest.h>
#include <windows.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>

#include "platform/win32/unique_handle.h"

namespace velkor::win32 {
namespace {

constexpr DWORD startup_failure_status = 101;

// A build path; a Linux path (Wine) is reached through Wine's drive Z:.
std::wstring windows_path(const std::string& built) {
    std::wstring path;
    for (const char c : built) {
        path.push_back(c == '/' ? L'\\' : static_cast<wchar_t>(static_cast<unsigned char>(c)));
    }
    return path.starts_with(L'\\') ? L"Z:" + path : path;
}

enum class Loader { none, real, stand_in };

// A fresh folder with velkor.exe and the given loader, as an installation would be.
std::wstring installed_folder(const char* name, Loader loader) {
    std::wstring temp(MAX_PATH + 1, L'\0');
    temp.resize(GetTempPathW(static_cast<DWORD>(temp.size()), temp.data()));
    const std::wstring folder = temp + L"velkor-exe-" + std::to_wstring(GetCurrentProcessId()) +
                                L"-" + windows_path(name);
    CreateDirectoryW(folder.c_str(), nullptr);
    EXPECT_NE(CopyFileW(windows_path(VELKOR_EXE).c_str(), (folder + L"\\velkor.exe").c_str(), FALSE),
              FALSE);
    const std::wstring target = folder + L"\\WebView2Loader.dll";
    DeleteFileW(target.c_str());
    if (loader != Loader::none) {
        const char* source = loader == Loader::real ? VELKOR_WEBVIEW2_LOADER : VELKOR_STAND_IN_LOADER;
        EXPECT_NE(CopyFileW(windows_path(source).c_str(), target.c_str(), FALSE), FALSE);
    }
    return folder;
}

HWND find_owned(DWORD process, const wchar_t* window_class, const wchar_t* title) {
    HWND window = nullptr;
    while ((window = FindWindowExW(nullptr, window, window_class, title)) != nullptr) {
        DWORD owner = 0;
        GetWindowThreadProcessId(window, &owner);
        if (owner == process) {
            return window;
        }
    }
    return nullptr;
}

HWND wait_for_box(DWORD process) {
    for (int attempt = 0; attempt < 600; ++attempt) {
        if (HWND box = find_owned(process, L"#32770", L"Velkor")) {
            return box;
        }
        Sleep(100);
    }
    return nullptr;
}

std::wstring box_text(HWND box) {
    std::wstring text(2048, L'\0');
    // The message is the box's static control 0xFFFF.
    text.resize(static_cast<std::size_t>(
        GetDlgItemTextW(box, 0xFFFF, text.data(), static_cast<int>(text.size()))));
    return text;
}

std::string read_file(const std::wstring& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

struct Run {
    std::wstring box_text;
    bool window_while_box = false;  // the program's own window was open behind the box
    DWORD status = 0;
    double seconds_after_box = 0;
    std::string stand_in_results;
};

// Starts the program of `folder` and, once its box is up, closes the box with Return.
Run run_until_box_closed(const std::wstring& folder, const wchar_t* runtime) {
    const std::wstring results = folder + L"\\stand-in-results.txt";
    DeleteFileW(results.c_str());
    SetEnvironmentVariableW(L"VELKOR_STAND_IN_RESULTS", results.c_str());
    SetEnvironmentVariableW(L"VELKOR_STAND_IN_RUNTIME", runtime);
    const std::wstring program = folder + L"\\velkor.exe";
    std::wstring command = L"\"" + program + L"\"";
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION started{};
    Run run;
    const BOOL created = CreateProcessW(program.c_str(), command.data(), nullptr, nullptr, FALSE, 0,
                                        nullptr, folder.c_str(), &startup, &started);
    EXPECT_NE(created, FALSE) << GetLastError();
    if (created == FALSE) {
        return run;
    }
    const KernelHandle thread(started.hThread);
    const KernelHandle process(started.hProcess);

    const HWND box = wait_for_box(started.dwProcessId);
    EXPECT_NE(box, nullptr) << "no message box";
    if (box != nullptr) {
        run.box_text = box_text(box);
        run.window_while_box =
            find_owned(started.dwProcessId, L"com.velkor.app.window", nullptr) != nullptr;
        DWORD status = 0;
        GetExitCodeProcess(process.get(), &status);
        EXPECT_EQ(status, static_cast<DWORD>(STILL_ACTIVE)) << "the box must hold the program";
        // Return presses the box's default button, as the dialog manager reads the key.
        PostMessageW(box, WM_KEYDOWN, VK_RETURN, 0);
        PostMessageW(box, WM_KEYUP, VK_RETURN, 0);
    }
    const auto closed = std::chrono::steady_clock::now();
    if (WaitForSingleObject(process.get(), 30000) != WAIT_OBJECT_0) {
        ADD_FAILURE() << "the program did not end";
        TerminateProcess(process.get(), 1);
        WaitForSingleObject(process.get(), 5000);
    }
    run.seconds_after_box =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - closed).count();
    GetExitCodeProcess(process.get(), &run.status);
    run.stand_in_results = read_file(results);
    return run;
}

bool names_the_runtime(const std::wstring& text) {
    return text.find(L"Microsoft Edge WebView2") != std::wstring::npos;
}

struct MissingCase {
    const char* name;
    Loader loader;
};

// No runtime, found out before any window opens: by the real loader, by the stand-in saying so,
// or with no loader at all. The box says which component to install; nothing else is shown.
TEST(VelkorExe, WithoutTheEdgeRuntimeItSaysWhatToInstallAndEndsWith101) {
    for (const MissingCase c : {MissingCase{"real-loader", Loader::real},
                                MissingCase{"stand-in", Loader::stand_in},
                                MissingCase{"no-loader", Loader::none}}) {
        SCOPED_TRACE(c.name);
        const Run run = run_until_box_closed(installed_folder(c.name, c.loader), L"missing");
        EXPECT_TRUE(names_the_runtime(run.box_text));
        EXPECT_NE(run.box_text.find(L"Installez ou mettez \u00e0 jour"), std::wstring::npos);
        EXPECT_FALSE(run.window_while_box) << "no window opens without a web view";
        EXPECT_EQ(run.status, startup_failure_status);
        // It ends by itself once the box is gone: nothing waits for the runtime.
        EXPECT_LT(run.seconds_after_box, 5.0);
        if (c.loader == Loader::stand_in) {
            EXPECT_NE(run.stand_in_results.find("version-asked missing\n"), std::string::npos);
            EXPECT_EQ(run.stand_in_results.find("user-data-folder"), std::string::npos);
        }
    }
}

// A runtime that is there but cannot make the environment: what the program asked for comes
// first (its data folder, its own scheme), then the failure reaches the user and the status.
TEST(VelkorExe, AsksForItsSchemeAndDataFolderAndEndsWith101WhenTheViewCannotBeMade) {
    const Run run = run_until_box_closed(installed_folder("refused", Loader::stand_in), L"refuse");
    const std::string& asked = run.stand_in_results;
    EXPECT_NE(asked.find("\\com.velkor.app\\WebView2\n"), std::string::npos) << asked;
    EXPECT_NE(asked.find("\\AppData\\Local\\"), std::string::npos) << asked;
    EXPECT_NE(asked.find("scheme velkor secure=1 authority=1 origins=velkor://localhost\n"),
              std::string::npos)
        << asked;
    EXPECT_NE(asked.find("target-version "), std::string::npos) << asked;
    EXPECT_NE(asked.find("environment refused\n"), std::string::npos) << asked;
    EXPECT_TRUE(names_the_runtime(run.box_text));
    EXPECT_EQ(run.status, startup_failure_status);
    EXPECT_LT(run.seconds_after_box, 5.0);
}

}  // namespace
}  // namespace velkor::win32
