// Windows: the user's proxy from WinHTTP's reading of the Internet settings, and Schannel's
// revocation check made best-effort.

// libcurl's header brings winsock2.h, which must come before windows.h.
#include "core/system_network.h"
// clang-format off
#include <windows.h>
#include <winhttp.h>
// clang-format on

#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace velkor::http {

namespace {

// Strings WinHTTP hands out, freed with GlobalFree.
struct GlobalFreeText {
    void operator()(wchar_t* text) const {
        if (text != nullptr) {
            GlobalFree(text);
        }
    }
};
using WinHttpText = std::unique_ptr<wchar_t, GlobalFreeText>;

struct SessionClose {
    void operator()(void* session) const { WinHttpCloseHandle(session); }
};
using WinHttpSession = std::unique_ptr<void, SessionClose>;

std::string narrow(const wchar_t* text) {
    if (text == nullptr || *text == L'\0') {
        return {};
    }
    const int size = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<std::size_t>(size > 0 ? size : 1), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text, -1, out.data(), size, nullptr, nullptr);
    out.resize(out.size() - 1);
    return out;
}

std::wstring widen(const std::string& text) {
    const int size = MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, nullptr, 0);
    std::wstring out(static_cast<std::size_t>(size > 0 ? size : 1), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, out.data(), size);
    out.resize(out.size() - 1);
    return out;
}

struct Proxy {
    std::string proxy;
    std::string bypass;
};

// What a PAC script (given, or found by WPAD) answers for `url`; nothing for a direct one.
std::optional<Proxy> automatic_proxy(const std::string& url, const wchar_t* script) {
    const WinHttpSession session(WinHttpOpen(L"Velkor", WINHTTP_ACCESS_TYPE_NO_PROXY,
                                             WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0));
    if (!session) {
        return std::nullopt;
    }
    // The script's download is bounded; WPAD's own look-ups are the system's.
    constexpr int script_timeout_ms = 3000;
    WinHttpSetTimeouts(session.get(), script_timeout_ms, script_timeout_ms, script_timeout_ms,
                       script_timeout_ms);
    WINHTTP_AUTOPROXY_OPTIONS options{};
    if (script != nullptr) {
        options.dwFlags = WINHTTP_AUTOPROXY_CONFIG_URL;
        options.lpszAutoConfigUrl = script;
    } else {
        options.dwFlags = WINHTTP_AUTOPROXY_AUTO_DETECT;
        options.dwAutoDetectFlags = WINHTTP_AUTO_DETECT_TYPE_DHCP | WINHTTP_AUTO_DETECT_TYPE_DNS_A;
    }
    options.fAutoLogonIfChallenged = TRUE;
    WINHTTP_PROXY_INFO info{};
    const std::wstring address = widen(url);
    if (WinHttpGetProxyForUrl(session.get(), address.c_str(), &options, &info) == FALSE) {
        return std::nullopt;
    }
    const WinHttpText proxy(info.lpszProxy);
    const WinHttpText bypass(info.lpszProxyBypass);
    if (info.dwAccessType != WINHTTP_ACCESS_TYPE_NAMED_PROXY || !proxy) {
        return std::nullopt;
    }
    // A PAC answer may list several proxies to try in turn: libcurl takes the first.
    auto first = proxy_for_scheme(narrow(proxy.get()), "");
    if (!first) {
        return std::nullopt;
    }
    return Proxy{*first, narrow(bypass.get())};
}

std::optional<Proxy> user_proxy(const std::string& url) {
    WINHTTP_CURRENT_USER_IE_PROXY_CONFIG settings{};
    if (WinHttpGetIEProxyConfigForCurrentUser(&settings) == FALSE) {
        return std::nullopt;
    }
    const WinHttpText script(settings.lpszAutoConfigUrl);
    const WinHttpText fixed(settings.lpszProxy);
    const WinHttpText bypass(settings.lpszProxyBypass);
    if (settings.fAutoDetect != FALSE || script) {
        if (auto found = automatic_proxy(url, script.get())) {
            return found;
        }
    }
    if (!fixed) {
        return std::nullopt;
    }
    const auto scheme = url.substr(0, url.find(':'));
    auto proxy = proxy_for_scheme(narrow(fixed.get()), scheme);
    if (!proxy) {
        return std::nullopt;
    }
    return Proxy{*proxy, narrow(bypass.get())};
}

// The answer for one scheme and host, kept a while: finding a PAC script or WPAD's answer takes
// look-ups on the network that every request need not repeat.
std::optional<Proxy> cached_user_proxy(const std::string& url) {
    constexpr auto kept_for = std::chrono::minutes(5);
    struct Known {
        std::optional<Proxy> proxy;
        std::chrono::steady_clock::time_point when;
    };
    static std::mutex mutex;
    static std::map<std::string, Known> known;
    const auto authority_end = url.find('/', url.find("://") + 3);
    const std::string key = url.substr(0, authority_end);
    const auto now = std::chrono::steady_clock::now();
    {
        const std::lock_guard lock(mutex);
        if (const auto found = known.find(key);
            found != known.end() && now - found->second.when < kept_for) {
            return found->second.proxy;
        }
    }
    auto proxy = user_proxy(url);
    const std::lock_guard lock(mutex);
    known[key] = Known{proxy, now};
    return proxy;
}

}  // namespace

void apply_system_network_settings(CURL* handle, const std::string& url) {
    // Best effort as Git for Windows does: an unreachable revocation server (behind an
    // inspecting proxy or antivirus) no longer fails every request.
    curl_easy_setopt(handle, CURLOPT_SSL_OPTIONS, static_cast<long>(CURLSSLOPT_REVOKE_BEST_EFFORT));
    curl_easy_setopt(handle, CURLOPT_PROXY_SSL_OPTIONS,
                     static_cast<long>(CURLSSLOPT_REVOKE_BEST_EFFORT));
    if (const auto proxy = cached_user_proxy(url)) {
        curl_easy_setopt(handle, CURLOPT_PROXY, proxy->proxy.c_str());
        curl_easy_setopt(handle, CURLOPT_NOPROXY, no_proxy_list(proxy->bypass).c_str());
    }
}

}  // namespace velkor::http
