#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "backend/answer_cache.h"
#include "backend/provider_result.h"

namespace velkor::backend {

// Redis keys of the shared state. The version lets a new release change a record's layout
// without reading an old one.
namespace shared_keys {
std::string answer(std::string_view cache_key);
std::string lock(std::string_view cache_key);
std::string result(std::string_view cache_key);
std::string provider_bucket(std::string_view provider);
std::string provider_pause(std::string_view provider);
// Kept without expiry: its absence tells that Redis lost what it knew of the pace.
std::string provider_mark(std::string_view provider);
std::string client_bucket(std::string_view address);
}  // namespace shared_keys

// Instances do not share a monotonic clock, so records carry wall-clock milliseconds.
std::int64_t wall_ms();

// "<status>\n<stored wall ms>\n<body>"
std::string encode_answer(int status, std::int64_t stored_wall_ms, std::string_view body);
// The stored time is mapped onto this process's clock; std::nullopt for an unreadable record.
std::optional<CachedAnswer> decode_answer(std::string_view record, TimePoint now,
                                          std::int64_t now_wall_ms);

// What one instance's provider call came to, for the instances that waited for it:
// "<status number>\n<retry-after seconds>\n<stored wall ms>\n<body>".
std::string encode_result(const ProviderResult& result, std::int64_t stored_wall_ms);
struct SharedResult {
    ProviderResult result;
    std::int64_t stored_wall_ms = 0;
};
std::optional<SharedResult> decode_result(std::string_view record);

}  // namespace velkor::backend
