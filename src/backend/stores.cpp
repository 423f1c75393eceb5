#include "backend/stores.h"

#include <algorithm>

#include "backend/connection_limits.h"

namespace velkor::backend {

namespace asio = boost::asio;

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
    return RecordChecks{.most_bytes = most_shared_record_bytes,
                        .oldest = std::max({policy_.fresh, policy_.stale, policy_.not_found}),
                        .most_ahead = std::chrono::minutes(1)};
}

asio::awaitable<CachedAnswerPtr> RedisAnswerCache::find(std::string key, TimePoint /*now*/) {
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
    const std::chrono::milliseconds keep_for =
        answer->status == 200 ? std::max(policy_.stale, policy_.fresh) : policy_.not_found;
    if (!co_await shared_.store_answer(key, *answer, keep_for)) {
        throw SharedStateFault("redis: answer not stored");
    }
}

asio::awaitable<ClientDecision> RedisClientLimiter::admit(std::string address, TimePoint /*now*/) {
    auto decision = co_await shared_.admit_client(address, rate_per_second_, burst_);
    if (!decision) {
        throw SharedStateFault("redis: client not counted");
    }
    co_return *decision;
}

asio::awaitable<CachedAnswerPtr> FallbackAnswerCache::find(std::string key, TimePoint now) {
    if (auto own = co_await own_->find(key, now);
        own && freshness_of(*own, policy_, now) == Freshness::fresh) {
        co_return own;
    }
    try {
        auto shared = co_await shared_->find(key, now);
        if (shared) {
            co_await own_->store(key, shared);
        }
        co_return shared;
    } catch (const SharedStateFault&) {
        metrics_.redis_fallback("cache");
    }
    co_return co_await own_->find(key, now);
}

asio::awaitable<void> FallbackAnswerCache::store(std::string key, CachedAnswerPtr answer) {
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
    co_return co_await own_->admit(std::move(address), now);
}

}  // namespace velkor::backend
