#pragma once

#include <chrono>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "provider/provider_result.h"

// fortnite-api.com's BR statistics (v2): the request for one player and what its answer means
// in Velkor's terms. No transport here: the service sends the request over its own client, the
// app over libcurl.
namespace velkor::provider::fortnite_api {

inline constexpr std::string_view default_base_url = "https://fortnite-api.com";

// Whose statistics to ask for: by account id when one is given, otherwise by display name on a
// platform ("epic", "psn" or "xbl": the provider's own accountType words).
struct Player {
    std::string name;
    std::string account_type = "epic";
    std::string account_id;
};

struct Request {
    std::string url;
    std::vector<std::pair<std::string, std::string>> headers;
};

// The lifetime statistics of `player`, without a picture; the key goes bare in the
// Authorization header. `base_url` has no trailing slash.
Request stats_request(std::string_view base_url, const Player& player, std::string_view key);

// What came back, as far as its meaning goes.
struct Response {
    int status = 0;
    std::string body;
    std::string retry_after;      // the Retry-After header, or empty
    std::string ratelimit_reset;  // the X-Ratelimit-Reset header (an ISO instant), or empty
};

// The outcome of one answer received at `now`: Velkor's answer when it is the documented one,
// otherwise the failure it stands for. A rate limit always carries a wait of at least a second.
ProviderResult interpret(const Response& response, std::chrono::system_clock::time_point now);

}  // namespace velkor::provider::fortnite_api
