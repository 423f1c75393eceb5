#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "core/outcome.h"

namespace velkor::stats {

// Used when VELKOR_BACKEND_URL is not set or is not valid UTF-8.
inline constexpr std::string_view kDefaultBackendBaseUrl = "https://api.velkor.app";

// Every failure before the final response head: unusable base URL, name resolution,
// connection, TLS, redirects, a time bound reached while waiting.
inline constexpr std::string_view kBackendUnreachableMessage =
    "Impossible de joindre le backend Velkor. Démarrez-le ou configurez VELKOR_BACKEND_URL.";

// A body that cannot be read to its end or is not one JSON value, whatever the status.
inline constexpr std::string_view kBodyDecodeErrorMessage = "error decoding response body";

// Bounds on one request. The defaults are the production ones; tests shorten them.
struct RequestLimits {
    std::chrono::milliseconds connect_timeout{10'000};
    std::chrono::milliseconds total_timeout{60'000};
    long max_redirects = 10;
};

// The base URL in force for this call: VELKOR_BACKEND_URL when set (read anew every time),
// otherwise the default backend.
std::string backend_base_url();

// base + "/v1/stats/" + the percent-encoded name, trailing slashes of base removed.
std::string stats_request_url(std::string_view base_url, std::string_view username);

// The `fetch_stats` command: resolves with the backend's answer as compact JSON, or rejects
// with one French message. Safe to call from several threads at once: each call owns its
// HTTP handle and shares nothing.
Outcome fetch_stats(std::string_view username, const RequestLimits& limits = {});

}  // namespace velkor::stats
