#include "backend/redis_url.h"

#include <charconv>

namespace velkor::backend {
namespace {

// Accepts only a non-empty run of decimal digits no greater than `max`. A sign, a trailing
// character or a value past `unsigned long` fails, and `out` is left untouched on failure.
template <typename Number>
bool parse_whole(std::string_view text, Number& out, Number max) {
    if (text.empty()) {
        return false;
    }
    unsigned long value = 0;
    const auto* end = text.data() + text.size();
    const auto [stop, error] = std::from_chars(text.data(), end, value);
    if (error != std::errc{} || stop != end || value > max) {
        return false;
    }
    out = static_cast<Number>(value);
    return true;
}

}  // namespace

std::optional<RedisEndpoint> parse_redis_url(std::string_view url) {
    constexpr std::string_view scheme = "redis://";
    if (!url.starts_with(scheme)) {
        return std::nullopt;
    }
    url.remove_prefix(scheme.size());
    if (url.find('@') != std::string_view::npos) {
        return std::nullopt;
    }
    RedisEndpoint endpoint;
    const auto slash = url.find('/');
    const auto authority = url.substr(0, slash);
    if (slash != std::string_view::npos) {
        // Anything after the first slash must be a database number from 0 to 15.
        if (!parse_whole<unsigned>(url.substr(slash + 1), endpoint.database, 15)) {
            return std::nullopt;
        }
    }
    std::string_view host = authority;
    std::string_view port;
    // A bracketed host may hold colons, so its port is looked for only after the closing bracket.
    if (authority.starts_with('[')) {
        const auto close = authority.find(']');
        if (close == std::string_view::npos) {
            return std::nullopt;
        }
        host = authority.substr(1, close - 1);
        const auto rest = authority.substr(close + 1);
        if (!rest.empty()) {
            if (!rest.starts_with(':')) {
                return std::nullopt;
            }
            port = rest.substr(1);
            if (port.empty()) {
                return std::nullopt;
            }
        }
    } else if (const auto colon = authority.rfind(':'); colon != std::string_view::npos) {
        host = authority.substr(0, colon);
        port = authority.substr(colon + 1);
        if (port.empty()) {
            return std::nullopt;
        }
    }
    if (host.empty()) {
        return std::nullopt;
    }
    for (const char c : host) {
        if (c <= ' ' || c == '/' || c == '?' || c == '#') {
            return std::nullopt;
        }
    }
    endpoint.host = std::string(host);
    // A port of 0 is refused, just as an empty port after a colon is refused above.
    if (!port.empty() &&
        (!parse_whole<unsigned short>(port, endpoint.port, 65535) || endpoint.port == 0)) {
        return std::nullopt;
    }
    return endpoint;
}

}  // namespace velkor::backend
