// The interactive installer, driven through its window under Wine (which has no Edge runtime):
// with no WebView2 runtime registered, the page after the welcome says so and links to
// Microsoft's download page; with one registered for the user (the documented "pv" value), that
// page is not shown. Each run is cancelled before anything is installed.

#include <gtest/gtest.h>
#include <windows.h>

#include <string>

#include "platform/win32/unique_handle.h"

namespace velkor::win32 {
namespace {

constexpr const wchar_t* runtime_key =
    L"Software\\Microsoft\\EdgeUpdate\\Clients\\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}";

std::wstring windows_path(const std::string& built) {
    std::wstring path;
    for (const char c : built) {
        path.push_back(c == '/' ? L'\\' : static_cast<wchar_t>(static_cast<unsigned char>(c)));
    }
    return path.starts_with(L'\\') ? L"Z:" + path : path;
}

// The process's visible top-level dialog other than `except`, or null.
HWND dialog_of(DWORD process, HWND except) {
    HWND window = nullptr;
    while ((window = FindWindowExW(nullptr, window, L"#32770", nullptr)) != nullptr) {
        DWORD owner = 0;
        GetWindowThreadProcessId(window, &owner);
        if (owner == process && window != except && IsWindowVisible(window) != FALSE) {
            return window;
        }
    }
    return nullptr;
}

std::wstring texts_of(HWND window) {
    std::wstring text;
    EnumChildWindows(
        window,
        [](HWND child, LPARAM gathered) {
            // Asked of the control itself: an edit's text is not its caption.
            std::wstring part(4096, L'\0');
            DWORD_PTR length = 0;
            if (SendMessageTimeoutW(child, WM_GETTEXT, part.size(),
                                    reinterpret_cast<LPARAM>(part.data()), SMTO_ABORTIFHUNG, 1000,
                                    &length) == 0) {
                length = 0;
            }
            part.resize(static_cast<std::size_t>(length));
            *reinterpret_cast<std::wstring*>(gathered) += part + L"\n";
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&text));
    return text;
}

// Polls until the window's texts hold `wanted` (10 s at most); the texts seen last.
std::wstring wait_for_text(HWND window, const wchar_t* wanted) {
    std::wstring seen;
    for (int attempt = 0; attempt < 100; ++attempt) {
        seen = texts_of(window);
        if (seen.find(wanted) != std::wstring::npos) {
            break;
        }
        Sleep(100);
    }
    return seen;
}

void click(HWND window, int id) {
    if (const HWND button = GetDlgItem(window, id); button != nullptr) {
        PostMessageW(button, BM_CLICK, 0, 0);
    }
}

// Starts the installer, goes past the welcome page and returns what the next page says; then
// cancels the installation.
std::wstring page_after_welcome() {
    const std::wstring setup = windows_path(VELKOR_STAND_IN_SETUP);
    std::wstring command = L"\"" + setup + L"\"";
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION started{};
    if (CreateProcessW(setup.c_str(), command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                       &startup, &started) == FALSE) {
        ADD_FAILURE() << "the installer did not start: " << GetLastError();
        return {};
    }
    const KernelHandle thread(started.hThread);
    const KernelHandle process(started.hProcess);
    HWND installer = nullptr;
    for (int attempt = 0; attempt < 200 && installer == nullptr; ++attempt) {
        Sleep(100);
        installer = dialog_of(started.dwProcessId, nullptr);
    }
    std::wstring page;
    if (installer == nullptr) {
        ADD_FAILURE() << "no installer window";
    } else {
        Sleep(500);              // the welcome page in place
        click(installer, IDOK);  // Next
        // Either page names the product; the folder page shows where it would go.
        page = wait_for_text(installer, L"WebView2 Runtime");
        if (page.find(L"WebView2 Runtime") == std::wstring::npos) {
            page = wait_for_text(installer, L"Programs\\Velkor");
        }
        click(installer, IDCANCEL);
        // "Are you sure?": yes.
        for (int attempt = 0; attempt < 50; ++attempt) {
            Sleep(100);
            if (const HWND question = dialog_of(started.dwProcessId, installer)) {
                click(question, IDYES);
                break;
            }
        }
    }
    if (WaitForSingleObject(process.get(), 10000) != WAIT_OBJECT_0) {
        TerminateProcess(process.get(), 1);
        ADD_FAILURE() << "the installer did not end";
    }
    return page;
}

TEST(InstallerPages, WithoutTheRuntimeAPageSaysSoAndLinksToItsDownload) {
    RegDeleteTreeW(HKEY_CURRENT_USER, runtime_key);
    const std::wstring page = page_after_welcome();
    EXPECT_NE(page.find(L"WebView2 Runtime"), std::wstring::npos);
    // The link, in either of the installer's languages.
    EXPECT_TRUE(page.find(L"Download the Microsoft Edge WebView2 Runtime") != std::wstring::npos ||
                page.find(L"T\u00e9l\u00e9charger Microsoft Edge WebView2 Runtime") !=
                    std::wstring::npos);
}

TEST(InstallerPages, WithARuntimeRegisteredForTheUserThePageIsSkipped) {
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, runtime_key, 0, nullptr, 0, KEY_SET_VALUE, nullptr,
                              &key, nullptr),
              ERROR_SUCCESS);
    const std::wstring version = L"131.0.2903.40";
    RegSetValueExW(key, L"pv", 0, REG_SZ, reinterpret_cast<const BYTE*>(version.c_str()),
                   static_cast<DWORD>((version.size() + 1) * sizeof(wchar_t)));
    RegCloseKey(key);
    const std::wstring page = page_after_welcome();
    RegDeleteTreeW(HKEY_CURRENT_USER, runtime_key);
    EXPECT_NE(page.find(L"Programs\\Velkor"), std::wstring::npos) << "not the folder page";
    EXPECT_EQ(page.find(L"WebView2 Runtime"), std::wstring::npos);
}

}  // namespace
}  // namespace velkor::win32
