#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

// The bits of HTTP text the providers' requests and answers are made of, shared by the service's
// transport and the app's.
namespace velkor::provider {

// Percent-encodes every byte but the unreserved ones (RFC 3986).
std::string percent_encode(std::string_view text);

// Retry-After in seconds from a header value (delta seconds); 0 when absent or unreadable.
long parse_retry_after(std::string_view value);

// An ISO 8601 UTC instant ("2026-09-12T20:41:09Z", fraction and zone letter ignored), or nothing
// when the text does not start with one.
std::optional<std::chrono::system_clock::time_point> parse_iso_instant(std::string_view text);

}  // namespace velkor::provider
