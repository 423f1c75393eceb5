/*
 * Serves the stats routes. Each request first spends its client's rate budget, then is routed,
 * checked for GET and has its name decoded. It is answered from a fresh cached answer or by
 * joining a flight keyed on the cache key, whose fetch calls the provider and stores the result.
 * When the provider fails, a cached 200 answer that has not expired may stand in. Handled gathers
 * the reply together with cache, provider and route details for the caller.
 */
#include "backend/stats_handler.h"

#include <variant>

#include "backend/request_log.h"

namespace velkor::backend {

namespace asio = boost::asio;
namespace http = boost::beast::http;

asio::awaitable<Handled> StatsHandler::handle(const HttpRequest& request, const std::string& peer,
                                              TimePoint started) {
    ++requests_;
    Handled handled;
    const auto target = std::string_view(request.target().data(), request.target().size());
    const auto forwarded = request["X-Forwarded-For"];
    const auto address = client_address(peer, std::string_view(forwarded.data(), forwarded.size()),
                                        settings_.trusted_proxies);
    // The client budget is checked before routing, so even 404 and 405 requests use it up. A
    // refusal returns 429, with Retry-After in seconds taken from the decision.
    if (const auto decision = co_await clients_.admit(address, started); !decision.allowed) {
        metrics_.limiter_refusal("client");
        handled.reply = error_reply(429, texts::rate_limited);
        handled.reply.headers["Retry-After"] =
            std::to_string(retry_after_seconds(decision.retry_after));
        co_return handled;
    }
    const auto route = route_of(target);
    if (route == Route::other) {
        handled.reply = error_reply(404, texts::route_not_found);
        co_return handled;
    }
    const bool by_id = route == Route::stats_by_id;
    // A route template rather than the raw target, so every name shares one label per route.
    handled.route = by_id ? "/v1/stats/id/{accountId}" : "/v1/stats/{name}";
    if (request.method() != http::verb::get) {
        handled.reply = error_reply(405, texts::method_not_allowed);
        handled.reply.headers["Allow"] = "GET";
        co_return handled;
    }
    auto decoded = by_id ? decode_account_id(target) : decode_stats_name(target);
    if (auto* refused = std::get_if<NameRefused>(&decoded)) {
        handled.reply = error_reply(refused->status, refused->error);
        co_return handled;
    }
    const auto& name = std::get<StatsName>(decoded);
    handled.name_hash = name_hash(name.cache_key);
    co_await answer(name, address_key(address), started, handled);
    co_return handled;
}

asio::awaitable<void> StatsHandler::answer(const StatsName& name, const std::string& requester,
                                           TimePoint started, Handled& handled) {
    // Only a fresh answer ends here, with an empty reply body and the answer carried in
    // handled.answer. Stale or missing answers go on to the flight.
    const auto asked_at = answers_.now();
    if (const auto cached = co_await answers_.find(name.cache_key, asked_at);
        cached && answers_.freshness(*cached, asked_at) == Freshness::fresh) {
        handled.cache = CacheOutcome::hit;
        handled.reply = Reply{.status = cached->status, .body = {}, .headers = {}};
        handled.answer = cached;
        co_return;
    }
    bool coalesced = false;
    // The deadline counts from when the request started, not from now, so time spent in admission
    // and the cache lookup uses up part of it.
    const auto deadline = started + settings_.request_deadline;
    // Named, not a temporary of the co_await: GCC 12 destroys such temporaries twice.
    Fetch fetch = [this, name, deadline] { return fetch_and_remember(name, deadline); };
    // Joining reports through `coalesced` whether this request rode on another caller's fetch. The
    // requester is the client's address key.
    const auto outcome =
        co_await flights_.join(name.cache_key, requester, deadline, std::move(fetch), coalesced);
    handled.cache = coalesced ? CacheOutcome::coalesced : CacheOutcome::miss;
    handled.provider = outcome ? outcome_word(outcome->status) : "timeout";
    if (outcome && outcome->status == ProviderStatus::rate_limited) {
        metrics_.limiter_refusal("provider");
    }
    // A flight that gave no outcome before the deadline is treated as a provider timeout.
    const ProviderResult result =
        outcome ? *outcome
                : ProviderResult{.status = ProviderStatus::timeout, .body = {}, .retry_after = {}};
    if (result.status == ProviderStatus::ok) {
        handled.reply = Reply{.status = 200, .body = result.body, .headers = {}};
        co_return;
    }
    if (stale_answer_may_stand_in(result.status) &&
        co_await stale_stands_in(name.cache_key, result.status, handled)) {
        co_return;
    }
    handled.reply = reply_for_failure(result);
}

// Whatever the cache holds now: the flight may have just refreshed it.
asio::awaitable<bool> StatsHandler::stale_stands_in(const std::string& key, ProviderStatus failure,
                                                    Handled& handled) {
    const auto now = answers_.now();
    const auto fallback = co_await answers_.find(key, now);
    // Rejects a missing answer, a cached non-200 status or an expired entry. Stale and fresh 200
    // answers may both stand in.
    if (!fallback || fallback->status != 200 ||
        answers_.freshness(*fallback, now) == Freshness::expired) {
        co_return false;
    }
    handled.cache = CacheOutcome::stale;
    handled.reply = Reply{.status = 200, .body = fallback->body, .headers = {}};
    // The age is cut to whole seconds: an entry stored 90.7 s ago gives "90".
    const auto age = std::chrono::duration_cast<std::chrono::seconds>(now - fallback->stored_at);
    handled.reply.headers["Age"] = std::to_string(age.count());
    handled.reply.headers["X-Velkor-Stale"] = "provider-" + std::string(outcome_word(failure));
    co_return true;
}

asio::awaitable<ProviderResult> StatsHandler::fetch_and_remember(StatsName name,
                                                                 TimePoint deadline) {
    // Counted before the call, so failed and timed-out attempts are included.
    ++provider_calls_;
    auto result = co_await provider_.fetch(name, deadline);
    metrics_.provider_call(provider_.name(), outcome_word(result.status));
    // Every result is stored, not only ok ones, and the store is awaited before returning, so a
    // later stale_stands_in lookup sees what this flight brought.
    co_await answers_.remember(name.cache_key, result);
    co_return result;
}

}  // namespace velkor::backend
