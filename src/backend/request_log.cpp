#include "backend/request_log.h"

#include <openssl/sha.h>

#include <array>
#include <cmath>
#include <nlohmann/json.hpp>

#include "backend/answer_builder.h"

namespace velkor::backend {

std::string log_line(const RequestLogEntry& entry) {
    nlohmann::ordered_json line = nlohmann::ordered_json::object();
    line["time"] = iso_now();
    line["method"] = entry.method;
    line["route"] = entry.route;
    line["status"] = entry.status;
    line["durationMs"] = std::round(entry.duration_ms * 1000.0) / 1000.0;
    line["cache"] = entry.cache;
    line["provider"] = entry.provider;
    if (!entry.name_hash.empty()) line["nameHash"] = entry.name_hash;
    // A method is whatever the client sent; replace rather than throw on bad UTF-8.
    return line.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n";
}

std::string name_hash(std::string_view cache_key) {
    std::array<unsigned char, SHA256_DIGEST_LENGTH> digest{};
    SHA256(reinterpret_cast<const unsigned char*>(cache_key.data()), cache_key.size(),
           digest.data());
    static constexpr std::string_view kHex = "0123456789abcdef";
    std::string out;
    for (std::size_t i = 0; i < 8; ++i) {
        out.push_back(kHex[digest.at(i) >> 4]);
        out.push_back(kHex[digest.at(i) & 0x0F]);
    }
    return out;
}

}  // namespace velkor::backend
