/*
 * Turns Windows' proxy strings into what libcurl takes. `entries` splits a list into its pieces.
 * `proxy_for_scheme` picks the proxy for one scheme, and `no_proxy_list` rewrites the exceptions
 * as libcurl's comma-separated no-proxy list.
 */
#include "core/system_network.h"

#include <vector>

namespace velkor::http {

namespace {

// Splits on semicolons, blanks, CR, LF and commas, dropping empty pieces, so "a;; b" gives "a" and
// "b". With no separator left, substr with npos takes the rest.
std::vector<std::string_view> entries(std::string_view list) {
    std::vector<std::string_view> found;
    std::size_t start = 0;
    while (start < list.size()) {
        const std::size_t end = list.find_first_of("; \t\r\n,", start);
        const std::string_view entry =
            list.substr(start, end == std::string_view::npos ? end : end - start);
        if (!entry.empty()) {
            found.push_back(entry);
        }
        if (end == std::string_view::npos) {
            break;
        }
        start = end + 1;
    }
    return found;
}

bool same_letters(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.size(); ++i) {
        const auto lower = [](char c) {
            // ASCII-only folding: adding 32 maps 'A'..'Z' to 'a'..'z', and every other byte is
            // compared as it is.
            return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c;
        };
        if (lower(a[i]) != lower(b[i])) {
            return false;
        }
    }
    return true;
}

}  // namespace

// A "scheme=value" entry with a value returns at once. Otherwise the first bare entry is kept, so
// "http=a:1;b:2" gives "b:2" for "https".
std::optional<std::string> proxy_for_scheme(std::string_view list, std::string_view scheme) {
    std::optional<std::string> for_all;
    for (const auto entry : entries(list)) {
        const auto equals = entry.find('=');
        if (equals == std::string_view::npos) {
            if (!for_all) {
                for_all = std::string(entry);
            }
            continue;
        }
        const auto value = entry.substr(equals + 1);
        if (same_letters(entry.substr(0, equals), scheme) && !value.empty()) {
            return std::string(value);
        }
    }
    return for_all;
}

std::string no_proxy_list(std::string_view bypass) {
    std::string list;
    const auto add = [&list](std::string_view host) {
        list += list.empty() ? "" : ",";
        list += host;
    };
    for (auto entry : entries(bypass)) {
        if (entry == "<local>") {
            continue;  // names without a dot: covered for loopback below, proxied otherwise
        }
        if (entry.starts_with("*.")) {
            entry.remove_prefix(2);  // libcurl matches a name and everything below it
        }
        // A bare "*." is empty once stripped and is skipped, like any other entry still holding a
        // '*'.
        if (entry.find('*') != std::string_view::npos || entry.empty()) {
            continue;
        }
        add(entry);
    }
    // Loopback is appended every time, so the list is never empty, even for an empty bypass.
    for (const char* loopback : {"localhost", "127.0.0.1", "::1"}) {
        add(loopback);
    }
    return list;
}

}  // namespace velkor::http
