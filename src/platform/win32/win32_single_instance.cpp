#include "platform/win32/win32_single_instance.h"

#include <sddl.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <system_error>

#include "platform/utf16.h"
#include "platform/win32/user_only_security.h"

namespace velkor::win32 {

namespace {

constexpr const wchar_t* listener_class_name = L"VelkorInstance";
constexpr UINT show_request_message = WM_APP + 2;
constexpr DWORD find_attempts = 40;
constexpr DWORD find_pause_ms = 50;

// FNV-1a over the name's UTF-16 units: a short, stable tag of the folder. It only keeps the
// user's own folders apart from each other; nothing depends on it being hard to forge.
std::uint64_t fingerprint(const std::wstring& text) {
    std::uint64_t hash = 0xcbf29ce484222325ULL;
    for (const wchar_t unit : text) {
        hash ^= static_cast<std::uint16_t>(unit);
        hash *= 0x100000001b3ULL;
    }
    return hash;
}

// One spelling for one folder: absolute, backslashes, no trailing separator, upper case as the
// file system compares names.
std::wstring normalised_folder(const std::string& data_folder) {
    std::wstring folder = platform::widen(data_folder);
    const DWORD length = GetFullPathNameW(folder.c_str(), 0, nullptr, nullptr);
    if (length != 0) {
        std::wstring full(length, L'\0');
        const DWORD written = GetFullPathNameW(folder.c_str(), length, full.data(), nullptr);
        if (written != 0 && written < length) {
            full.resize(written);
            folder = std::move(full);
        }
    }
    while (folder.size() > 3 && (folder.back() == L'\\' || folder.back() == L'/')) {
        folder.pop_back();
    }
    if (!folder.empty()) {
        CharUpperBuffW(folder.data(), static_cast<DWORD>(folder.size()));
    }
    return folder;
}

// The user's security identifier as text ("S-1-5-21-..."), or nothing when it cannot be read.
std::wstring user_sid_text() {
    try {
        auto sid = current_user_sid();
        LPWSTR text = nullptr;
        if (ConvertSidToStringSidW(sid.data(), &text) == FALSE) {
            return {};
        }
        const LocalMemory owned(text);
        return text;
    } catch (const std::system_error&) {
        return {};
    }
}

}  // namespace

std::wstring SingleInstance::mutex_name(std::string_view identifier,
                                        const std::string& data_folder) {
    std::array<wchar_t, 17> tag{};
    // Sixteen hex digits always fit: the count written needs no check.
    static_cast<void>(
        swprintf(tag.data(), tag.size(), L"%016llx",
                 static_cast<unsigned long long>(fingerprint(normalised_folder(data_folder)))));
    const std::wstring name = platform::widen(identifier) + L"-" + tag.data();
    // One name per user for the whole machine: the same user signed in twice (console and
    // remote desktop, or fast user switching) must not run two programs on one data folder.
    const std::wstring sid = user_sid_text();
    return sid.empty() ? L"Local\\" + name : L"Global\\" + name + L"-" + sid;
}

std::unique_ptr<SingleInstance> SingleInstance::claim(std::string_view identifier,
                                                      const std::string& data_folder) {
    std::unique_ptr<SingleInstance> instance(new SingleInstance());
    const std::wstring name = mutex_name(identifier, data_folder);
    try {
        UserOnlySecurity security;
        instance->mutex_.reset(CreateMutexW(security.attributes(), FALSE, name.c_str()));
    } catch (const std::system_error&) {
        instance->mutex_.reset(CreateMutexW(nullptr, FALSE, name.c_str()));
    }
    const DWORD error = GetLastError();
    if (!instance->mutex_) {
        // Held under an access list that shuts this user out: not this user's program.
        instance->notice_ = "a second start on the same data cannot be detected (error " +
                            std::to_string(error) + ")";
        return instance;
    }
    if (error == ERROR_ALREADY_EXISTS) {
        if (ask_to_show(name)) {
            instance->primary_ = false;
            instance->mutex_.reset();
            return instance;
        }
        // Held, and yet no window of it answers (a program that hangs or is ending, or one in
        // another session of this user): not a reason never to start again.
        instance->notice_ =
            "another Velkor holds this data folder but none of its windows answers: started "
            "anyway";
    }
    instance->listen(name);
    return instance;
}

void SingleInstance::report() const {
    if (!notice_.empty()) {
        static_cast<void>(std::fprintf(stderr, "Velkor: %s\n", notice_.c_str()));
    }
}

void SingleInstance::listen(const std::wstring& name) {
    static const bool registered = [] {
        WNDCLASSEXW window_class{};
        window_class.cbSize = sizeof(window_class);
        window_class.lpfnWndProc = window_procedure;
        window_class.hInstance = GetModuleHandleW(nullptr);
        window_class.lpszClassName = listener_class_name;
        return RegisterClassExW(&window_class) != 0;
    }();
    if (!registered) {
        notice_ = "a second start cannot show this window";
        return;
    }
    listener_.reset(CreateWindowExW(0, listener_class_name, name.c_str(), 0, 0, 0, 0, 0,
                                    HWND_MESSAGE, nullptr, GetModuleHandleW(nullptr), nullptr));
    if (listener_) {
        SetWindowLongPtrW(listener_.get(), GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
    }
}

bool SingleInstance::ask_to_show(const std::wstring& name) {
    // The first program may hold the name and not have made its window yet.
    HWND listener = nullptr;
    for (DWORD attempt = 0; attempt < find_attempts && listener == nullptr; ++attempt) {
        listener = FindWindowExW(HWND_MESSAGE, nullptr, listener_class_name, name.c_str());
        if (listener == nullptr) {
            Sleep(find_pause_ms);
        }
    }
    if (listener == nullptr) {
        return false;
    }
    // This start is what the user just did, so it may hand the foreground on to the first.
    DWORD process = 0;
    GetWindowThreadProcessId(listener, &process);
    AllowSetForegroundWindow(process);
    DWORD_PTR ignored = 0;
    return SendMessageTimeoutW(listener, show_request_message, 0, 0, SMTO_ABORTIFHUNG,
                               answer_wait_ms, &ignored) != 0;
}

LRESULT CALLBACK SingleInstance::window_procedure(HWND window, UINT message, WPARAM wparam,
                                                  LPARAM lparam) {
    if (message == show_request_message) {
        auto* instance =
            reinterpret_cast<SingleInstance*>(GetWindowLongPtrW(window, GWLP_USERDATA));
        if (instance != nullptr && instance->show_) {
            instance->show_();
        }
        return 0;
    }
    return DefWindowProcW(window, message, wparam, lparam);
}

}  // namespace velkor::win32
