#pragma once

#include <optional>
#include <string>

#include "platform/win32/com_object.h"
#include "platform/win32/unique_handle.h"
#include "platform/win32/webview2_sdk.h"

namespace velkor::win32 {

// WebView2's loader, WebView2Loader.dll, taken from the program's own folder only (never from
// the search path, where anyone's DLL of that name could be), at run time: a program whose
// loader is missing still starts far enough to tell the user what is wrong.
class WebView2Loader {
  public:
    // The loader beside the program, or nothing (with why in `problem`) when it is missing or
    // is not a WebView2 loader.
    static std::optional<WebView2Loader> load(std::string& problem);

    // The version of the installed runtime, or nothing when there is none.
    [[nodiscard]] std::optional<std::wstring> runtime_version() const;
    // Whether the runtime of that version lacks what the program uses: older than the first
    // runtime with custom scheme registration, as the loader compares versions. A loader
    // that cannot compare lets the environment's creation tell.
    [[nodiscard]] bool too_old(const std::wstring& version) const;

    HRESULT create_environment(
        const std::wstring& user_data_folder, ICoreWebView2EnvironmentOptions* options,
        ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* done) const;

  private:
    using CreateEnvironment =
        HRESULT(STDAPICALLTYPE*)(PCWSTR, PCWSTR, ICoreWebView2EnvironmentOptions*,
                                 ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler*);
    using GetVersion = HRESULT(STDAPICALLTYPE*)(PCWSTR, LPWSTR*);
    using CompareVersions = HRESULT(STDAPICALLTYPE*)(PCWSTR, PCWSTR, int*);

    WebView2Loader(ModuleHandle module, CreateEnvironment create, GetVersion version,
                   CompareVersions compare);

    ModuleHandle module_;
    CreateEnvironment create_;
    GetVersion version_;
    CompareVersions compare_;
};

}  // namespace velkor::win32
