#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <variant>

namespace velkor::backend {

inline constexpr std::string_view stats_prefix = "/v1/stats/";
inline constexpr std::string_view stats_by_id_prefix = "/v1/stats/id/";
inline constexpr std::size_t max_name_bytes = 64;
inline constexpr std::size_t account_id_digits = 32;

// What the request target asks for, before any method check.
enum class Route { stats, stats_by_id, other };

// Where a display name is looked up: Epic's own, or the name a console account goes by.
enum class Platform { epic, psn, xbl };

std::string_view platform_word(Platform platform);

struct NameRefused {
    int status;  // 400 or 404
    std::string error;
};

// Whose statistics a request asks for: a display name on a platform, or an account id.
struct StatsName {
    std::string name;       // decoded once, as given; empty when asked by id
    std::string cache_key;  // case-folded: Epic names are case-insensitive
    Platform platform = Platform::epic;
    std::string account_id;  // 32 lowercase hex digits when asked by id, else empty
};

// The route of a request target: "/v1/stats/{one segment}[?query]", or
// "/v1/stats/id/{one segment}[?query]" by account id. A target with a further segment is
// neither.
Route route_of(std::string_view target);

// Decodes the name segment of a stats target and its `platform` (psn or xbl; absent: Epic).
// Percent escapes are decoded exactly once, so "%2F" stays part of the name and "%252F"
// becomes "%2F".
std::variant<StatsName, NameRefused> decode_stats_name(std::string_view target);

// Decodes the id segment of a by-id target: exactly 32 hex digits, any case.
std::variant<StatsName, NameRefused> decode_account_id(std::string_view target);

// What a cache key is about, for checking an answer against it.
struct KeySubject {
    enum class Kind { epic_name, console_name, account_id } kind = Kind::epic_name;
    std::string_view value;  // the folded name or the id
};
KeySubject subject_of(std::string_view cache_key);

// Strict UTF-8 (no overlong forms, surrogates or code points past U+10FFFF).
bool is_valid_utf8(std::string_view text);

// Unicode simple case folding of ASCII, Latin-1, Latin Extended-A, Greek and Cyrillic capitals;
// everything else is kept. Expects valid UTF-8.
std::string fold_case(std::string_view text);

}  // namespace velkor::backend
