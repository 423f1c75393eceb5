#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "core/outcome.h"

namespace velkor::stats {

// Used when VELKOR_BACKEND_URL is not set or is not valid UTF-8.
inline constexpr std::string_view default_backend_base_url = "https://api.velkor.app";

// Every failure before the final response head: unusable base URL, name resolution,
// connection, TLS, redirects, a time bound reached while waiting. It tells the player what they
// can change; the address asked goes to the error stream only.
inline constexpr std::string_view backend_unreachable_message =
    "Impossible de joindre le service de statistiques. Vérifiez votre connexion ou changez de "
    "source dans Réglages.";

// A body that cannot be read to its end or is not one JSON value, whatever the status.
inline constexpr std::string_view body_decode_error_message = "error decoding response body";

// An account id that is not one is refused before any request, in the bridge's own words for
// a bad argument: it would otherwise become part of the request's path.
inline constexpr std::string_view bad_account_id_message =
    "invalid argument `accountId` of command `fetch_stats`: expected 32 hexadecimal digits";
inline constexpr std::string_view bad_platform_message =
    R"(invalid argument `platform` of command `fetch_stats`: expected "epic", "psn" or "xbl")";

// Bounds on one request. The defaults are the production ones; tests shorten them.
struct RequestLimits {
    std::chrono::milliseconds connect_timeout{10'000};
    std::chrono::milliseconds total_timeout{60'000};
    long max_redirects = 10;
    // A longer body is not read: the call fails as a body that does not decode. The backend's
    // answers are a few kilobytes; this keeps a hostile one from taking the host's memory.
    std::size_t max_body_bytes = std::size_t{8} << 20U;
    // A transfer slower than this many bytes a second for low_speed_time ends like a time-out:
    // a trickling server does not hold a request for the whole total_timeout.
    long low_speed_bytes_per_second = 1'024;
    std::chrono::seconds low_speed_time{10};
    // Which peer addresses are internal (loopback, private, link-local). A redirect may lead to
    // one only when the base URL's own address is internal too. Tests replace it to stand a
    // loopback address in for a public one.
    std::function<bool(std::string_view address)> is_internal_address;
};

// The base URL in force for this call: VELKOR_BACKEND_URL when set (read anew every time),
// otherwise the default backend.
std::string backend_base_url();

// Whether VELKOR_BACKEND_URL is set at all: it then decides where every call goes.
bool backend_url_overridden();

// Where a name is looked up: an Epic name, or the name of a PlayStation or Xbox account.
enum class Platform { epic, psn, xbl };

// "epic", "psn" or "xbl": the backend's and the page's own words.
std::optional<Platform> platform_named(std::string_view name);

// An Epic account id: exactly 32 hexadecimal digits.
bool is_account_id(std::string_view text);

// What one refresh asks for. With an account id the account is asked by id, whatever its name
// has become; otherwise by name on the platform.
struct StatsQuery {
    std::string username;
    std::optional<std::string> account_id;
    Platform platform = Platform::epic;

    static StatsQuery by_name(std::string username, Platform platform = Platform::epic) {
        return {std::move(username), std::nullopt, platform};
    }
    static StatsQuery by_id(std::string username, std::string account_id) {
        return {std::move(username), std::move(account_id), Platform::epic};
    }
};

// base + "/v1/stats/" + the percent-encoded name, trailing slashes of base removed.
std::string stats_request_url(std::string_view base_url, std::string_view username);

// base + "/v1/stats/id/" + the id, or the name's URL with "?platform=psn|xbl" for a console
// name (an Epic name keeps the bare URL). An id that is not 32 hexadecimal digits is never put
// in a URL: the caller refuses it first.
std::string stats_request_url(std::string_view base_url, const StatsQuery& query);

// Receives the outcome of one request, on the I/O thread that ran it.
using StatsDone = std::function<void(Outcome)>;

// The `fetch_stats` command: resolves with the backend's answer as compact JSON, or rejects
// with one French message. Returns at once; the request runs on the program's one I/O thread
// beside every other, and `done` is called there exactly once. Each call owns its HTTP handle
// and shares no connection with another.
void fetch_stats_async(const StatsQuery& query, RequestLimits limits, StatsDone done);
void fetch_stats_async(std::string_view username, RequestLimits limits, StatsDone done);

// The same against the service at `base_url`, whatever VELKOR_BACKEND_URL says.
void fetch_stats_from_async(std::string base_url, const StatsQuery& query, RequestLimits limits,
                            StatsDone done);

// The same, waiting for the outcome.
Outcome fetch_stats(const StatsQuery& query, const RequestLimits& limits = {});
Outcome fetch_stats(std::string_view username, const RequestLimits& limits = {});

}  // namespace velkor::stats
