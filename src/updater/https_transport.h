#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace velkor::updater {

struct TransportOptions {
    // A trust anchor that replaces the system's store. Only builds with test hooks ever set it.
    std::optional<std::string> ca_file;
    std::string user_agent = "Velkor";
    // Slower than this many bytes a second for low_speed_seconds ends the transfer: a stalled
    // or trickling server does not hold the manifest check or the download.
    long low_speed_bytes_per_second = 1'024;
    long low_speed_seconds = 10;
};

// Whether url parses and names the https scheme.
bool uses_https(std::string_view url);

struct TextResponse {
    long status = 0;
    std::string body;
};

// GETs url over HTTPS only (redirects included), with the peer's certificate verified, and
// keeps at most limit bytes of body: a longer answer fails. Throws Error; any status is
// returned as is.
TextResponse fetch_text(std::string_view url, std::uint64_t limit, const TransportOptions& options);

// Bytes received so far and the announced total, when the server gave one.
using ProgressFn = std::function<void(std::uint64_t received, std::optional<std::uint64_t> total)>;

// GETs url like fetch_text and writes the body to fd; anything but a 2xx status fails.
void fetch_to_file(std::string_view url, int fd, std::uint64_t limit,
                   const TransportOptions& options, const ProgressFn& progress);

}  // namespace velkor::updater
