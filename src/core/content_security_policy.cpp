/*
 * Builds the Content-Security-Policy header the page is served with, widening connect-src by the
 * backend's origin when one can be derived. backend_origin splits a base URL into scheme and
 * authority, drops user information, and passes the rest through host_and_port's character checks.
 * Scheme and host come out in lower case. Any failure yields an empty string, which leaves
 * connect-src at 'self' alone.
 */
#include "core/content_security_policy.h"

#include <algorithm>
#include <cctype>

#include "core/stats_command.h"

namespace velkor::csp {

namespace {

std::string lower(std::string_view text) {
    std::string out(text);
    std::ranges::transform(out, out.begin(),
                           [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return out;
}

// Only letters, digits, dots, hyphens and underscores pass, so a space, quote or semicolon that
// could end a header directive makes the host invalid.
bool is_host_name(std::string_view host) {
    return !host.empty() && std::ranges::all_of(host, [](unsigned char c) {
        return std::isalnum(c) != 0 || c == '.' || c == '-' || c == '_';
    });
}

// A bracketed address such as "[::1]": the size above 2 rejects "[]", and the inside may hold only
// hex digits, colons and dots.
bool is_bracketed_address(std::string_view host) {
    return host.size() > 2 && host.front() == '[' && host.back() == ']' &&
           std::ranges::all_of(host.substr(1, host.size() - 2), [](unsigned char c) {
               return std::isxdigit(c) != 0 || c == ':' || c == '.';
           });
}

// One to five digits, for example "8080" passes while "80a" and "123456" do not.
bool is_port(std::string_view port) {
    return !port.empty() && port.size() <= 5 &&
           std::ranges::all_of(port, [](unsigned char c) { return std::isdigit(c) != 0; });
}

// "host" or "host:port" of an authority without user information, or empty.
std::string host_and_port(std::string_view authority) {
    std::string_view host = authority;
    std::string_view port;
    const auto bracket = authority.rfind(']');
    const auto colon = authority.rfind(':');
    // A colon splits off a port only after any closing bracket: in "[::1]:8080" the last colon
    // follows "]", so the port is "8080"; in "[::1]" it lies inside the brackets, so the whole is
    // the host.
    if (colon != std::string_view::npos && (bracket == std::string_view::npos || colon > bracket)) {
        host = authority.substr(0, colon);
        port = authority.substr(colon + 1);
        if (!is_port(port)) {
            return {};
        }
    }
    if (!is_host_name(host) && !is_bracketed_address(host)) {
        return {};
    }
    // The port keeps its digits as written; only the host is lowered.
    return port.empty() ? lower(host) : lower(host) + ":" + std::string(port);
}

}  // namespace

std::string backend_origin(std::string_view base_url) {
    const auto separator = base_url.find("://");
    if (separator == std::string_view::npos) {
        return {};
    }
    const std::string scheme = lower(base_url.substr(0, separator));
    if (scheme != "http" && scheme != "https") {
        return {};
    }
    auto authority = base_url.substr(separator + 3);
    authority = authority.substr(0, authority.find_first_of("/?#"));
    // User information is sent with the request but is no part of the origin.
    if (const auto at = authority.rfind('@'); at != std::string_view::npos) {
        // The last "@" counts, so everything up to it is dropped.
        authority.remove_prefix(at + 1);
    }
    const std::string host = host_and_port(authority);
    return host.empty() ? std::string{} : scheme + "://" + host;
}

std::string content_security_policy(std::string_view backend_base_url) {
    std::string connect = "'self'";
    // An empty origin adds nothing, so an unusable URL still yields a complete policy.
    if (const std::string backend = backend_origin(backend_base_url); !backend.empty()) {
        connect += " " + backend;
    }
    // The chart library styles its tooltip through the style object, which the policy allows
    // without 'unsafe-inline'; the logo is bundled as a data: URL.
    return "default-src 'none'; script-src 'self'; style-src 'self'; "
           "img-src 'self' data:; font-src 'self'; connect-src " +
           connect + "; base-uri 'none'; form-action 'none'; frame-ancestors 'none'";
}

std::string page_content_security_policy() {
    return content_security_policy(stats::backend_base_url());
}

}  // namespace velkor::csp
