// velkor.exe as built, until the page's web view is part of the Win32 back end: it opens
// everything up to the view, says in a French message box that it cannot show its window yet,
// and ends with the start-up failure status once the box is closed with Return.

#include <gtest/gtest.h>
#include <windows.h>

#include <string>

#include "platform/win32/unique_handle.h"
#include "platform/win32_test_window.h"

namespace velkor::win32 {
namespace {

// The build's path of the program; a Linux path (Wine) is reached through Wine's drive Z:.
std::wstring program_path() {
    std::wstring path;
    for (const char c : std::string(VELKOR_EXE)) {
        path.push_back(c == '/' ? L'\\' : static_cast<wchar_t>(static_cast<unsigned char>(c)));
    }
    return path.starts_with(L'\\') ? L"Z:" + path : path;
}

HWND wait_for_box(DWORD process) {
    for (int attempt = 0; attempt < 600; ++attempt) {
        HWND box = FindWindowW(L"#32770", L"Velkor");
        DWORD owner = 0;
        GetWindowThreadProcessId(box, &owner);
        if (box != nullptr && owner == process) {
            return box;
        }
        Sleep(100);
    }
    return nullptr;
}

std::wstring box_text(HWND box) {
    std::wstring text(1024, L'\0');
    // The message is the box's static control 0xFFFF.
    text.resize(static_cast<std::size_t>(
        GetDlgItemTextW(box, 0xFFFF, text.data(), static_cast<int>(text.size()))));
    return text;
}

TEST(VelkorExe, StopsAtTheViewWithAFrenchMessageAndStatus101OnceReturnClosesIt) {
    std::wstring program = program_path();
    std::wstring command = L"\"" + program + L"\"";
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION started{};
    ASSERT_NE(CreateProcessW(program.c_str(), command.data(), nullptr, nullptr, FALSE, 0, nullptr,
                             nullptr, &startup, &started),
              FALSE)
        << GetLastError();
    const KernelHandle thread(started.hThread);
    const KernelHandle process(started.hProcess);

    const HWND box = wait_for_box(started.dwProcessId);
    ASSERT_NE(box, nullptr) << "no message box";
    EXPECT_NE(box_text(box).find(L"Velkor ne peut pas encore afficher sa fen\u00eatre sur Windows"),
              std::wstring::npos);
    DWORD status = 0;
    GetExitCodeProcess(process.get(), &status);
    EXPECT_EQ(status, static_cast<DWORD>(STILL_ACTIVE)) << "the box must hold the program";

    // Return presses the box's default button, as the dialog manager reads the key.
    PostMessageW(box, WM_KEYDOWN, VK_RETURN, 0);
    PostMessageW(box, WM_KEYUP, VK_RETURN, 0);
    ASSERT_EQ(WaitForSingleObject(process.get(), 30000), static_cast<DWORD>(WAIT_OBJECT_0));
    GetExitCodeProcess(process.get(), &status);
    EXPECT_EQ(status, 101U);
}

}  // namespace
}  // namespace velkor::win32
