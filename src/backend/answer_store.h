#pragma once

#include <boost/asio/awaitable.hpp>
#include <functional>
#include <string>

#include "backend/answer_cache.h"
#include "backend/clock.h"
#include "backend/provider_terms.h"
#include "backend/stores.h"

namespace velkor::backend {

// The clock answers are dated by; tests step it by hand.
using Now = std::function<TimePoint()>;

// What of a provider's outcome is kept for later requests, and how old it may be then: 200s
// and 404s only, and only under the key of the account they are about.
class AnswerStore {
  public:
    AnswerStore(AnswerCache& cache, const CachePolicy& policy, Now now)
        : cache_(cache), policy_(policy), now_(std::move(now)) {}

    boost::asio::awaitable<CachedAnswerPtr> find(const std::string& key, TimePoint now);
    boost::asio::awaitable<void> remember(const std::string& key, const ProviderResult& result);

    [[nodiscard]] Freshness freshness(const CachedAnswer& answer, TimePoint now) const {
        return freshness_of(answer, policy_, now);
    }
    [[nodiscard]] TimePoint now() const { return now_(); }

  private:
    AnswerCache& cache_;
    CachePolicy policy_;
    Now now_;
};

}  // namespace velkor::backend
