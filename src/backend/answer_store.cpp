/*
 * Turns a provider's result into a cached answer, and reads answers back through the shared cache.
 */
#include "backend/answer_store.h"

#include <memory>

namespace velkor::backend {

namespace asio = boost::asio;

asio::awaitable<CachedAnswerPtr> AnswerStore::find(const std::string& key, TimePoint now) {
    co_return co_await cache_.find(key, now);
}

asio::awaitable<void> AnswerStore::remember(const std::string& key, const ProviderResult& result) {
    std::shared_ptr<const CachedAnswer> answer;
    if (result.status == ProviderStatus::ok) {
        // Answers are dated by the injected clock rather than by a caller's time, so tests can
        // step it.
        answer = std::make_shared<const CachedAnswer>(CachedAnswer{200, result.body, now()});
    } else if (result.status == ProviderStatus::not_found ||
               result.status == ProviderStatus::private_profile) {
        // A private profile is kept as a 404, like a missing account; any other status is not
        // cached.
        answer = std::make_shared<const CachedAnswer>(
            CachedAnswer{404, not_found_body(result.status), now()});
    } else {
        co_return;
    }
    // The provider named another account than the one asked for: answered, not kept.
    if (!answer_fits_key(*answer, key)) {
        co_return;
    }
    co_await cache_.store(key, std::move(answer));
}

}  // namespace velkor::backend
