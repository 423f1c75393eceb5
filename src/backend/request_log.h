#pragma once

#include <string>
#include <string_view>

namespace velkor::backend {

// One line of the request log. The name is never logged, only its hash.
struct RequestLogEntry {
    std::string_view method;
    std::string_view route;  // "/v1/stats/{name}" or "other"
    int status = 0;
    double duration_ms = 0;
    std::string_view cache;     // hit, miss, stale, coalesced, none
    std::string_view provider;  // the provider outcome word, or "none"
    std::string name_hash;      // empty when the request named no one
};

std::string log_line(const RequestLogEntry& entry);

// First 16 hex digits of SHA-256 of the case-folded name: enough to follow one name in the
// log without writing it.
std::string name_hash(std::string_view cache_key);

}  // namespace velkor::backend
