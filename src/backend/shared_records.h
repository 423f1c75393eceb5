#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "backend/answer_cache.h"
#include "backend/provider_terms.h"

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

// Answers are a few kilobytes; anything near this is no answer of ours, and reading it would
// outlast the Redis time-out.
inline constexpr std::size_t most_shared_record_bytes = std::size_t{1} << 20;

// What a record read back from Redis must be before it is used: another instance, an older
// release or anyone who can reach Redis may have written it.
struct RecordChecks {
    std::size_t most_bytes = most_shared_record_bytes;
    std::chrono::milliseconds oldest{std::chrono::hours(24 * 7)};   // older is expired anyway
    std::chrono::milliseconds most_ahead{std::chrono::minutes(1)};  // clocks of other instances
};

enum class RecordFault { size, format, time, body };
std::string_view fault_word(RecordFault fault);

// The stored time is mapped onto this process's clock; a record from a clock a little ahead of
// ours counts as just stored.
std::variant<CachedAnswer, RecordFault> read_answer(std::string_view record, TimePoint now,
                                                    std::int64_t now_wall_ms,
                                                    const RecordChecks& checks = {});
// std::nullopt for a record read_answer() finds fault with.
std::optional<CachedAnswer> decode_answer(std::string_view record, TimePoint now,
                                          std::int64_t now_wall_ms,
                                          const RecordChecks& checks = {});

// What one instance's provider call came to, for the instances that waited for it:
// "<status number>\n<retry-after seconds>\n<stored wall ms>\n<body>".
std::string encode_result(const ProviderResult& result, std::int64_t stored_wall_ms);
struct SharedResult {
    ProviderResult result;
    std::int64_t stored_wall_ms = 0;
};
std::optional<SharedResult> decode_result(std::string_view record);

}  // namespace velkor::backend
