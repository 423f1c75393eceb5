#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/permissions.h"

namespace velkor::shell {

// The application's own scheme and host: the page is served at velkor://localhost/.
inline constexpr std::string_view app_scheme = "velkor";
inline constexpr std::string_view app_origin = "velkor://localhost";
inline constexpr std::string_view app_start_url = "velkor://localhost/";

// The origins whose pages count as the application's own.
struct LocalOrigins {
    std::string app = std::string(app_origin);
    std::optional<std::string> development;  // "http://localhost:1420" in development builds
};

// "scheme://host[:port]" of an absolute URL, scheme and host in lower case; empty when the
// URL has no such origin (no "//" authority, or user information in it).
std::string origin_of(std::string_view url);

permissions::Origin classify_origin(std::string_view url, const LocalOrigins& local);

// Addresses the system may be asked to open: web pages and mail, nothing that could start a
// program or read a file.
bool is_openable_externally(std::string_view url);

// An https address with a host, written in URL characters only (RFC 3986: no blank, quote,
// backslash, angle bracket, control or non-ASCII character): what a system that hands the
// address on a command line to the browser may be given.
bool is_https_address(std::string_view url);

}  // namespace velkor::shell
