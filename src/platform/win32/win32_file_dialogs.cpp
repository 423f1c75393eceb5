// The save and open dialogs of platform/file_dialogs.h on Windows: the system's common item
// dialogs (IFileSaveDialog, IFileOpenDialog).

#include <shobjidl.h>
#include <windows.h>
#include <wrl/client.h>

#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "platform/file_dialogs.h"
#include "platform/utf16.h"
#include "platform/win32/unique_handle.h"
#include "platform/win32/win32_event_loop.h"

namespace velkor::platform {

namespace {

using Microsoft::WRL::ComPtr;

struct DialogText {
    const wchar_t* title;
    const wchar_t* filter_name;
    const wchar_t* pattern;
    const wchar_t* extension;
};

DialogText texts_for(FileKind kind, bool saving) {
    if (kind == FileKind::csv) {
        return {L"Exporter en CSV", L"Tableau CSV", L"*.csv", L"csv"};
    }
    if (kind == FileKind::png) {
        return {L"Enregistrer l\u2019image", L"Image PNG", L"*.png", L"png"};
    }
    return {saving ? L"Exporter l\u2019historique" : L"Importer un historique",
            L"Historique Velkor (JSON)", L"*.json", L"json"};
}

// The window the dialog belongs to: the program's window the user is working in.
HWND owner_window() {
    const HWND foreground = GetForegroundWindow();
    DWORD process = 0;
    GetWindowThreadProcessId(foreground, &process);
    return process == GetCurrentProcessId() ? foreground : nullptr;
}

std::optional<std::string> chosen_path(IFileDialog& dialog) {
    ComPtr<IShellItem> item;
    if (FAILED(dialog.GetResult(&item))) {
        return std::nullopt;
    }
    wchar_t* raw = nullptr;
    const HRESULT result = item->GetDisplayName(SIGDN_FILESYSPATH, &raw);
    const win32::TaskMemoryText path(raw);
    if (FAILED(result) || !path) {
        return std::nullopt;
    }
    return narrow(path.get());
}

// Nothing when the user cancelled or the dialog could not be shown.
std::optional<std::string> run_dialog(REFCLSID kind_of_dialog, const DialogText& text,
                                      FILEOPENDIALOGOPTIONS extra_options,
                                      std::optional<std::string_view> suggested_name) {
    ComPtr<IFileDialog> dialog;
    if (FAILED(CoCreateInstance(kind_of_dialog, nullptr, CLSCTX_INPROC_SERVER,
                                IID_PPV_ARGS(&dialog)))) {
        return std::nullopt;
    }
    FILEOPENDIALOGOPTIONS options = 0;
    dialog->GetOptions(&options);
    // FOS_FORCEFILESYSTEM: a path the program can open, never a shell item without one.
    dialog->SetOptions(options | FOS_FORCEFILESYSTEM | extra_options);
    const COMDLG_FILTERSPEC filter{text.filter_name, text.pattern};
    dialog->SetFileTypes(1, &filter);
    dialog->SetDefaultExtension(text.extension);
    dialog->SetTitle(text.title);
    if (suggested_name) {
        dialog->SetFileName(widen(*suggested_name).c_str());
    }
    if (FAILED(dialog->Show(owner_window()))) {
        return std::nullopt;
    }
    return chosen_path(*dialog.Get());
}

#ifdef VELKOR_TEST_HOOKS
// End-to-end tests answer the dialog with a path instead of a person: builds with test hooks
// only. An empty value stands for "cancelled".
std::optional<std::optional<std::string>> test_answer(const wchar_t* variable) {
    const wchar_t* path = _wgetenv(variable);
    if (path == nullptr) {
        return std::nullopt;
    }
    return *path == L'\0' ? std::optional<std::string>() : std::optional(narrow(path));
}
#else
std::optional<std::optional<std::string>> test_answer(const wchar_t* /*variable*/) {
    return std::nullopt;
}
#endif

// Like the dialog's answer, the test's comes after the call has returned.
void answer_later(std::function<std::optional<std::string>()> ask, PathChosen done) {
    win32::Win32EventLoop::instance().post(
        [ask = std::move(ask), done = std::move(done)] { done(ask()); });
}

}  // namespace

void choose_save_path(std::string_view suggested_name, FileKind kind, PathChosen done) {
    if (auto answer = test_answer(L"VELKOR_TEST_SAVE_PATH")) {
        answer_later([answer = *answer] { return answer; }, std::move(done));
        return;
    }
    answer_later(
        [name = std::string(suggested_name), kind] {
            return run_dialog(CLSID_FileSaveDialog, texts_for(kind, true), FOS_OVERWRITEPROMPT,
                              name);
        },
        std::move(done));
}

void choose_open_path(FileKind kind, PathChosen done) {
    if (auto answer = test_answer(L"VELKOR_TEST_OPEN_PATH")) {
        answer_later([answer = *answer] { return answer; }, std::move(done));
        return;
    }
    answer_later(
        [kind] {
            return run_dialog(CLSID_FileOpenDialog, texts_for(kind, false),
                              FOS_FILEMUSTEXIST | FOS_PATHMUSTEXIST, std::nullopt);
        },
        std::move(done));
}

}  // namespace velkor::platform
