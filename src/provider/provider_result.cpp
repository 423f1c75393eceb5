/*
 * Turns a ProviderResult into the service's HTTP reply, decides which failures let a cached answer
 * be served, and gives each status a word for the log. reply_for_failure maps each status to an
 * HTTP code and a French text from texts. Bodies are built through nlohmann::json so the text is
 * escaped. Not-found and no-credentials bodies add a reason field, and rate limits add a
 * Retry-After header.
 */
#include "provider/provider_result.h"

#include <nlohmann/json.hpp>

namespace velkor::provider {

// Only transient provider trouble qualifies. Ok and outcomes that say something about the player
// or the key (not found, private, no credentials, refused, forbidden, bad request) fall to false.
bool stale_answer_may_stand_in(ProviderStatus status) {
    switch (status) {
        case ProviderStatus::rate_limited:
        case ProviderStatus::upstream_error:
        case ProviderStatus::unavailable:
        case ProviderStatus::timeout:
        case ProviderStatus::unreachable:
        case ProviderStatus::unreadable:
            return true;
        default:
            return false;
    }
}

std::string error_body(std::string_view text) {
    return nlohmann::json{{"error", std::string(text)}}.dump();
}

Reply error_reply(int status, std::string_view text) {
    return Reply{.status = status, .body = error_body(text), .headers = {}};
}

// Any status other than private_profile gives reason "unknown", not_found included.
std::string not_found_body(ProviderStatus status) {
    return nlohmann::json{
        {"error", std::string(texts::not_found)},
        {"reason", status == ProviderStatus::private_profile ? "private" : "unknown"}}
        .dump();
}

Reply reply_for_failure(const ProviderResult& result) {
    switch (result.status) {
        // Ok passes the answer body through with a 200, so any result, successful or not, can be
        // sent here.
        case ProviderStatus::ok:
            return Reply{.status = 200, .body = result.body, .headers = {}};
        case ProviderStatus::not_found:
        case ProviderStatus::private_profile:
            return Reply{.status = 404, .body = not_found_body(result.status), .headers = {}};
        case ProviderStatus::no_credentials:
            // Said apart from a refused key: the app tells its user this service cannot answer
            // anyone until its host adds a key.
            return Reply{.status = 401,
                         .body = nlohmann::json{{"error", std::string(texts::no_provider)},
                                                {"reason", std::string(no_provider_key_reason)}}
                                     .dump(),
                         .headers = {}};
        case ProviderStatus::credentials_refused:
            return error_reply(401, texts::credentials_refused);
        case ProviderStatus::forbidden:
            return error_reply(403, texts::forbidden);
        case ProviderStatus::rate_limited: {
            auto reply = error_reply(429, texts::rate_limited);
            // Clamped to at least one second: a retry_after of 0, the default of ProviderResult,
            // still sends "Retry-After: 1".
            const auto seconds = std::max<long long>(1, result.retry_after.count());
            reply.headers["Retry-After"] = std::to_string(seconds);
            return reply;
        }
        case ProviderStatus::bad_request:
            return error_reply(400, texts::provider_refused_name);
        case ProviderStatus::upstream_error:
            return error_reply(502, texts::upstream_error);
        case ProviderStatus::unavailable:
            return error_reply(503, texts::unavailable);
        case ProviderStatus::timeout:
            return error_reply(504, texts::timeout);
        // Unreachable and unreadable share 502 with upstream errors, so only the text tells them
        // apart.
        case ProviderStatus::unreachable:
            return error_reply(502, texts::unreachable);
        case ProviderStatus::unreadable:
            return error_reply(502, texts::unreadable);
    }
    // Reached only for a status value outside the enumerators, for example one read back as a
    // number.
    return error_reply(500, texts::internal);
}

std::string_view outcome_word(ProviderStatus status) {
    switch (status) {
        case ProviderStatus::ok:
            return "ok";
        case ProviderStatus::not_found:
            return "not_found";
        case ProviderStatus::private_profile:
            return "private";
        case ProviderStatus::no_credentials:
            return "no_credentials";
        case ProviderStatus::credentials_refused:
            return "credentials_refused";
        case ProviderStatus::forbidden:
            return "forbidden";
        case ProviderStatus::rate_limited:
            return "rate_limited";
        case ProviderStatus::bad_request:
            return "bad_request";
        case ProviderStatus::upstream_error:
            return "upstream_error";
        case ProviderStatus::unavailable:
            return "unavailable";
        case ProviderStatus::timeout:
            return "timeout";
        case ProviderStatus::unreachable:
            return "unreachable";
        case ProviderStatus::unreadable:
            return "unreadable";
    }
    // The same out-of-range fallback, for the log word.
    return "unknown";
}

}  // namespace velkor::provider
