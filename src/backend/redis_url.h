#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace velkor::backend {

struct RedisEndpoint {
    std::string host = "127.0.0.1";
    unsigned short port = 6379;
    unsigned database = 0;
};

// redis://host[:port][/db]; std::nullopt when malformed. A password in the URL is refused on
// purpose: it would end up in the environment of the process and in unit files, so it comes
// from a credentials file instead.
std::optional<RedisEndpoint> parse_redis_url(std::string_view url);

}  // namespace velkor::backend
