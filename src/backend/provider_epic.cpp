// Epic's own services with a device-auth login of a dedicated account: name → account id,
// lifetime statsv2 counters and the current season's ranked progress.

#include <openssl/evp.h>

#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <unordered_map>
#include <vector>

#include "backend/name_path.h"
#include "backend/provider.h"
#include "backend/provider_terms.h"

namespace velkor::backend {
namespace {

namespace asio = boost::asio;
using nlohmann::json;

// How long a name's account found by lookup is reused before it is looked up again.
constexpr auto account_id_lifetime = std::chrono::minutes(10);
// How long the track division counts are used before they are fetched again.
constexpr auto tracks_lifetime = std::chrono::hours(1);
// A token with less than this left is renewed before use, so renewal starts while 15 minutes still
// remain.
constexpr auto refresh_ahead = std::chrono::minutes(15);
// When the name cache reaches this many entries, it is emptied as a whole rather than trimmed.
constexpr std::size_t max_remembered_accounts = 100'000;

// A bare status, with no body and no retry delay.
ProviderResult result(ProviderStatus status) {
    return ProviderResult{.status = status, .body = {}, .retry_after = {}};
}

std::string base64(std::string_view text) {
    // EVP_EncodeBlock writes four characters for each three input bytes, padded, then a NUL. The
    // extra byte holds that NUL, and the resize drops it: five input bytes need 8 characters plus
    // NUL in 9.
    std::string out(4 * ((text.size() + 2) / 3) + 1, '\0');
    const int length = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                       reinterpret_cast<const unsigned char*>(text.data()),
                                       static_cast<int>(text.size()));
    out.resize(static_cast<std::size_t>(length));
    return out;
}

struct EpicError {
    std::string code;  // errorCode
    long numeric = 0;
    std::optional<long> wait_seconds;  // messageVars[0] of a throttle
};

EpicError epic_error(const HttpResponse& response) {
    EpicError error;
    // The error name from the header is the default, and the body's errorCode overrides it. A body
    // that is not a JSON object leaves just the header name and a numeric code of 0.
    error.code = response.header("x-epic-error-name");
    const auto body = json::parse(response.body, nullptr, false);
    if (!body.is_object()) {
        return error;
    }
    if (body.contains("errorCode") && body["errorCode"].is_string()) {
        error.code = body["errorCode"].get<std::string>();
    }
    if (body.contains("numericErrorCode") && body["numericErrorCode"].is_number_integer()) {
        error.numeric = body["numericErrorCode"].get<long>();
    }
    if (body.contains("messageVars") && body["messageVars"].is_array() &&
        !body["messageVars"].empty() && body["messageVars"][0].is_string()) {
        error.wait_seconds = parse_retry_after(body["messageVars"][0].get<std::string>());
    }
    return error;
}

bool is_throttle(const HttpResponse& response, const EpicError& error) {
    // A 429 suffices even with an unreadable body. Otherwise the body's numeric code or error name
    // must match, so a throttle sent under another status still counts.
    return response.status == 429 || error.numeric == 1041 ||
           error.code == "errors.com.epicgames.common.throttled";
}

// A token the services no longer accept: refresh once and try again.
bool is_stale_token(const HttpResponse& response, const EpicError& error) {
    return response.status == 401 && (error.numeric == 1014 || error.numeric == 1031 ||
                                      error.code.ends_with("oauth.invalid_token") ||
                                      error.code.ends_with("token_verification_failed"));
}

// Those waiting for one shared piece of work, woken together when it is done.
class Waiters {
  public:
    // Each waiter makes its own timer, set to its deadline, and waking cancels it. Either way the
    // error is ignored, so the caller tells a wake from a time-out only by checking the shared
    // state again. The timer lives in this coroutine's frame, and its pointer is erased before the
    // frame ends.
    asio::awaitable<void> wait(TimePoint deadline) {
        asio::steady_timer timer(co_await asio::this_coro::executor, deadline);
        timers_.push_back(&timer);
        boost::system::error_code ignored;
        co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, ignored));
        std::erase(timers_, &timer);
    }
    // Cancels every registered timer without clearing the list. Each woken waiter removes its own
    // entry when it resumes.
    void wake_all() {
        for (auto* timer : timers_) {
            timer->cancel();
        }
    }

  private:
    std::vector<asio::steady_timer*> timers_;
};

// Expiry times are Clock's time on receipt plus the durations the token answer gave.
struct Token {
    std::string access;
    TimePoint expires{};
    std::string refresh;
    TimePoint refresh_expires{};
};

// One login in progress. It is held by shared_ptr so that waiters keep it after `login_` is reset.
// `done` is set before the wake, so woken waiters can read the result.
struct Login {
    Waiters waiters;
    std::optional<ProviderResult> failure;
    bool done = false;
};

struct KnownAccount {
    AccountInfo account;
    TimePoint looked_up{};
};

class EpicProvider final : public Provider {
  public:
    EpicProvider(ProviderContext context, ProviderEndpoints endpoints, EpicCredentials credentials)
        : context_(context),
          endpoints_(std::move(endpoints)),
          credentials_(std::move(credentials)) {}

    [[nodiscard]] std::string_view name() const override { return "epic"; }

    asio::awaitable<ProviderResult> fetch(StatsName player, TimePoint deadline) override {
        // Account first, then its statsv2 counters, then ranked progress. Only the first two can
        // fail the answer.
        auto account = co_await find_account(player, deadline);
        if (auto* failure = std::get_if<ProviderResult>(&account)) {
            co_return std::move(*failure);
        }
        const auto& info = std::get<AccountInfo>(account);

        auto stats =
            co_await authorised(get(endpoints_.epic_stats + "/statsproxy/api/statsv2/account/" +
                                    percent_encode(info.id)),
                                deadline);
        if (auto* failure = std::get_if<ProviderResult>(&stats)) {
            co_return std::move(*failure);
        }
        const auto& response = std::get<HttpResponse>(stats);
        // A private profile answers 204 with no body.
        if (response.status == 204) {
            co_return result(ProviderStatus::private_profile);
        }
        if (response.status != 200) {
            co_return failure_for(response);
        }
        const auto payload = json::parse(response.body, nullptr, false);
        if (!payload.is_object()) {
            co_return result(ProviderStatus::unreadable);
        }
        // A payload without "stats" is treated as having no counters and still answers. A "stats"
        // that is not an object is unreadable.
        const json counters = payload.contains("stats") ? payload["stats"] : json::object();
        if (!counters.is_object()) {
            co_return result(ProviderStatus::unreadable);
        }

        auto ranked = co_await ranked_progress(info.id, deadline);
        const auto answer = build_epic_answer(info, counters, ranked, iso_now());
        co_return ProviderResult{
            .status = ProviderStatus::ok, .body = answer.dump(), .retry_after = {}};
    }

  private:
    using Outcome = std::variant<HttpResponse, ProviderResult>;

    static HttpCall get(std::string url) {
        HttpCall call;
        call.url = std::move(url);
        return call;
    }

    ProviderResult failure_for(const HttpResponse& response) {
        const auto error = epic_error(response);
        if (is_throttle(response, error)) {
            // The retry-after header comes first, then the wait in the error body, then one
            // second. A bare 429 therefore pauses the provider for 1 s.
            long seconds = parse_retry_after(response.header("retry-after"));
            if (seconds == 0 && error.wait_seconds) {
                seconds = *error.wait_seconds;
            }
            if (seconds == 0) {
                seconds = 1;
            }
            // The pause goes to the provider's pace gate, which every call through `gated_call`
            // with this context shares, not only the current one.
            context_.gate.pause_until(Clock::now() + std::chrono::seconds(seconds));
            return ProviderResult{.status = ProviderStatus::rate_limited,
                                  .body = {},
                                  .retry_after = std::chrono::seconds(seconds)};
        }
        // The throttle test runs first, so a throttled 400 or 401 reads as rate-limited rather
        // than as refused credentials.
        if (response.status == 400 || response.status == 401) {
            return result(ProviderStatus::credentials_refused);
        }
        if (response.status == 403) {
            return result(ProviderStatus::forbidden);
        }
        if (response.status == 404) {
            return result(ProviderStatus::not_found);
        }
        // A 503, or body code 1007, is reported as unavailable; this is tested before the wider
        // 5xx rule. Any status not matched here, such as 302 or 409, ends as unreadable.
        if (response.status == 503 || error.numeric == 1007) {
            return result(ProviderStatus::unavailable);
        }
        if (response.status >= 500) {
            return result(ProviderStatus::upstream_error);
        }
        return result(ProviderStatus::unreadable);
    }

    // The account asked for, as it is called now. Names map to ids for a while; an id is
    // looked up every time, so that a new name shows at once.
    asio::awaitable<std::variant<AccountInfo, ProviderResult>> find_account(const StatsName& player,
                                                                            TimePoint deadline) {
        const std::string base = endpoints_.epic_account + "/account/api/public/account/";
        // URLs are named before the co_await: GCC 12 destroys temporaries there twice.
        if (!player.account_id.empty()) {
            // An id is never served from the cache, and the id itself is the fallback name.
            std::string url = base + percent_encode(player.account_id);
            co_return co_await look_up(std::move(url), player.account_id, deadline);
        }
        const auto now = Clock::now();
        // The cache is keyed by `cache_key`, so case variants of a name share an entry, and
        // console keys include their platform.
        if (const auto known = accounts_.find(player.cache_key);
            known != accounts_.end() && now - known->second.looked_up < account_id_lifetime) {
            co_return known->second.account;
        }
        std::string url = base + "displayName/" + percent_encode(player.name);
        if (player.platform != Platform::epic) {
            // Console names are looked up through their external account, which answers with an
            // array.
            url = base + "lookup/externalAuth/" + std::string(platform_word(player.platform)) +
                  "/displayName/" + percent_encode(player.name) + "?caseInsensitive=true";
        }
        auto found = co_await look_up(std::move(url), player.name, deadline);
        if (const auto* info = std::get_if<AccountInfo>(&found)) {
            // Only successful lookups are remembered. A not_found or failure is asked again next
            // time.
            if (accounts_.size() >= max_remembered_accounts) {
                accounts_.clear();
            }
            accounts_[player.cache_key] = KnownAccount{*info, Clock::now()};
        }
        co_return found;
    }

    // One account lookup: an account object, or (for console names) an array of them, of
    // which an empty one means no such account. `fallback_name` names an account that has no
    // Epic display name of its own (a console-only one).
    asio::awaitable<std::variant<AccountInfo, ProviderResult>> look_up(
        std::string url, const std::string& fallback_name, TimePoint deadline) {
        auto outcome = co_await authorised(get(std::move(url)), deadline);
        if (auto* failure = std::get_if<ProviderResult>(&outcome)) {
            co_return std::move(*failure);
        }
        const auto& response = std::get<HttpResponse>(outcome);
        if (response.status != 200) {
            co_return failure_for(response);
        }
        auto body = json::parse(response.body, nullptr, false);
        // The console lookup's array answer is reduced to its first account.
        if (body.is_array()) {
            if (body.empty()) {
                co_return result(ProviderStatus::not_found);
            }
            body = body[0];
        }
        if (!body.is_object() || !body.contains("id") || !body["id"].is_string()) {
            co_return result(ProviderStatus::unreadable);
        }
        const auto name = body.find("displayName");
        // When "displayName" is missing or not a string, the fallback name is used.
        co_return AccountInfo{body["id"].get<std::string>(), name != body.end() && name->is_string()
                                                                 ? name->get<std::string>()
                                                                 : fallback_name};
    }

    // The ranked entries of the current season with their tracks' division counts; nothing
    // when either call fails, so that the statistics still go out.
    asio::awaitable<std::optional<std::vector<RankedProgress>>> ranked_progress(
        const std::string& account_id, TimePoint deadline) {
        const auto now_text = percent_encode(iso_now());
        const std::string base = endpoints_.epic_ranked + "/api/v1/games/fortnite";
        auto progress = co_await authorised(
            get(base + "/trackprogress/" + percent_encode(account_id) + "?endsAfter=" + now_text),
            deadline);
        const auto* response = std::get_if<HttpResponse>(&progress);
        if (response == nullptr || response->status != 200) {
            co_return std::nullopt;
        }
        const auto entries = json::parse(response->body, nullptr, false);
        if (!entries.is_array()) {
            co_return std::nullopt;
        }
        // Tracks are reloaded when older than an hour or when the table is empty. A failed load
        // leaves an empty table as it was, so each later call tries again.
        if (Clock::now() - tracks_loaded_ >= tracks_lifetime || division_counts_.empty()) {
            co_await load_tracks(base + "/tracks/activeBy/" + now_text, deadline);
        }
        std::vector<RankedProgress> ranked;
        for (const auto& entry : entries) {
            if (!entry.is_object()) {
                continue;
            }
            // This count is used for any track whose guid is not in the table.
            int count = 18;
            if (const auto found = division_counts_.find(entry.value("trackguid", ""));
                found != division_counts_.end()) {
                count = found->second;
            }
            ranked.push_back({entry, count});
        }
        co_return ranked;
    }

    asio::awaitable<void> load_tracks(std::string url, TimePoint deadline) {
        auto tracks = co_await authorised(get(std::move(url)), deadline);
        const auto* response = std::get_if<HttpResponse>(&tracks);
        if (response == nullptr || response->status != 200) {
            co_return;
        }
        const auto list = json::parse(response->body, nullptr, false);
        if (!list.is_array()) {
            co_return;
        }
        // Entries are merged into the table, so tracks from earlier loads stay. Entries without a
        // string guid and an integer count are skipped.
        for (const auto& track : list) {
            if (track.is_object() && track.contains("trackguid") &&
                track["trackguid"].is_string() && track.contains("divisionCount") &&
                track["divisionCount"].is_number_integer()) {
                division_counts_[track["trackguid"].get<std::string>()] =
                    track["divisionCount"].get<int>();
            }
        }
        // The time is stamped only after a successful load.
        tracks_loaded_ = Clock::now();
    }

    // A call with the session's bearer token; a refused token is renewed and the call made
    // once more.
    asio::awaitable<Outcome> authorised(HttpCall call, TimePoint deadline) {
        // At most two passes: the second runs only after a stale token on the first.
        for (int attempt = 0;; ++attempt) {
            if (auto failure = co_await ensure_token(deadline)) co_return std::move(*failure);
            // The call is copied on each pass, so the unsigned original is still there for the
            // retry.
            HttpCall signed_call = call;
            signed_call.headers.emplace_back("Authorization", "bearer " + token_->access);
            auto outcome = co_await gated_call(context_, std::move(signed_call), deadline);
            auto* response = std::get_if<HttpResponse>(&outcome);
            if (response == nullptr) {
                co_return outcome;
            }
            if (is_stale_token(*response, epic_error(*response))) {
                // The stale token is dropped, so the next `ensure_token` logs in again instead of
                // reusing it.
                token_.reset();
                if (attempt == 0) {
                    continue;
                }
                // A token refused twice in a row means the login itself yields unusable tokens.
                co_return result(ProviderStatus::credentials_refused);
            }
            co_return outcome;
        }
    }

    // Makes sure a usable token is there: one login at a time, the others wait for it.
    asio::awaitable<std::optional<ProviderResult>> ensure_token(TimePoint deadline) {
        const auto now = Clock::now();
        // A token with more than 15 minutes left, say 20, is used as it is.
        if (token_ && token_->expires - now > refresh_ahead) {
            co_return std::nullopt;
        }
        if (login_) {
            // The pointer is copied so this Login stays alive after the finishing coroutine resets
            // `login_`.
            const auto login = login_;
            if (!login->done) {
                co_await login->waiters.wait(deadline);
            }
            // Still not done after the wait means the deadline passed first.
            if (!login->done) {
                co_return result(ProviderStatus::timeout);
            }
            if (login->failure) {
                co_return login->failure;
            }
            // The other login succeeded. If its token has been dropped since, this caller logs in
            // itself below.
            if (token_) {
                co_return std::nullopt;
            }
        }
        const auto login = std::make_shared<Login>();
        login_ = login;
        login->failure = co_await log_in(deadline);
        login->done = true;
        // `login_` is reset only if it is still this login, so a newer one is not cleared.
        if (login_ == login) {
            login_.reset();
        }
        login->waiters.wake_all();
        // A refresh that failed for a passing reason leaves the current token in use.
        if (login->failure && token_ && token_->expires > Clock::now() + std::chrono::seconds(30) &&
            login->failure->status != ProviderStatus::credentials_refused) {
            co_return std::nullopt;
        }
        co_return login->failure;
    }

    asio::awaitable<std::optional<ProviderResult>> log_in(TimePoint deadline) {
        const auto now = Clock::now();
        // The refresh grant is tried only while a refresh token exists and has not expired.
        // Otherwise device auth is used straight away.
        if (token_ && !token_->refresh.empty() && token_->refresh_expires > now) {
            auto refreshed = co_await request_token(
                "grant_type=refresh_token&refresh_token=" + percent_encode(token_->refresh),
                deadline);
            // A nullopt here means the refresh succeeded and `token_` now holds the new token.
            if (!refreshed) {
                co_return std::nullopt;
            }
            // A passing failure of the refresh is returned as it is. Only a refused refresh falls
            // back to the device-auth grant.
            if (refreshed->status != ProviderStatus::credentials_refused) {
                co_return refreshed;
            }
        }
        co_return co_await request_token(
            "grant_type=device_auth&account_id=" + percent_encode(credentials_.account_id) +
                "&device_id=" + percent_encode(credentials_.device_id) +
                "&secret=" + percent_encode(credentials_.secret) + "&token_type=eg1",
            deadline);
    }

    asio::awaitable<std::optional<ProviderResult>> request_token(std::string form,
                                                                 TimePoint deadline) {
        HttpCall call;
        call.method = "POST";
        call.url = endpoints_.epic_account + "/account/api/oauth/token";
        // The client's own id and secret go as basic auth. The grant in the form body names the
        // account.
        call.headers.emplace_back("Authorization", "basic " + base64(credentials_.client_id + ":" +
                                                                     credentials_.client_secret));
        call.headers.emplace_back("Content-Type", "application/x-www-form-urlencoded");
        call.body = std::move(form);
        auto outcome = co_await gated_call(context_, std::move(call), deadline);
        if (auto* failure = std::get_if<ProviderResult>(&outcome)) {
            co_return std::move(*failure);
        }
        const auto& response = std::get<HttpResponse>(outcome);
        // A 429 here also pauses the pace gate through `failure_for`, as any other throttled call
        // does.
        if (response.status != 200) {
            auto failure = failure_for(response);
            // Any refusal of the grant itself means the configured credentials are wrong.
            if (failure.status == ProviderStatus::not_found ||
                failure.status == ProviderStatus::forbidden) {
                failure.status = ProviderStatus::credentials_refused;
            }
            co_return failure;
        }
        const auto body = json::parse(response.body, nullptr, false);
        if (!body.is_object() || !body.contains("access_token") ||
            !body["access_token"].is_string()) {
            co_return result(ProviderStatus::unreadable);
        }
        const auto now = Clock::now();
        Token token;
        token.access = body["access_token"].get<std::string>();
        // A missing "expires_in" gives 0, so the token is already due and the next `ensure_token`
        // logs in again. A missing "refresh_expires" likewise makes the refresh token unusable.
        token.expires = now + std::chrono::seconds(body.value("expires_in", 0L));
        token.refresh = body.value("refresh_token", std::string());
        token.refresh_expires = now + std::chrono::seconds(body.value("refresh_expires", 0L));
        token_ = std::move(token);
        co_return std::nullopt;
    }

    ProviderContext context_;
    ProviderEndpoints endpoints_;
    EpicCredentials credentials_;
    // Empty until the first successful login, and reset when the services call the token stale.
    std::optional<Token> token_;
    // Set only while a login runs; other callers wait on it instead of logging in too.
    std::shared_ptr<Login> login_;
    // Keyed by `cache_key`, holding each account with the time it was found.
    std::unordered_map<std::string, KnownAccount> accounts_;
    // Division counts keyed by track guid.
    std::unordered_map<std::string, int> division_counts_;
    // Starts at the clock's epoch. Together with the empty-table test, this makes the first ranked
    // call load the tracks.
    TimePoint tracks_loaded_{};
};

}  // namespace

std::unique_ptr<Provider> make_epic_provider(ProviderContext context, ProviderEndpoints endpoints,
                                             EpicCredentials credentials) {
    // Each call builds a separate provider with its own token, login state and caches.
    return std::make_unique<EpicProvider>(context, std::move(endpoints), std::move(credentials));
}

}  // namespace velkor::backend
