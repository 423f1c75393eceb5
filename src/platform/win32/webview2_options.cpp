/*
 * Supplies the WebView2 environment options as hand-written COM objects: a custom scheme
 * registration and an options object exposing both the base and the version 4 options interfaces.
 * make_environment_options builds one registration for the application's scheme, marks it secure
 * with an authority and limits it to the application's origin. It then attaches the registration
 * to a new options object and returns that object under the base interface. Strings and arrays
 * handed out follow the COM getter rule: they are allocated with CoTaskMemAlloc and the caller
 * frees them.
 */
#include "platform/win32/webview2_options.h"

#include <array>
#include <cwchar>
#include <string>
#include <utility>
#include <vector>

#include "platform/utf16.h"
#include "shell/origin.h"

namespace velkor::win32 {

namespace {

// A copy of `text` the caller frees with CoTaskMemFree, as getters of COM strings hand out.
HRESULT task_copy(const std::wstring& text, LPWSTR* out) {
    // A null out-pointer is the caller's error, so nothing is allocated.
    if (out == nullptr) {
        return E_POINTER;
    }
    // One extra wchar_t for the terminator: a 5-character text takes 6 wchar_t, 12 bytes on
    // Windows.
    const std::size_t bytes = (text.size() + 1) * sizeof(wchar_t);
    *out = static_cast<LPWSTR>(CoTaskMemAlloc(bytes));
    if (*out == nullptr) {
        return E_OUTOFMEMORY;
    }
    // Copies size()+1 characters so that the terminator travels with the text.
    std::wmemcpy(*out, text.c_str(), text.size() + 1);
    return S_OK;
}

// Normalizes to exactly TRUE or FALSE for COM callers.
HRESULT give_bool(bool value, BOOL* out) {
    if (out == nullptr) {
        return E_POINTER;
    }
    *out = value ? TRUE : FALSE;
    return S_OK;
}

// One custom scheme as the runtime reads it.
class SchemeRegistration final : public ComObject<ICoreWebView2CustomSchemeRegistration> {
  public:
    // Only the name is fixed at construction; security, authority and allowed origins start unset
    // and come through the put/Set methods.
    explicit SchemeRegistration(std::wstring name)
        : ComObject(IID_ICoreWebView2CustomSchemeRegistration), name_(std::move(name)) {}

    HRESULT STDMETHODCALLTYPE get_SchemeName(LPWSTR* name) override {
        return task_copy(name_, name);
    }
    HRESULT STDMETHODCALLTYPE get_TreatAsSecure(BOOL* secure) override {
        return give_bool(secure_, secure);
    }
    HRESULT STDMETHODCALLTYPE put_TreatAsSecure(BOOL secure) override {
        secure_ = secure != FALSE;
        return S_OK;
    }
    // The outputs are cleared first, so any failure after the pointer check leaves the caller with
    // zero origins and no list.
    HRESULT STDMETHODCALLTYPE GetAllowedOrigins(UINT32* count, LPWSTR** origins) override {
        if (count == nullptr || origins == nullptr) {
            return E_POINTER;
        }
        *count = 0;
        *origins = nullptr;
        if (origins_.empty()) {
            return S_OK;
        }
        auto* list = static_cast<LPWSTR*>(CoTaskMemAlloc(origins_.size() * sizeof(LPWSTR)));
        if (list == nullptr) {
            return E_OUTOFMEMORY;
        }
        for (std::size_t i = 0; i < origins_.size(); ++i) {
            // On a failed copy, every string copied so far and the array itself are freed: if the
            // second of two copies fails, list[0] is freed, then list.
            if (FAILED(task_copy(origins_[i], &list[i]))) {
                for (std::size_t j = 0; j < i; ++j) {
                    CoTaskMemFree(list[j]);
                }
                CoTaskMemFree(list);
                return E_OUTOFMEMORY;
            }
        }
        *count = static_cast<UINT32>(origins_.size());
        *origins = list;
        return S_OK;
    }
    // A count of zero with a null array yields an empty list; otherwise the strings are copied
    // into origins_, so the caller's array need not outlive the call.
    HRESULT STDMETHODCALLTYPE SetAllowedOrigins(UINT32 count, LPCWSTR* origins) override {
        if (count > 0 && origins == nullptr) {
            return E_POINTER;
        }
        origins_.assign(origins, origins + count);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_HasAuthorityComponent(BOOL* has_authority) override {
        return give_bool(has_authority_, has_authority);
    }
    HRESULT STDMETHODCALLTYPE put_HasAuthorityComponent(BOOL has_authority) override {
        has_authority_ = has_authority != FALSE;
        return S_OK;
    }

  private:
    // The scheme name, handed out as a fresh copy on each get_SchemeName.
    std::wstring name_;
    bool secure_ = false;
    bool has_authority_ = false;
    std::vector<std::wstring> origins_;
};

// Implements both option interfaces on one object, so a single count covers every interface
// pointer handed out.
class EnvironmentOptions final : public ICoreWebView2EnvironmentOptions,
                                 public ICoreWebView2EnvironmentOptions4 {
  public:
    EnvironmentOptions() = default;
    EnvironmentOptions(const EnvironmentOptions&) = delete;
    EnvironmentOptions& operator=(const EnvironmentOptions&) = delete;
    virtual ~EnvironmentOptions() = default;

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
        if (object == nullptr) {
            return E_POINTER;
        }
        // IUnknown gives the base interface's pointer, so every query for IUnknown returns the
        // same address, as COM identity requires.
        if (IsEqualIID(riid, IID_IUnknown) ||
            IsEqualIID(riid, IID_ICoreWebView2EnvironmentOptions)) {
            *object = static_cast<ICoreWebView2EnvironmentOptions*>(this);
        } else if (IsEqualIID(riid, IID_ICoreWebView2EnvironmentOptions4)) {
            *object = static_cast<ICoreWebView2EnvironmentOptions4*>(this);
        } else {
            *object = nullptr;
            return E_NOINTERFACE;
        }
        // Each successful query adds a reference, which the caller releases.
        AddRef();
        return S_OK;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return references_.add(); }
    ULONG STDMETHODCALLTYPE Release() override { return references_.release(this); }

    // Every getter reports a fixed value. Every put except scheme registration is refused with
    // E_NOTIMPL, so the runtime cannot change these settings through this object.
    HRESULT STDMETHODCALLTYPE get_AdditionalBrowserArguments(LPWSTR* value) override {
        return task_copy(L"", value);
    }
    // The browser's command line is the program's alone: nothing from outside is taken.
    HRESULT STDMETHODCALLTYPE put_AdditionalBrowserArguments(LPCWSTR /*value*/) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE get_Language(LPWSTR* value) override {
        // A fixed language tag, handed out as a fresh copy for each call.
        return task_copy(L"fr-FR", value);
    }
    HRESULT STDMETHODCALLTYPE put_Language(LPCWSTR /*value*/) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE get_TargetCompatibleBrowserVersion(LPWSTR* value) override {
        // Reports the version in oldest_runtime_version; setting another one is refused.
        return task_copy(oldest_runtime_version, value);
    }
    HRESULT STDMETHODCALLTYPE put_TargetCompatibleBrowserVersion(LPCWSTR /*value*/) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE get_AllowSingleSignOnUsingOSPrimaryAccount(BOOL* allow) override {
        return give_bool(false, allow);
    }
    HRESULT STDMETHODCALLTYPE put_AllowSingleSignOnUsingOSPrimaryAccount(BOOL /*allow*/) override {
        return E_NOTIMPL;
    }

    HRESULT STDMETHODCALLTYPE GetCustomSchemeRegistrations(
        UINT32* count, ICoreWebView2CustomSchemeRegistration*** registrations) override {
        // The outputs are cleared first, so an empty set or an allocation failure returns a zero
        // count and a null array.
        if (count == nullptr || registrations == nullptr) {
            return E_POINTER;
        }
        *count = 0;
        *registrations = nullptr;
        if (schemes_.empty()) {
            return S_OK;
        }
        auto* list = static_cast<ICoreWebView2CustomSchemeRegistration**>(
            CoTaskMemAlloc(schemes_.size() * sizeof(ICoreWebView2CustomSchemeRegistration*)));
        if (list == nullptr) {
            return E_OUTOFMEMORY;
        }
        // Each entry gets its own AddRef, so the caller owns one reference per element plus the
        // array, which it frees with CoTaskMemFree.
        for (std::size_t i = 0; i < schemes_.size(); ++i) {
            list[i] = schemes_[i].Get();
            list[i]->AddRef();
        }
        *count = static_cast<UINT32>(schemes_.size());
        *registrations = list;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE SetCustomSchemeRegistrations(
        UINT32 count, ICoreWebView2CustomSchemeRegistration** registrations) override {
        if (count > 0 && registrations == nullptr) {
            return E_POINTER;
        }
        // Replaces any earlier registrations; a zero count with a null array empties the set.
        schemes_.assign(registrations, registrations + count);
        return S_OK;
    }

  private:
    // Serves AddRef and Release for both interfaces.
    ReferenceCount references_;
    std::vector<ComPtr<ICoreWebView2CustomSchemeRegistration>> schemes_;
};

}  // namespace

// Returns the options holding one reference, ready to pass to the loader's create_environment.
ComPtr<ICoreWebView2EnvironmentOptions> make_environment_options() {
    ComPtr<ICoreWebView2CustomSchemeRegistration> scheme;
    // Attach takes over the reference each object is made with.
    scheme.Attach(new SchemeRegistration(  // NOLINT(cppcoreguidelines-owning-memory)
        platform::widen(shell::app_scheme)));
    // Secure and with an authority, the scheme behaves like a web site's origin for the page.
    scheme->put_TreatAsSecure(TRUE);
    scheme->put_HasAuthorityComponent(TRUE);
    // Only the application's own pages may load from it.
    const std::wstring origin = platform::widen(shell::app_origin);
    std::array<LPCWSTR, 1> allowed{origin.c_str()};
    // SetAllowedOrigins copies the text, so `origin` only has to last until this call returns.
    scheme->SetAllowedOrigins(static_cast<UINT32>(allowed.size()), allowed.data());

    auto* options = new EnvironmentOptions();  // NOLINT(cppcoreguidelines-owning-memory)
    ComPtr<ICoreWebView2EnvironmentOptions> result;
    // The cast to the base interface picks the pointer that QueryInterface also gives for
    // IUnknown.
    result.Attach(static_cast<ICoreWebView2EnvironmentOptions*>(options));
    std::array<ICoreWebView2CustomSchemeRegistration*, 1> schemes{scheme.Get()};
    // Custom schemes are set through the version 4 interface, so the raw object is cast to that
    // interface instead of going through `result`.
    static_cast<ICoreWebView2EnvironmentOptions4*>(options)->SetCustomSchemeRegistrations(
        static_cast<UINT32>(schemes.size()), schemes.data());
    return result;
}

}  // namespace velkor::win32
