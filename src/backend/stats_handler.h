#pragma once

#include <boost/asio/awaitable.hpp>
#include <string>

#include "backend/answer_store.h"
#include "backend/flights.h"
#include "backend/http_server.h"
#include "backend/metrics.h"
#include "backend/name_path.h"
#include "backend/provider.h"
#include "backend/settings.h"
#include "backend/stores.h"

namespace velkor::backend {

// The public route: a player's statistics from the cache when fresh, otherwise from the one
// provider call running for them, or a stale answer while the provider fails.
class StatsHandler {
  public:
    StatsHandler(const Settings& settings, Provider& provider, AnswerStore& answers,
                 FlightCoordinator& flights, ClientLimiter& clients, Metrics& metrics)
        : settings_(settings),
          provider_(provider),
          answers_(answers),
          flights_(flights),
          clients_(clients),
          metrics_(metrics) {}

    boost::asio::awaitable<Handled> handle(const HttpRequest& request, const std::string& peer,
                                           TimePoint started);

    [[nodiscard]] unsigned long requests() const { return requests_; }
    [[nodiscard]] unsigned long provider_calls() const { return provider_calls_; }

  private:
    // `requester`: whose share of the provider a fetch for this request takes.
    boost::asio::awaitable<void> answer(const StatsName& name, const std::string& requester,
                                        TimePoint started, Handled& handled);
    boost::asio::awaitable<bool> stale_stands_in(const std::string& key, ProviderStatus failure,
                                                 Handled& handled);
    boost::asio::awaitable<ProviderResult> fetch_and_remember(StatsName name, TimePoint deadline);

    const Settings& settings_;
    Provider& provider_;
    AnswerStore& answers_;
    FlightCoordinator& flights_;
    ClientLimiter& clients_;
    Metrics& metrics_;
    unsigned long requests_ = 0;
    unsigned long provider_calls_ = 0;
};

}  // namespace velkor::backend
