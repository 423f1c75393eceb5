#include "backend/request_log.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <ctime>

#include "backend/sha256.h"

namespace velkor::backend {

namespace {

// The texts logged are the service's own words and the request's method token; anything
// outside printable ASCII, and the two characters JSON escapes, become "?".
void append_text(std::string& out, std::string_view text) {
    out.push_back('"');
    for (const char c : text) {
        const bool plain = c >= 0x20 && c < 0x7F && c != '"' && c != '\\';
        out.push_back(plain ? c : '?');
    }
    out.push_back('"');
}

// Three digits, zeros first: the fraction of a second or of a millisecond.
void append_padded(std::string& out, long long value) {
    out += static_cast<char>('0' + value / 100 % 10);
    out += static_cast<char>('0' + value / 10 % 10);
    out += static_cast<char>('0' + value % 10);
}

// The time as iso_now() writes it, its date and second formatted once a second: formatting
// them for every line cost as much as the rest of the line.
void append_time(std::string& out) {
    thread_local std::time_t formatted_second = -1;
    thread_local std::array<char, 64> date_and_second{};
    const auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(
                            std::chrono::system_clock::now().time_since_epoch())
                            .count();
    const auto second = static_cast<std::time_t>(millis / 1000);
    if (second != formatted_second) {
        std::tm utc{};
        gmtime_r(&second, &utc);
        // The buffer holds the longest such text, so it is never cut short.
        static_cast<void>(std::snprintf(
            date_and_second.data(), date_and_second.size(), "%04d-%02d-%02dT%02d:%02d:%02d",
            utc.tm_year + 1900, utc.tm_mon + 1, utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec));
        formatted_second = second;
    }
    out += '"';
    out += date_and_second.data();
    out += '.';
    append_padded(out, millis % 1000);
    out += "Z\"";
}

// Milliseconds with three decimals, as "%.3f" writes them.
void append_millis(std::string& out, double milliseconds) {
    const auto micros = std::llround(std::max(0.0, milliseconds) * 1000.0);
    out += std::to_string(micros / 1000);
    out += '.';
    append_padded(out, micros % 1000);
}

}  // namespace

// Written by hand rather than through a JSON library: it runs once per request, cached hits
// included.
std::string log_line(const RequestLogEntry& entry) {
    std::string line;
    line.reserve(256);
    line += "{\"time\":";
    append_time(line);
    line += ",\"method\":";
    append_text(line, entry.method);
    line += ",\"route\":";
    append_text(line, entry.route);
    line += ",\"status\":" + std::to_string(entry.status);
    line += ",\"durationMs\":";
    append_millis(line, entry.duration_ms);
    line += ",\"cache\":";
    append_text(line, cache_word(entry.cache));
    line += ",\"provider\":";
    append_text(line, entry.provider);
    if (!entry.name_hash.empty()) {
        line += ",\"nameHash\":";
        append_text(line, entry.name_hash);
    }
    line += "}\n";
    return line;
}

std::string_view cache_word(CacheOutcome outcome) {
    switch (outcome) {
        case CacheOutcome::hit:
            return "hit";
        case CacheOutcome::miss:
            return "miss";
        case CacheOutcome::stale:
            return "stale";
        case CacheOutcome::coalesced:
            return "coalesced";
        case CacheOutcome::none:
            break;
    }
    return "none";
}

std::string name_hash(std::string_view cache_key) { return sha256_hex(cache_key, 16); }

}  // namespace velkor::backend
