/*
 * Parses just enough of a URL to get its scheme and origin. These are used to class an address as
 * local or remote, and to decide which addresses may be handed to the system. Scheme and host are
 * lower-cased, so comparisons ignore case.
 */
#include "shell/origin.h"

#include <algorithm>
#include <array>
#include <cctype>

namespace velkor::shell {

namespace {

std::string lower(std::string_view text) {
    std::string out(text);
    // tolower gets an unsigned char, so bytes above 127 are not passed as negative values.
    std::transform(out.begin(), out.end(), out.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return out;
}

// The scheme of an absolute URL in lower case, or empty.
std::string scheme_of(std::string_view url) {
    const auto colon = url.find(':');
    if (colon == std::string_view::npos || colon == 0) {
        return {};
    }
    const auto scheme = url.substr(0, colon);
    // A scheme starts with a letter, followed by letters, digits, '+', '-' or '.', so "1http:" or
    // "c d:" gives empty.
    const bool valid = std::isalpha(static_cast<unsigned char>(scheme.front())) != 0 &&
                       std::all_of(scheme.begin(), scheme.end(), [](unsigned char c) {
                           return std::isalnum(c) != 0 || c == '+' || c == '-' || c == '.';
                       });
    return valid ? lower(scheme) : std::string{};
}

}  // namespace

std::string origin_of(std::string_view url) {
    const std::string scheme = scheme_of(url);
    if (scheme.empty() || url.substr(scheme.size(), 3) != "://") {
        return {};
    }
    const auto rest = url.substr(scheme.size() + 3);
    const auto authority = rest.substr(0, rest.find_first_of("/?#"));
    if (authority.empty() || authority.find('@') != std::string_view::npos) {
        return {};
    }
    return scheme + "://" + lower(authority);
}

permissions::Origin classify_origin(std::string_view url, const LocalOrigins& local) {
    const std::string origin = origin_of(url);
    // An address without an origin is always remote, since empty matches neither local origin.
    if (!origin.empty() &&
        (origin == local.app || (local.development && origin == *local.development))) {
        return permissions::Origin::local;
    }
    return permissions::Origin::remote;
}

bool is_openable_externally(std::string_view url) {
    static constexpr std::array<std::string_view, 3> allowed{"http", "https", "mailto"};
    const std::string scheme = scheme_of(url);
    // mailto needs only its scheme, while http and https also need a host, so "http:foo" is
    // refused.
    if (std::find(allowed.begin(), allowed.end(), scheme) == allowed.end()) {
        return false;
    }
    // A web address needs a host to go to.
    return scheme == "mailto" || !origin_of(url).empty();
}

bool is_https_address(std::string_view url) {
    static constexpr std::string_view url_characters =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-._~:/?#[]@!$&'()*+,;=%";
    // Any character outside the list, such as a space or quote, refuses the whole address,
    // wherever it stands.
    return scheme_of(url) == "https" && !origin_of(url).empty() &&
           url.find_first_not_of(url_characters) == std::string_view::npos;
}

}  // namespace velkor::shell
