/*
 * Builds the fortnite-api.com stats request for one player and turns the HTTP answer into a
 * ProviderResult. stats_request uses the by-id path when an account id is set and the by-name
 * query otherwise. interpret maps each status code to a ProviderStatus: on 200 it builds the
 * answer, and on 429 it computes a wait. Neither function keeps any state between calls.
 */
#include "provider/fortnite_api.h"

#include <nlohmann/json.hpp>

#include "provider/answer_builder.h"
#include "provider/http_text.h"

namespace velkor::provider::fortnite_api {
namespace {

using nlohmann::json;

ProviderResult result(ProviderStatus status) {
    return ProviderResult{.status = status, .body = {}, .retry_after = {}};
}

// Returns the provider's error message from a JSON body. A body that fails to parse yields a
// discarded value, which is not an object, so it gives empty text, as does a body without a string
// "error".
std::string error_text(const std::string& body) {
    const auto parsed = json::parse(body, nullptr, false);
    if (parsed.is_object() && parsed.contains("error") && parsed["error"].is_string()) {
        return parsed["error"].get<std::string>();
    }
    return {};
}

// Retry-After when given, else the time left until X-Ratelimit-Reset; at least a second.
std::chrono::seconds wait_of(const Response& response, std::chrono::system_clock::time_point now) {
    if (const long seconds = parse_retry_after(response.retry_after); seconds > 0) {
        return std::chrono::seconds(seconds);
    }
    if (const auto reset = parse_iso_instant(response.ratelimit_reset); reset && *reset > now) {
        // Rounded up, so a reset 1.2 s away waits 2 s rather than 1 s.
        return std::chrono::ceil<std::chrono::seconds>(*reset - now);
    }
    // Reached when Retry-After is zero, negative or unreadable and the reset is absent, unreadable
    // or already past.
    return std::chrono::seconds(1);
}

ProviderResult success(const std::string& body, std::chrono::system_clock::time_point now) {
    const auto payload = json::parse(body, nullptr, false);
    auto answer = build_fortnite_api_answer(payload, iso_text(now));
    // An unparsable body reaches the builder as a discarded value. The builder returns nothing for
    // any payload not in the documented shape, and that becomes unreadable.
    if (!answer) {
        return result(ProviderStatus::unreadable);
    }
    return ProviderResult{.status = ProviderStatus::ok, .body = answer->dump(), .retry_after = {}};
}

}  // namespace

Request stats_request(std::string_view base_url, const Player& player, std::string_view key) {
    Request request;
    request.url = std::string(base_url);
    // An account id takes precedence: name and account type are then ignored.
    if (!player.account_id.empty()) {
        request.url += "/v2/stats/br/v2/" + percent_encode(player.account_id) +
                       "?timeWindow=lifetime&image=none";
    } else {
        request.url += "/v2/stats/br/v2?name=" + percent_encode(player.name) +
                       "&accountType=" + percent_encode(player.account_type) +
                       "&timeWindow=lifetime&image=none";
    }
    request.headers.emplace_back("Authorization", std::string(key));
    return request;
}

ProviderResult interpret(const Response& response, std::chrono::system_clock::time_point now) {
    switch (response.status) {
        case 200:
            return success(response.body, now);
        case 400:
            return result(ProviderStatus::bad_request);
        case 401:
            return result(ProviderStatus::credentials_refused);
        case 403:
            // Hidden statistics are "not public"; any other 403 is the key lacking a right.
            return result(error_text(response.body).find("not public") != std::string::npos
                              ? ProviderStatus::private_profile
                              : ProviderStatus::forbidden);
        case 404:
            return result(ProviderStatus::not_found);
        case 429:
            return ProviderResult{.status = ProviderStatus::rate_limited,
                                  .body = {},
                                  .retry_after = wait_of(response, now)};
        case 503:
            return result(ProviderStatus::unavailable);
        default:
            break;
    }
    // Any 5xx not matched above counts as an upstream error. Everything else (other 4xx, 3xx, or a
    // 2xx other than 200) counts as unreadable.
    return result(response.status >= 500 ? ProviderStatus::upstream_error
                                         : ProviderStatus::unreadable);
}

}  // namespace velkor::provider::fortnite_api
