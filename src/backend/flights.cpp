#include "backend/flights.h"

#include <algorithm>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "backend/shared_records.h"

namespace velkor::backend {
namespace {

namespace asio = boost::asio;

// Fetches one address may have waiting for a turn at the provider; beyond, it is refused at
// once rather than queued behind its own flood.
constexpr std::size_t most_waiting_fetches = 2;
constexpr auto shared_poll_every = std::chrono::milliseconds(20);

ProviderResult timed_out() {
    return ProviderResult{.status = ProviderStatus::timeout, .body = {}, .retry_after = {}};
}

}  // namespace

asio::awaitable<ProviderResult> AloneFlight::run(std::string /*key*/, TimePoint /*deadline*/,
                                                 Fetch fetch) {
    co_return co_await fetch();
}

std::string RedisFlight::new_lock_token() {
    return std::to_string(lock_tokens_()) + "-" + std::to_string(lock_tokens_());
}

asio::awaitable<ProviderResult> RedisFlight::run(std::string key, TimePoint deadline, Fetch fetch) {
    const auto waiting_since = wall_ms();
    bool counted_wait = false;
    asio::steady_timer poll(shared_.executor());
    while (Clock::now() < deadline) {
        const auto token = new_lock_token();
        const auto taken = co_await shared_.take_lock(key, token, options_.lock_life);
        if (!taken) {
            break;
        }
        if (*taken) {
            auto result = co_await fetch();
            if (!co_await shared_.publish_result(key, result)) metrics_.redis_fallback("flight");
            co_await shared_.release_lock(key, token);
            co_return result;
        }
        if (!counted_wait) {
            counted_wait = true;
            metrics_.coalesced_wait("shared");
        }
        for (;;) {
            poll.expires_after(shared_poll_every);
            boost::system::error_code ignored;
            co_await poll.async_wait(asio::redirect_error(asio::use_awaitable, ignored));
            if (Clock::now() >= deadline) {
                co_return timed_out();
            }
            const auto state = co_await shared_.flight_state(key);
            if (!state) {
                break;
            }
            if (state->result && state->result->stored_wall_ms >= waiting_since) {
                co_return state->result->result;
            }
            if (!state->locked) {
                break;
            }
        }
        if (!shared_.up()) {
            break;
        }
    }
    if (Clock::now() >= deadline) {
        co_return timed_out();
    }
    metrics_.redis_fallback("flight");
    co_return co_await fetch();
}

FlightCoordinator::FlightCoordinator(const asio::any_io_executor& executor,
                                     CrossInstanceFlight& across, Metrics& metrics,
                                     FlightOptions options)
    : executor_(executor),
      across_(across),
      metrics_(metrics),
      options_(options),
      turns_(executor, options.concurrent_fetches, most_waiting_fetches) {}

asio::awaitable<std::optional<ProviderResult>> FlightCoordinator::join(const std::string& key,
                                                                       const std::string& requester,
                                                                       TimePoint deadline,
                                                                       Fetch fetch,
                                                                       bool& coalesced) {
    std::shared_ptr<Flight> flight;
    if (const auto found = flights_.find(key); found != flights_.end()) {
        flight = found->second;
        coalesced = true;
        ++coalesced_;
        metrics_.coalesced_wait("local");
    } else {
        flight = std::make_shared<Flight>();
        flights_.emplace(key, flight);
        // The flight may run to its end right here (a refusal needs no I/O), so nothing
        // below relies on its map entry.
        asio::co_spawn(executor_, run(key, requester, flight, deadline, std::move(fetch)),
                       asio::detached);
    }
    asio::steady_timer timer(executor_, deadline);
    flight->waiters.push_back(&timer);
    if (!flight->result) {
        boost::system::error_code ignored;
        co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, ignored));
    }
    std::erase(flight->waiters, &timer);
    co_return flight->result;
}

asio::awaitable<void> FlightCoordinator::run(std::string key, std::string requester,
                                             std::shared_ptr<Flight> flight, TimePoint deadline,
                                             Fetch fetch) {
    ProviderResult result;
    try {
        result =
            co_await with_turn(requester, deadline, across_.run(key, deadline, std::move(fetch)));
    } catch (const std::exception&) {
        result.status = ProviderStatus::upstream_error;
    }
    flight->result = std::move(result);
    flights_.erase(key);
    for (auto* waiter : flight->waiters) {
        waiter->cancel();
    }
    ended();
}

// A fetch still waiting for its turn when only the provider's call bound is left of its
// request gives up; it waits at least as long as the pace would.
TimePoint FlightCoordinator::turn_deadline(TimePoint deadline) const {
    return std::max(deadline - options_.provider_call_timeout,
                    Clock::now() + options_.max_provider_wait);
}

// Taken before the lock on the key, so that the lock's life covers the call alone.
asio::awaitable<ProviderResult> FlightCoordinator::with_turn(const std::string& requester,
                                                             TimePoint deadline,
                                                             asio::awaitable<ProviderResult> call) {
    const auto turn = co_await turns_.take(requester, turn_deadline(deadline));
    if (!turn) {
        metrics_.limiter_refusal("provider-share");
        co_return ProviderResult{
            .status = ProviderStatus::rate_limited,
            .body = {},
            .retry_after = std::chrono::ceil<std::chrono::seconds>(options_.max_provider_wait)};
    }
    co_return co_await std::move(call);
}

}  // namespace velkor::backend
