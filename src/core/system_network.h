#pragma once

#include <curl/curl.h>

#include <optional>
#include <string>
#include <string_view>

// The user's network as the system describes it, for every libcurl handle the program makes
// (the statistics, the updates): one call per handle, after its URL is known.
namespace velkor::http {

// On Windows: the proxy of the user's Internet settings (a fixed one with its exceptions, or the
// one the PAC script or WPAD names for this URL), and revocation checks that pass when the
// certificate's revocation server cannot be reached (TLS-inspecting antivirus and proxies),
// still failing on a certificate known to be revoked. Elsewhere nothing: libcurl reads the
// proxy variables itself and OpenSSL does not check revocation.
void apply_system_network_settings(CURL* handle, const std::string& url);

// Windows' proxy list as its settings give it ("host:port", or "http=host:port;https=...";
// separated by semicolons or blanks): the proxy for `scheme`, as libcurl takes it ("host:port",
// or "scheme://host:port" when given with a scheme); nothing when none applies.
std::optional<std::string> proxy_for_scheme(std::string_view list, std::string_view scheme);

// Windows' proxy exceptions ("*.example.com;<local>;10.1.2.3") as libcurl's no-proxy list
// ("example.com,10.1.2.3,localhost,127.0.0.1,::1"): loopback is never proxied, and an entry
// libcurl could not read the same way (a wildcard inside a name) is left out, so that address
// goes through the proxy rather than around it.
std::string no_proxy_list(std::string_view bypass);

}  // namespace velkor::http
