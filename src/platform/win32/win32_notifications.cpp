// The desktop notifications of the host facade (platform/notifications.h) on Windows: a balloon
// of the notification area (Shell_NotifyIcon), which Windows 10 and 11 show as a notification of
// their own, under the program's AppUserModelID (set on the process and on the installer's
// shortcut). A toast through Windows.UI.Notifications would need the WinRT projection headers,
// which mingw-w64 lacks. The icon is added for each alert and removed once it is gone.

// clang-format off
#include <windows.h>
#include <shellapi.h>
// clang-format on

#include <optional>
#include <string>
#include <utility>

#include "platform/notification_text.h"
#include "platform/notifications.h"
#include "platform/win32/unique_handle.h"

namespace velkor::platform {

namespace {

constexpr UINT icon_id = 1;
constexpr UINT area_message = WM_APP + 3;
constexpr WORD resource_icon_id = 1;
constexpr const wchar_t* area_class_name = L"VelkorNotifications";

LRESULT CALLBACK area_procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    if (message == area_message) {
        // NOTIFYICON_VERSION_4: the event is in the low word.
        switch (LOWORD(lparam)) {
            case NIN_BALLOONTIMEOUT:
            case NIN_BALLOONHIDE:
            case NIN_BALLOONUSERCLICK: {
                NOTIFYICONDATAW icon{};
                icon.cbSize = sizeof(icon);
                icon.hWnd = window;
                icon.uID = icon_id;
                Shell_NotifyIconW(NIM_DELETE, &icon);
                return 0;
            }
            default:
                return 0;
        }
    }
    return DefWindowProcW(window, message, wparam, lparam);
}

// The hidden window the notification area reports to (main thread; lives as the process).
HWND area_window() {
    static const win32::WindowHandle window = [] {
        WNDCLASSEXW window_class{};
        window_class.cbSize = sizeof(window_class);
        window_class.lpfnWndProc = area_procedure;
        window_class.hInstance = GetModuleHandleW(nullptr);
        window_class.lpszClassName = area_class_name;
        RegisterClassExW(&window_class);
        return win32::WindowHandle(CreateWindowExW(0, area_class_name, L"Velkor", WS_POPUP, 0, 0, 0,
                                                   0, nullptr, nullptr, window_class.hInstance,
                                                   nullptr));
    }();
    return window.get();
}

// The fixed fields of NOTIFYICONDATAW are the system's own arrays.
template <std::size_t size>
void copy_into(wchar_t (&field)[size],  // NOLINT(modernize-avoid-c-arrays)
               const Utf16String& text) {
    const std::size_t length = text.size() < size ? text.size() : size - 1;
    text.copy(field, length);
    field[length] = L'\0';
}

}  // namespace

// Taken by value as the shared declaration has it: the Linux version keeps it until D-Bus answers.
void show_notification(const std::string& title, const std::string& body,
                       NotificationShown done) {  // NOLINT(performance-unnecessary-value-param)
    const HWND window = area_window();
    if (window == nullptr) {
        done(std::string("the notification area cannot be reached"));
        return;
    }
    NOTIFYICONDATAW icon{};
    icon.cbSize = sizeof(icon);
    icon.hWnd = window;
    icon.uID = icon_id;
    icon.uFlags = NIF_ICON | NIF_TIP | NIF_MESSAGE | NIF_INFO;
    icon.uCallbackMessage = area_message;
    icon.hIcon = LoadIconW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(resource_icon_id));
    copy_into(icon.szTip, Utf16String(L"Velkor"));
    // The fields' own bounds, less their terminating zero.
    copy_into(icon.szInfoTitle, notification_line(title, std::size(icon.szInfoTitle) - 1));
    copy_into(icon.szInfo, notification_line(body, std::size(icon.szInfo) - 1));
    icon.dwInfoFlags = NIIF_INFO | NIIF_RESPECT_QUIET_TIME;
    // A balloon still up from the last alert is replaced, not doubled.
    const bool shown =
        Shell_NotifyIconW(NIM_MODIFY, &icon) != FALSE || Shell_NotifyIconW(NIM_ADD, &icon) != FALSE;
    if (!shown) {
        done(std::string("the notification area refused the alert"));
        return;
    }
    icon.uVersion = NOTIFYICON_VERSION_4;
    Shell_NotifyIconW(NIM_SETVERSION, &icon);
    done(std::nullopt);
}

}  // namespace velkor::platform
