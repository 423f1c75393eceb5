#pragma once

// Single flight: one provider call per key at a time, in this process and across instances,
// each call taking a turn at the provider first: that of the first of its requesters whose
// turn comes.

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/steady_timer.hpp>
#include <functional>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <unordered_map>
#include <vector>

#include "backend/clock.h"
#include "backend/metrics.h"
#include "backend/provider_terms.h"
#include "backend/provider_turns.h"
#include "backend/shared_state.h"

namespace velkor::backend {

using Fetch = std::function<boost::asio::awaitable<ProviderResult>()>;

// How the instances agree on which of them calls the provider for a key.
class CrossInstanceFlight {
  public:
    virtual ~CrossInstanceFlight() = default;
    virtual boost::asio::awaitable<ProviderResult> run(std::string key, TimePoint deadline,
                                                       Fetch fetch) = 0;
};

// An instance on its own calls itself.
class AloneFlight final : public CrossInstanceFlight {
  public:
    boost::asio::awaitable<ProviderResult> run(std::string key, TimePoint deadline,
                                               Fetch fetch) override;
};

// One instance calls the provider for a key, under a lock in Redis; the others poll for its
// result, and take the lock over when it is gone without one (its holder died or failed to
// publish). Without Redis, each instance calls for itself.
class RedisFlight final : public CrossInstanceFlight {
  public:
    struct Options {
        std::chrono::milliseconds lock_life{};  // outlives the longest provider call
    };
    RedisFlight(RedisShared& shared, Metrics& metrics, Options options)
        : shared_(shared), metrics_(metrics), options_(options) {}
    boost::asio::awaitable<ProviderResult> run(std::string key, TimePoint deadline,
                                               Fetch fetch) override;

  private:
    std::string new_lock_token();

    RedisShared& shared_;
    Metrics& metrics_;
    Options options_;
    std::mt19937_64 lock_tokens_{std::random_device{}()};
};

struct FlightOptions {
    std::size_t concurrent_fetches = 1;  // provider turns handed out at once
    Duration provider_call_timeout{};
    Duration max_provider_wait{};
};

// Requests for one key share the one call running for it. Until it runs, each request's
// address holds a place in its own line at the provider (an address flooding the provider waits
// behind everyone else), and the first of those places whose turn comes makes the call: joining
// another's request never leaves one waiting longer, or refused sooner, than its own turn would.
class FlightCoordinator {
  public:
    FlightCoordinator(const boost::asio::any_io_executor& executor, CrossInstanceFlight& across,
                      Metrics& metrics, FlightOptions options);

    // The call's result, or nothing when `deadline` came first. `coalesced`: the request
    // joined a call already running or waiting for its turn. `fetch` makes the call should
    // this request's turn be the one that comes.
    boost::asio::awaitable<std::optional<ProviderResult>> join(const std::string& key,
                                                               const std::string& requester,
                                                               TimePoint deadline, Fetch fetch,
                                                               bool& coalesced);

    [[nodiscard]] bool idle() const { return flights_.empty(); }
    [[nodiscard]] unsigned long coalesced() const { return coalesced_; }
    // Runs whenever a call has ended.
    std::function<void()> ended = [] {};

  private:
    // One address's place in line for a key's call, shared by its requests for that key.
    struct Claim {
        explicit Claim(const boost::asio::any_io_executor& executor) : timer(executor) {}
        // Expires when the last of its requests gives up waiting for a turn.
        boost::asio::steady_timer timer;
        // The call as that request would make it.
        Fetch fetch;
        TimePoint deadline{};
    };
    struct Flight {
        std::optional<ProviderResult> result;
        bool started = false;
        std::vector<boost::asio::steady_timer*> waiters;  // woken when the call starts and ends
        std::unordered_map<std::string, Claim> claims;    // by address, until the call starts
    };
    using FlightPtr = std::shared_ptr<Flight>;

    [[nodiscard]] bool claim_turn(const std::string& key, const FlightPtr& flight,
                                  const std::string& address, TimePoint give_up, TimePoint deadline,
                                  Fetch& fetch);
    boost::asio::awaitable<void> wait_for_turn(std::string key, FlightPtr flight,
                                               std::string address, ProviderTurns::Place place);
    void start(const std::string& key, const FlightPtr& flight, ProviderTurns::Turn turn,
               Fetch fetch, TimePoint deadline);
    boost::asio::awaitable<void> run(std::string key, FlightPtr flight, ProviderTurns::Turn turn,
                                     Fetch fetch, TimePoint deadline);
    void forget_if_abandoned(const std::string& key, const FlightPtr& flight);
    [[nodiscard]] TimePoint turn_deadline(TimePoint deadline) const;
    [[nodiscard]] ProviderResult turn_refused() const;

    boost::asio::any_io_executor executor_;
    CrossInstanceFlight& across_;
    Metrics& metrics_;
    FlightOptions options_;
    ProviderTurns turns_;
    std::unordered_map<std::string, FlightPtr> flights_;
    unsigned long coalesced_ = 0;
};

}  // namespace velkor::backend
