/*
 * Builds the Redis key names of the shared state and writes and reads the text records stored
 * under them. Each record is a few decimal header lines followed by a body, and fields parses
 * those headers and leaves the view on the body. read_answer checks an answer record in a fixed
 * order (size, headers, status, time, body JSON) before mapping its wall-clock time onto this
 * process's clock. decode_answer keeps the answer but drops the fault reason. decode_result checks
 * only the headers and the status range.
 */
#include "backend/shared_records.h"

#include <array>
#include <charconv>
#include <chrono>
#include <nlohmann/json.hpp>
#include <vector>

#include "backend/sha256.h"

namespace velkor::backend {
namespace {

constexpr std::string_view key_prefix = "velkor:v1:";

// The text is hashed, so any cache key or address gives 64 hex digits after "velkor:v1:<kind>:".
std::string key(std::string_view kind, std::string_view text) {
    std::string out(key_prefix);
    out += kind;
    out += ':';
    out += sha256_hex(text);
    return out;
}

// Splits off `count` newline-terminated header fields; the rest is the body.
std::optional<std::vector<std::int64_t>> fields(std::string_view& record, std::size_t count) {
    // On failure the view may already have lost the lines parsed before it; both callers return at
    // once in that case.
    std::vector<std::int64_t> values;
    for (std::size_t i = 0; i < count; ++i) {
        const auto end = record.find('\n');
        if (end == std::string_view::npos) {
            return std::nullopt;
        }
        std::int64_t value = 0;
        // Each line must be exactly one decimal integer, with an optional minus sign, so an empty
        // line or "12 " fails.
        const auto [stop, error] = std::from_chars(record.data(), record.data() + end, value);
        if (error != std::errc{} || stop != record.data() + end) {
            return std::nullopt;
        }
        values.push_back(value);
        record.remove_prefix(end + 1);
    }
    return values;
}

}  // namespace

namespace shared_keys {
std::string answer(std::string_view cache_key) { return key("answer", cache_key); }
std::string lock(std::string_view cache_key) { return key("lock", cache_key); }
std::string result(std::string_view cache_key) { return key("result", cache_key); }
// Provider names go into the key as they are, without hashing, unlike the per-name and per-address
// keys.
std::string provider_bucket(std::string_view provider) {
    return std::string(key_prefix) + "pace:" + std::string(provider);
}
std::string provider_pause(std::string_view provider) {
    return std::string(key_prefix) + "pause:" + std::string(provider);
}
std::string provider_mark(std::string_view provider) {
    return std::string(key_prefix) + "pace-mark:" + std::string(provider);
}
std::string client_bucket(std::string_view address) { return key("client", address); }
}  // namespace shared_keys

// Milliseconds since the system clock's epoch, comparable across hosts only as far as their clocks
// agree.
std::int64_t wall_ms() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// Status 200, stored at 5000 ms, with body {} gives "200\n5000\n{}". The body is not checked here.
std::string encode_answer(int status, std::int64_t stored_wall_ms, std::string_view body) {
    std::string out = std::to_string(status) + "\n" + std::to_string(stored_wall_ms) + "\n";
    out += body;
    return out;
}

std::string_view fault_word(RecordFault fault) {
    switch (fault) {
        case RecordFault::size:
            return "size";
        case RecordFault::format:
            return "format";
        case RecordFault::time:
            return "time";
        case RecordFault::body:
            return "body";
    }
    // Reached only for a value outside the four named faults.
    return "format";
}

std::variant<CachedAnswer, RecordFault> read_answer(std::string_view record, TimePoint now,
                                                    std::int64_t now_wall_ms,
                                                    const RecordChecks& checks) {
    // The whole record, headers included, counts against most_bytes.
    if (record.size() > checks.most_bytes) {
        return RecordFault::size;
    }
    const auto head = fields(record, 2);
    if (!head) {
        return RecordFault::format;
    }
    const auto status = (*head)[0];
    if (status != 200 && status != 404) {
        return RecordFault::format;
    }
    // Compared before any subtraction: a time near the ends of the range would overflow it
    // and pass for a fresh one.
    const std::int64_t stored = (*head)[1];
    if (stored > now_wall_ms + checks.most_ahead.count() ||
        stored < now_wall_ms - checks.oldest.count()) {
        return RecordFault::time;
    }
    // Parsed without exceptions, and only a JSON object passes, so an array or a bare string is
    // also a body fault.
    const auto body = nlohmann::json::parse(record, nullptr, false);
    if (!body.is_object()) {
        return RecordFault::body;
    }
    // A record from a clock ahead of ours counts as just stored, never as from the future.
    const auto age = std::chrono::milliseconds(std::max<std::int64_t>(0, now_wall_ms - stored));
    // With now_wall_ms 10000 and stored 7000, the age is 3 s and stored_at is now minus 3 s. A
    // stored value of 12000 lies within most_ahead and gives age 0. The body kept is the text
    // after the two header lines.
    return CachedAnswer{static_cast<int>(status), std::string(record),
                        now - std::chrono::duration_cast<Duration>(age)};
}

std::optional<CachedAnswer> decode_answer(std::string_view record, TimePoint now,
                                          std::int64_t now_wall_ms, const RecordChecks& checks) {
    auto read = read_answer(record, now, now_wall_ms, checks);
    if (auto* answer = std::get_if<CachedAnswer>(&read)) {
        return std::move(*answer);
    }
    return std::nullopt;
}

std::string encode_result(const ProviderResult& result, std::int64_t stored_wall_ms) {
    std::string out = std::to_string(static_cast<int>(result.status)) + "\n" +
                      std::to_string(result.retry_after.count()) + "\n" +
                      std::to_string(stored_wall_ms) + "\n";
    out += result.body;
    return out;
}

// Three header lines come before the body. No size or time check is made here; flight_state_script
// bounds the size before this runs, and the status must be a number from 0 to that of
// private_profile.
std::optional<SharedResult> decode_result(std::string_view record) {
    const auto head = fields(record, 3);
    if (!head) {
        return std::nullopt;
    }
    const auto status = (*head)[0];
    if (status < 0 || status > static_cast<std::int64_t>(ProviderStatus::private_profile)) {
        return std::nullopt;
    }
    SharedResult out;
    out.result.status = static_cast<ProviderStatus>(status);
    out.result.retry_after = std::chrono::seconds((*head)[1]);
    out.result.body = std::string(record);
    out.stored_wall_ms = (*head)[2];
    return out;
}

}  // namespace velkor::backend
