/*
 * Parses strict Semantic Versioning text into a SemVer, prints it back, and orders two versions by
 * precedence. parse cuts the text in a fixed order: build metadata after the first "+", then the
 * pre-release part after the first "-" of what remains, then a core that must split into exactly
 * three numbers. The anonymous helpers are shared by both directions: split and the identifier
 * checks serve parsing, while compare_identifier and compare_numeric serve precedence.
 */
#include "core/semver.h"

#include <algorithm>
#include <charconv>
#include <tuple>

namespace velkor {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

bool is_identifier_char(char c) {
    return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}

bool is_numeric(std::string_view identifier) {
    return !identifier.empty() && std::all_of(identifier.begin(), identifier.end(), is_digit);
}

// Accepts only digits without a leading zero, so "0" passes but "01" and "" do not; from_chars
// also fails past the 64-bit maximum, so "18446744073709551616" yields nullopt.
std::optional<std::uint64_t> parse_number(std::string_view text) {
    if (!is_numeric(text) || (text.size() > 1 && text.front() == '0')) {
        return std::nullopt;
    }
    std::uint64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc{} || end != text.data() + text.size()) {
        return std::nullopt;  // too large for 64 bits
    }
    return value;
}

// Always yields at least one part, keeping empty pieces: "" gives one empty part and "1..2" gives
// "1", "", "2", which lets callers reject empty identifiers and wrong part counts.
std::vector<std::string_view> split(std::string_view text, char separator) {
    std::vector<std::string_view> parts;
    for (;;) {
        const auto at = text.find(separator);
        parts.push_back(text.substr(0, at));
        if (at == std::string_view::npos) {
            return parts;
        }
        text.remove_prefix(at + 1);
    }
}

// Identifiers of the pre-release or build part: non-empty, [0-9A-Za-z-]; numeric pre-release
// identifiers carry no leading zero.
std::optional<std::vector<std::string>> parse_identifiers(std::string_view text,
                                                          bool forbid_leading_zero) {
    std::vector<std::string> identifiers;
    for (const auto part : split(text, '.')) {
        if (part.empty() || !std::all_of(part.begin(), part.end(), is_identifier_char)) {
            return std::nullopt;
        }
        // Only the pre-release part passes true; build metadata such as "001" is kept as written.
        if (forbid_leading_zero && is_numeric(part) && part.size() > 1 && part.front() == '0') {
            return std::nullopt;
        }
        identifiers.emplace_back(part);
    }
    return identifiers;
}

std::string join(const std::vector<std::string>& identifiers) {
    std::string text;
    for (const auto& identifier : identifiers) {
        if (!text.empty()) {
            text += '.';
        }
        text += identifier;
    }
    return text;
}

// Numeric identifiers may exceed 64 bits; without leading zeros, a longer one is larger.
std::strong_ordering compare_numeric(std::string_view a, std::string_view b) {
    // Length decides first, so "10" outranks "9"; equal lengths then compare digit by digit.
    if (a.size() != b.size()) {
        return a.size() <=> b.size();
    }
    return a.compare(b) <=> 0;
}

std::strong_ordering compare_identifier(std::string_view a, std::string_view b) {
    const bool a_numeric = is_numeric(a);
    const bool b_numeric = is_numeric(b);
    if (a_numeric && b_numeric) {
        return compare_numeric(a, b);
    }
    // A numeric identifier ranks below an alphanumeric one: "1" < "alpha".
    if (a_numeric != b_numeric) {
        return a_numeric ? std::strong_ordering::less : std::strong_ordering::greater;
    }
    return a.compare(b) <=> 0;
}

}  // namespace

std::optional<SemVer> SemVer::parse(std::string_view text) {
    SemVer version;
    // The build part is removed first because it may itself contain "-": in "1.0.0+build-5", "-5"
    // must not be read as a pre-release.
    if (const auto plus = text.find('+'); plus != std::string_view::npos) {
        auto build = parse_identifiers(text.substr(plus + 1), false);
        if (!build) {
            return std::nullopt;
        }
        version.build = std::move(*build);
        text = text.substr(0, plus);
    }
    // Only the first "-" separates the core, so "1.0.0-x-y" has the single pre-release identifier
    // "x-y".
    if (const auto minus = text.find('-'); minus != std::string_view::npos) {
        auto pre_release = parse_identifiers(text.substr(minus + 1), true);
        if (!pre_release) {
            return std::nullopt;
        }
        version.pre_release = std::move(*pre_release);
        text = text.substr(0, minus);
    }
    const auto core = split(text, '.');
    if (core.size() != 3) {
        return std::nullopt;
    }
    const auto major = parse_number(core[0]);
    const auto minor = parse_number(core[1]);
    const auto patch = parse_number(core[2]);
    if (!major || !minor || !patch) {
        return std::nullopt;
    }
    version.major = *major;
    version.minor = *minor;
    version.patch = *patch;
    return version;
}

// Round-trips parsed text, since numbers carry no leading zeros and identifiers are kept exactly
// as read.
std::string SemVer::to_string() const {
    std::string text =
        std::to_string(major) + '.' + std::to_string(minor) + '.' + std::to_string(patch);
    if (!pre_release.empty()) {
        text += '-' + join(pre_release);
    }
    if (!build.empty()) {
        text += '+' + join(build);
    }
    return text;
}

std::strong_ordering compare_precedence(const SemVer& a, const SemVer& b) {
    if (const auto order =
            std::tie(a.major, a.minor, a.patch) <=> std::tie(b.major, b.minor, b.patch);
        std::is_neq(order)) {
        return order;
    }
    // A release outranks any of its pre-releases.
    if (a.pre_release.empty() && b.pre_release.empty()) {
        return std::strong_ordering::equal;
    }
    if (a.pre_release.empty()) {
        return std::strong_ordering::greater;
    }
    if (b.pre_release.empty()) {
        return std::strong_ordering::less;
    }
    // Identifiers are compared pairwise; if all shared ones tie, the longer list wins: 1.0.0-alpha
    // < 1.0.0-alpha.1, and 1.0.0-alpha.1 < 1.0.0-alpha.beta because "1" is numeric.
    const auto common = std::min(a.pre_release.size(), b.pre_release.size());
    for (std::size_t i = 0; i < common; ++i) {
        if (const auto order = compare_identifier(a.pre_release[i], b.pre_release[i]);
            std::is_neq(order)) {
            return order;
        }
    }
    return a.pre_release.size() <=> b.pre_release.size();
}

// Versions differing only in build metadata compare equal, so neither is newer.
bool is_newer(const SemVer& offered, const SemVer& running) {
    return compare_precedence(offered, running) == std::strong_ordering::greater;
}

}  // namespace velkor
