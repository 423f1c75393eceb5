// A stand-in for WebView2's loader (WebView2Loader.dll), put beside a copy of velkor.exe by the
// tests: the Edge runtime cannot run here. It exports the loader's two entry points and writes
// what the program asked of them, one "key value" line each, to the file named by
// VELKOR_STAND_IN_RESULTS. VELKOR_STAND_IN_RUNTIME says what it plays:
//   missing          no runtime is installed (the version query fails)
//   refuse           a runtime is there, but making the environment fails (asynchronously,
//                    from the caller's message loop, as the real one answers)

#include <objbase.h>
#include <windows.h>

#include <WebView2.h>

#include <cstdio>
#include <cstdlib>
#include <cwchar>
#include <string>

namespace {

std::wstring variable(const wchar_t* name) {
    std::wstring value(32768, L'\0');
    const DWORD size = GetEnvironmentVariableW(name, value.data(), static_cast<DWORD>(value.size()));
    value.resize(size < value.size() ? size : 0);
    return value;
}

std::string utf8(const std::wstring& text) {
    if (text.empty()) {
        return {};
    }
    const int size = WideCharToMultiByte(CP_UTF8, 0, text.c_str(), static_cast<int>(text.size()),
                                         nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<std::size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.c_str(), static_cast<int>(text.size()), out.data(), size,
                        nullptr, nullptr);
    return out;
}

void record(const std::string& key, const std::wstring& value) {
    const std::wstring path = variable(L"VELKOR_STAND_IN_RESULTS");
    if (path.empty()) {
        return;
    }
    if (FILE* file = _wfopen(path.c_str(), L"ab")) {
        std::fprintf(file, "%s %s\n", key.c_str(), utf8(value).c_str());
        std::fclose(file);
    }
}

std::wstring take(LPWSTR text) {
    std::wstring copy = text != nullptr ? text : L"";
    CoTaskMemFree(text);
    return copy;
}

void record_options(ICoreWebView2EnvironmentOptions* options) {
    if (options == nullptr) {
        record("options", L"none");
        return;
    }
    LPWSTR target = nullptr;
    if (SUCCEEDED(options->get_TargetCompatibleBrowserVersion(&target))) {
        record("target-version", take(target));
    }
    ICoreWebView2EnvironmentOptions4* schemes = nullptr;
    if (FAILED(options->QueryInterface(IID_ICoreWebView2EnvironmentOptions4,
                                       reinterpret_cast<void**>(&schemes)))) {
        record("schemes", L"none");
        return;
    }
    UINT32 count = 0;
    ICoreWebView2CustomSchemeRegistration** list = nullptr;
    if (SUCCEEDED(schemes->GetCustomSchemeRegistrations(&count, &list))) {
        for (UINT32 i = 0; i < count; ++i) {
            ICoreWebView2CustomSchemeRegistration* scheme = list[i];
            LPWSTR name = nullptr;
            BOOL secure = FALSE;
            BOOL authority = FALSE;
            scheme->get_SchemeName(&name);
            scheme->get_TreatAsSecure(&secure);
            scheme->get_HasAuthorityComponent(&authority);
            std::wstring line = take(name) + L" secure=" + (secure ? L"1" : L"0") +
                                L" authority=" + (authority ? L"1" : L"0") + L" origins=";
            UINT32 origin_count = 0;
            LPWSTR* origins = nullptr;
            if (SUCCEEDED(scheme->GetAllowedOrigins(&origin_count, &origins))) {
                for (UINT32 j = 0; j < origin_count; ++j) {
                    line += (j > 0 ? L"," : L"") + take(origins[j]);
                }
                CoTaskMemFree(origins);
            }
            record("scheme", line);
            scheme->Release();
        }
        CoTaskMemFree(list);
    }
    schemes->Release();
}

ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* pending = nullptr;

void CALLBACK answer_environment(HWND /*window*/, UINT /*message*/, UINT_PTR timer, DWORD /*time*/) {
    KillTimer(nullptr, timer);
    if (pending != nullptr) {
        record("environment", L"refused");
        pending->Invoke(HRESULT_FROM_WIN32(ERROR_INVALID_STATE), nullptr);
        pending->Release();
        pending = nullptr;
    }
}

}  // namespace

extern "C" __declspec(dllexport) HRESULT STDAPICALLTYPE
GetAvailableCoreWebView2BrowserVersionString(PCWSTR /*folder*/, LPWSTR* version) {
    const std::wstring runtime = variable(L"VELKOR_STAND_IN_RUNTIME");
    record("version-asked", runtime);
    *version = nullptr;
    if (runtime == L"missing") {
        return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
    }
    static constexpr wchar_t installed[] = L"131.0.2903.40";
    *version = static_cast<LPWSTR>(CoTaskMemAlloc(sizeof installed));
    std::wmemcpy(*version, installed, sizeof installed / sizeof installed[0]);
    return S_OK;
}

extern "C" __declspec(dllexport) HRESULT STDAPICALLTYPE CreateCoreWebView2EnvironmentWithOptions(
    PCWSTR /*folder*/, PCWSTR user_data_folder, ICoreWebView2EnvironmentOptions* options,
    ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* done) {
    record("user-data-folder", user_data_folder != nullptr ? user_data_folder : L"(none)");
    record_options(options);
    if (done == nullptr || pending != nullptr) {
        return E_INVALIDARG;
    }
    done->AddRef();
    pending = done;
    SetTimer(nullptr, 0, 0, answer_environment);
    return S_OK;
}
