/*
 * Loads WebView2's loader DLL at run time and resolves the entry points that the rest of the
 * Windows code calls through it. load() is the only way to get an instance, and it fails with a
 * message instead of throwing. runtime_version() and too_old() decide whether the installed
 * runtime can be used. create_environment() then starts the browser environment through the
 * resolved creation entry.
 */
#include "platform/win32/webview2_loader.h"

#include <utility>

namespace velkor::win32 {

namespace {

// Searched for only in the application's folder, through LOAD_LIBRARY_SEARCH_APPLICATION_DIR in
// load().
constexpr const wchar_t* loader_name = L"WebView2Loader.dll";
// The first runtime with ICoreWebView2EnvironmentOptions4's custom schemes, the newest part of
// the runtime the program cannot do without (the velkor scheme serves the page).
constexpr const wchar_t* minimum_runtime_version = L"110.0.1587.40";

// Returns null when the DLL has no export of that name; callers check for that.
template <typename Function>
Function entry(HMODULE module, const char* name) {
    // GetProcAddress hands every entry out under one type; the loader's own are these.
    return reinterpret_cast<Function>(reinterpret_cast<void*>(GetProcAddress(module, name)));
}

}  // namespace

// Private, so every instance comes from load(), where create and version were checked to be
// non-null; compare may still be null.
WebView2Loader::WebView2Loader(ModuleHandle module, CreateEnvironment create, GetVersion version,
                               CompareVersions compare)
    : module_(std::move(module)), create_(create), version_(version), compare_(compare) {}

std::optional<WebView2Loader> WebView2Loader::load(std::string& problem) {
    ModuleHandle module(LoadLibraryExW(loader_name, nullptr, LOAD_LIBRARY_SEARCH_APPLICATION_DIR));
    if (!module) {
        problem = "WebView2Loader.dll is missing beside the program (error " +
                  std::to_string(GetLastError()) + ")";
        return std::nullopt;
    }
    auto create =
        entry<CreateEnvironment>(module.get(), "CreateCoreWebView2EnvironmentWithOptions");
    auto version = entry<GetVersion>(module.get(), "GetAvailableCoreWebView2BrowserVersionString");
    // The creation and version entries are required. The comparison entry is optional and is
    // checked at each use in too_old().
    if (create == nullptr || version == nullptr) {
        problem = "WebView2Loader.dll beside the program is not WebView2's loader";
        return std::nullopt;
    }
    auto compare = entry<CompareVersions>(module.get(), "CompareBrowserVersions");
    return WebView2Loader(std::move(module), create, version, compare);
}

std::optional<std::wstring> WebView2Loader::runtime_version() const {
    LPWSTR text = nullptr;
    // A null browser folder asks about the installed runtime. The text is taken over before the
    // result is checked, so that it is dealt with on both paths.
    const HRESULT result = version_(nullptr, &text);
    std::wstring version = take_task_text(text);
    if (FAILED(result) || version.empty()) {
        return std::nullopt;
    }
    return version;
}

bool WebView2Loader::too_old(const std::wstring& version) const {
    int order = 0;
    // A negative order means `version` sorts before the minimum, so it is too old. A missing
    // comparer or a failed comparison answers false.
    return compare_ != nullptr &&
           SUCCEEDED(compare_(version.c_str(), minimum_runtime_version, &order)) && order < 0;
}

HRESULT WebView2Loader::create_environment(
    const std::wstring& user_data_folder, ICoreWebView2EnvironmentOptions* options,
    ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* done) const {
    // The null first argument means the installed runtime is used rather than one in a given
    // folder.
    return create_(nullptr, user_data_folder.c_str(), options, done);
}

}  // namespace velkor::win32
