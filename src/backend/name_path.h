#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <variant>

namespace velkor::backend {

inline constexpr std::string_view kStatsPrefix = "/v1/stats/";
inline constexpr std::size_t kMaxNameBytes = 64;

// What the request target asks for, before any method check.
enum class Route { stats, other };

struct NameRefused {
    int status;  // 400 or 404
    std::string error;
};

struct StatsName {
    std::string name;       // decoded once, as given
    std::string cache_key;  // case-folded: Epic names are case-insensitive
};

// The route of a request target ("/v1/stats/{one segment}[?query]"). A target with a second
// segment after the prefix is not the stats route.
Route route_of(std::string_view target);

// Decodes the name segment of a stats target. Percent escapes are decoded exactly once, so
// "%2F" stays part of the name and "%252F" becomes "%2F".
std::variant<StatsName, NameRefused> decode_stats_name(std::string_view target);

// Strict UTF-8 (no overlong forms, surrogates or code points past U+10FFFF).
bool is_valid_utf8(std::string_view text);

// Unicode simple case folding of ASCII, Latin-1, Latin Extended-A, Greek and Cyrillic capitals;
// everything else is kept. Expects valid UTF-8.
std::string fold_case(std::string_view text);

}  // namespace velkor::backend
