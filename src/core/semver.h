#pragma once

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velkor {

// A version number as Semantic Versioning 2.0.0 defines it: MAJOR.MINOR.PATCH, an optional
// pre-release part after "-" and optional build metadata after "+".
struct SemVer {
    std::uint64_t major = 0;
    std::uint64_t minor = 0;
    std::uint64_t patch = 0;
    std::vector<std::string> pre_release;  // dot-separated identifiers, in order
    std::vector<std::string> build;        // ignored by precedence

    // Strict parse: no leading "v", no blanks, no leading zeros in numeric parts.
    static std::optional<SemVer> parse(std::string_view text);

    [[nodiscard]] std::string to_string() const;
};

// Precedence order; build metadata takes no part, so 1.0.0+a and 1.0.0+b are equivalent.
std::strong_ordering compare_precedence(const SemVer& a, const SemVer& b);

// Whether offered must replace running: strictly higher precedence.
bool is_newer(const SemVer& offered, const SemVer& running);

}  // namespace velkor
