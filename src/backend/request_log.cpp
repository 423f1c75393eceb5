#include "backend/request_log.h"

#include <openssl/sha.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>

#include "backend/provider_terms.h"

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

}  // namespace

// Written by hand rather than through a JSON library: it runs once per request, cached hits
// included.
std::string log_line(const RequestLogEntry& entry) {
    std::string line;
    line.reserve(256);
    line += "{\"time\":";
    append_text(line, iso_now());
    line += ",\"method\":";
    append_text(line, entry.method);
    line += ",\"route\":";
    append_text(line, entry.route);
    line += ",\"status\":" + std::to_string(entry.status);
    std::array<char, 32> duration{};
    const int length = std::snprintf(duration.data(), duration.size(), "%.3f", entry.duration_ms);
    line += ",\"durationMs\":";
    line.append(duration.data(), static_cast<std::size_t>(std::max(length, 0)));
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

std::string name_hash(std::string_view cache_key) {
    std::array<unsigned char, SHA256_DIGEST_LENGTH> digest{};
    SHA256(reinterpret_cast<const unsigned char*>(cache_key.data()), cache_key.size(),
           digest.data());
    static constexpr std::string_view hex_digits = "0123456789abcdef";
    std::string out;
    for (std::size_t i = 0; i < 8; ++i) {
        out.push_back(hex_digits[digest.at(i) >> 4]);
        out.push_back(hex_digits[digest.at(i) & 0x0F]);
    }
    return out;
}

}  // namespace velkor::backend
