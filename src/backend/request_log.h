#pragma once

#include <string>
#include <string_view>

namespace velkor::backend {

// How a stats request was answered with respect to the cache; `none` when it never got there.
enum class CacheOutcome { none, hit, miss, stale, coalesced };

std::string_view cache_word(CacheOutcome outcome);

// One line of the request log. The name is never logged, only its hash.
struct RequestLogEntry {
    std::string_view method;
    std::string_view route;  // "/v1/stats/{name}" or "other"
    int status = 0;
    double duration_ms = 0;
    CacheOutcome cache = CacheOutcome::none;
    std::string_view provider;  // the provider outcome word, or "none"
    std::string name_hash;      // empty when the request named no one
};

std::string log_line(const RequestLogEntry& entry);

// First 16 hex digits of SHA-256 of the case-folded name: enough to follow one name in the
// log without writing it.
std::string name_hash(std::string_view cache_key);

}  // namespace velkor::backend
