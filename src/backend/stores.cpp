/*
 * Implements the answer caches and per-client limiters. The in-process classes wrap an LRU and
 * token buckets directly. The Redis classes go through the shared connection and throw
 * SharedStateFault when it fails, and the fallback decorators catch that fault, count it in
 * metrics and use this process's own store instead. The Redis limiter collects admits into one
 * Batch until a posted coroutine sends it, at most 256 to a batch. It wakes the waiters by
 * cancelling the batch's timer, and each waiter then reads its own decision at the index it got
 * when it joined.
 */
#include "backend/stores.h"

#include <algorithm>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "backend/connection_limits.h"

namespace velkor::backend {

namespace asio = boost::asio;

namespace {

// Requests decided in one round trip at most, so that one script never runs long in Redis.
constexpr std::size_t most_batched_clients = 256;

}  // namespace

asio::awaitable<CachedAnswerPtr> InProcessAnswerCache::find(std::string key, TimePoint now) {
    co_return lru_.find(key, now);
}

asio::awaitable<void> InProcessAnswerCache::store(std::string key, CachedAnswerPtr answer) {
    lru_.store(key, std::move(answer));
    co_return;
}

asio::awaitable<ClientDecision> InProcessClientLimiter::admit(std::string address, TimePoint now) {
    co_return buckets_.admit(address_key(address), now);
}

RecordChecks RedisAnswerCache::record_checks() const {
    // Oldest is the longest of the three policy durations, so no record that store() kept is
    // refused for its age.
    return RecordChecks{.most_bytes = most_shared_record_bytes,
                        .oldest = std::max({policy_.fresh, policy_.stale, policy_.not_found}),
                        .most_ahead = std::chrono::minutes(1)};
}

asio::awaitable<CachedAnswerPtr> RedisAnswerCache::find(std::string key, TimePoint /*now*/) {
    // An empty outer optional means Redis failed; an empty inner one means there is no record,
    // which is a plain miss.
    auto found = co_await shared_.find_answer(key, record_checks());
    if (!found) {
        throw SharedStateFault("redis: answer not read");
    }
    // An entry of a release that folded names differently may name another account: it
    // counts as a miss, and the provider's answer replaces it.
    if (!*found || !answer_fits_key(**found, key)) {
        co_return nullptr;
    }
    co_return std::make_shared<const CachedAnswer>(std::move(**found));
}

asio::awaitable<void> RedisAnswerCache::store(std::string key, CachedAnswerPtr answer) {
    // One that large would only be deleted by the next reader.
    if (answer->body.size() >= most_shared_record_bytes) {
        co_return;
    }
    // With fresh at 1 minute and stale at 10 minutes, a 200 is kept 10 minutes; every other status
    // is kept for not_found.
    const std::chrono::milliseconds keep_for =
        answer->status == 200 ? std::max(policy_.stale, policy_.fresh) : policy_.not_found;
    if (!co_await shared_.store_answer(key, *answer, keep_for)) {
        throw SharedStateFault("redis: answer not stored");
    }
}

asio::awaitable<ClientDecision> RedisClientLimiter::admit(std::string address, TimePoint /*now*/) {
    // The 257th request arriving before a send starts a second batch, which keeps each script
    // bounded.
    if (!gathering_ || gathering_->addresses.size() >= most_batched_clients) {
        gathering_ = std::make_shared<Batch>(shared_.executor());
        // Sent once the loop has run what is ready now: the other requests read in this turn
        // join it first.
        asio::post(shared_.executor(), [this, batch = gathering_] {
            asio::co_spawn(shared_.executor(), send(batch), asio::detached);
        });
    }
    const auto batch = gathering_;
    // Place is this request's index. The reply must hold one decision per address, in order, or
    // at() throws std::out_of_range.
    const auto place = batch->addresses.size();
    batch->addresses.push_back(std::move(address));
    if (!batch->done) {
        boost::system::error_code ignored;
        // The wait only ends through the cancel in send(), so the error it reports is expected and
        // ignored.
        co_await batch->answered.async_wait(asio::redirect_error(asio::use_awaitable, ignored));
    }
    // An empty result means admit_clients failed, and every waiter of that batch then throws.
    if (!batch->decisions) {
        throw SharedStateFault("redis: client not counted");
    }
    co_return batch->decisions->at(place);
}

asio::awaitable<void> RedisClientLimiter::send(std::shared_ptr<Batch> batch) {
    // The batch is detached so later admits start a new one. The comparison keeps send() from
    // dropping a newer batch that replaced a full one.
    if (gathering_ == batch) {
        gathering_.reset();
    }
    batch->decisions = co_await shared_.admit_clients(batch->addresses, rate_per_second_, burst_);
    batch->done = true;
    batch->answered.cancel();
}

asio::awaitable<CachedAnswerPtr> FallbackAnswerCache::find(std::string key, TimePoint now) {
    // A copy still fresh here is served without asking Redis.
    if (auto own = co_await own_->find(key, now);
        own && freshness_of(*own, policy_, now) == Freshness::fresh) {
        co_return own;
    }
    try {
        auto shared = co_await shared_->find(key, now);
        if (shared) {
            // A copy kept here lets later finds within the fresh period skip Redis, and a Redis
            // outage starts warm.
            co_await own_->store(key, shared);
        }
        co_return shared;
    } catch (const SharedStateFault&) {
        metrics_.redis_fallback("cache");
    }
    // The own copy may be stale or absent; the caller judges it.
    co_return co_await own_->find(key, now);
}

asio::awaitable<void> FallbackAnswerCache::store(std::string key, CachedAnswerPtr answer) {
    // Stored here first, so the answer is kept even when the Redis store throws.
    co_await own_->store(key, answer);
    try {
        co_await shared_->store(std::move(key), std::move(answer));
    } catch (const SharedStateFault&) {
        metrics_.redis_fallback("cache");
    }
}

asio::awaitable<ClientDecision> FallbackClientLimiter::admit(std::string address, TimePoint now) {
    try {
        co_return co_await shared_->admit(address, now);
    } catch (const SharedStateFault&) {
        metrics_.redis_fallback("client");
    }
    // The address was copied into the shared call, so it can still be moved here.
    co_return co_await own_->admit(std::move(address), now);
}

}  // namespace velkor::backend
