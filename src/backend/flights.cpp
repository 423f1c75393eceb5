/*
 * Runs one provider call per key and hands its result to every request for that key. join() finds
 * or opens the key's Flight and, until the call starts, claims a turn for the requester's address.
 * The first claim whose turn comes calls start(), which expires the other claims and spawns run().
 * run() calls through the cross-instance flight, stores the result, drops the map entry and wakes
 * the waiting joins. RedisFlight takes a lock in Redis, polls for the holder's result and falls
 * back to a local call when Redis fails.
 */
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
// How often an instance without the lock reads the flight's state; a published result is seen up
// to this late.
constexpr auto shared_poll_every = std::chrono::milliseconds(20);

ProviderResult timed_out() {
    return ProviderResult{.status = ProviderStatus::timeout, .body = {}, .retry_after = {}};
}

}  // namespace

// Key and deadline are ignored: with no other instance, the call is made at once.
asio::awaitable<ProviderResult> AloneFlight::run(std::string /*key*/, TimePoint /*deadline*/,
                                                 Fetch fetch) {
    co_return co_await fetch();
}

std::string RedisFlight::new_lock_token() {
    // Two 64-bit draws joined by a dash; the same token is passed to release_lock, so the release
    // names the lock this run took.
    return std::to_string(lock_tokens_()) + "-" + std::to_string(lock_tokens_());
}

asio::awaitable<ProviderResult> RedisFlight::run(std::string key, TimePoint deadline, Fetch fetch) {
    // Wall time, as it is compared with a result's stored time: only results stored after this run
    // began are taken, not an earlier call's result left in Redis.
    const auto waiting_since = wall_ms();
    bool counted_wait = false;
    asio::steady_timer poll(shared_.executor());
    while (Clock::now() < deadline) {
        const auto token = new_lock_token();
        const auto taken = co_await shared_.take_lock(key, token, options_.lock_life);
        // An empty answer means Redis could not be asked, and the run ends in a local fetch.
        if (!taken) {
            break;
        }
        if (*taken) {
            auto result = co_await fetch();
            if (!co_await shared_.publish_result(key, result)) metrics_.redis_fallback("flight");
            co_await shared_.release_lock(key, token);
            co_return result;
        }
        // Counted once per run, however often the lock is retried.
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
            // A failed read leaves the poll; shared_.up() below then chooses between another try
            // for the lock and a local fetch.
            if (!state) {
                break;
            }
            if (state->result && state->result->stored_wall_ms >= waiting_since) {
                co_return state->result->result;
            }
            // Unlocked with no fresh result: the holder is gone, so the outer loop tries for the
            // lock itself.
            if (!state->locked) {
                break;
            }
        }
        if (!shared_.up()) {
            break;
        }
    }
    // Reached when Redis failed, or when the deadline ran out between tries; only the first case
    // ends in a local fetch.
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
    FlightPtr flight;
    if (const auto found = flights_.find(key); found != flights_.end()) {
        flight = found->second;
        // Set only on joining; a new flight leaves the caller's flag as it was.
        coalesced = true;
        ++coalesced_;
        metrics_.coalesced_wait("local");
    } else {
        flight = std::make_shared<Flight>();
        flights_.emplace(key, flight);
    }
    // The call may run to its end right here (a refusal needs no I/O), so nothing below relies
    // on the flight's map entry.
    const auto give_up = std::min(turn_deadline(deadline), deadline);
    // A flight already started needs no turn: this request just waits for its result.
    if (!flight->started && !claim_turn(key, flight, requester, give_up, deadline, fetch)) {
        forget_if_abandoned(key, flight);
        metrics_.limiter_refusal("provider-share");
        co_return turn_refused();
    }
    asio::steady_timer timer(executor_);
    // Listed so start() and run() can cancel the wait; after start() the bound moves from give_up
    // to deadline.
    flight->waiters.push_back(&timer);
    while (!flight->result) {
        const auto until = flight->started ? deadline : give_up;
        if (Clock::now() >= until) {
            break;
        }
        timer.expires_at(until);
        boost::system::error_code ignored;
        co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, ignored));
    }
    // The timer dies with this frame, so its pointer leaves the list before any return.
    std::erase(flight->waiters, &timer);
    if (flight->result) {
        co_return flight->result;
    }
    // The call is running, but this request's deadline came first.
    if (flight->started) {
        co_return std::nullopt;
    }
    // This request's own turn would not have come in time either.
    forget_if_abandoned(key, flight);
    metrics_.limiter_refusal("provider-share");
    co_return turn_refused();
}

// False when the address's line is full. An address asking again for a key it already waits
// for keeps its one place, held until the last of its requests gives up.
bool FlightCoordinator::claim_turn(const std::string& key, const FlightPtr& flight,
                                   const std::string& address, TimePoint give_up,
                                   TimePoint deadline, Fetch& fetch) {
    if (const auto found = flight->claims.find(address); found != flight->claims.end()) {
        auto& claim = found->second;
        // A later give_up takes the claim over with this request's fetch and deadline, so the
        // place lasts as long as that address's longest-lived request.
        if (give_up > claim.timer.expiry()) {
            claim.timer.expires_at(give_up);
            claim.fetch = std::move(fetch);
            claim.deadline = deadline;
        }
        return true;
    }
    auto asked = turns_.ask(address);
    // A free turn starts the call at once, inside join().
    if (auto* turn = std::get_if<ProviderTurns::Turn>(&asked)) {
        start(key, flight, std::move(*turn), std::move(fetch), deadline);
        return true;
    }
    auto* place = std::get_if<ProviderTurns::Place>(&asked);
    // Neither a turn nor a place: the address's line is full.
    if (place == nullptr) {
        return false;
    }
    auto& claim = flight->claims.try_emplace(address, executor_).first->second;
    claim.timer.expires_at(give_up);
    claim.fetch = std::move(fetch);
    claim.deadline = deadline;
    // Each claim waits in its own coroutine, so every address's place waits at once and the first
    // turn to come makes the call.
    asio::co_spawn(executor_, wait_for_turn(key, flight, address, std::move(*place)),
                   asio::detached);
    return true;
}

asio::awaitable<void> FlightCoordinator::wait_for_turn(std::string key, FlightPtr flight,
                                                       std::string address,
                                                       ProviderTurns::Place place) {
    auto turn = co_await turns_.wait(std::move(place), flight->claims.at(address).timer);
    // Extracted rather than erased: the node keeps the fetch and deadline alive for start().
    auto claim = flight->claims.extract(address);
    // Another address's turn may have started the call already; this turn then goes unused.
    if (turn && !flight->started) {
        start(key, flight, std::move(*turn), std::move(claim.mapped().fetch),
              claim.mapped().deadline);
        co_return;
    }
    forget_if_abandoned(key, flight);
}

// Every other place in line for the key is given up; the requests now wait for the result.
void FlightCoordinator::start(const std::string& key, const FlightPtr& flight,
                              ProviderTurns::Turn turn, Fetch fetch, TimePoint deadline) {
    flight->started = true;
    for (auto& [address, claim] : flight->claims) {
        // Expires every other claim's timer at once, since those places are no longer needed.
        claim.timer.expires_at(TimePoint::min());
    }
    for (auto* waiter : flight->waiters) {
        // Wakes each join() so its bound switches from give_up to the request's deadline.
        waiter->cancel();
    }
    asio::co_spawn(executor_, run(key, flight, std::move(turn), std::move(fetch), deadline),
                   asio::detached);
}

// The turn, held until the call ends, is taken before the lock on the key, so that the lock's
// life covers the call alone.
asio::awaitable<void> FlightCoordinator::run(std::string key, FlightPtr flight,
                                             [[maybe_unused]] ProviderTurns::Turn turn, Fetch fetch,
                                             TimePoint deadline) {
    ProviderResult result;
    try {
        result = co_await across_.run(key, deadline, std::move(fetch));
    } catch (const std::exception&) {
        result.status = ProviderStatus::upstream_error;
    }
    flight->result = std::move(result);
    // Removed only while the key still maps to this flight.
    if (const auto found = flights_.find(key); found != flights_.end() && found->second == flight) {
        flights_.erase(found);
    }
    for (auto* waiter : flight->waiters) {
        waiter->cancel();
    }
    ended();
}

void FlightCoordinator::forget_if_abandoned(const std::string& key, const FlightPtr& flight) {
    // Kept while the call has started or any claim or join still refers to it.
    if (flight->started || !flight->claims.empty() || !flight->waiters.empty()) {
        return;
    }
    if (const auto found = flights_.find(key); found != flights_.end() && found->second == flight) {
        flights_.erase(found);
        // ended() runs here too, so a flight that never made its call also counts as ended.
        ended();
    }
}

// A request still waiting for its turn when only the provider's call bound is left of it gives
// up; it waits at least as long as the pace would.
TimePoint FlightCoordinator::turn_deadline(TimePoint deadline) const {
    // With 10 s left, a 4 s call timeout and a 2 s longest wait give 6 s; with 3 s left, the 2 s
    // wait wins.
    return std::max(deadline - options_.provider_call_timeout,
                    Clock::now() + options_.max_provider_wait);
}

// Retry-After is the longest wait rounded up to whole seconds: 1500 ms gives 2.
ProviderResult FlightCoordinator::turn_refused() const {
    return ProviderResult{
        .status = ProviderStatus::rate_limited,
        .body = {},
        .retry_after = std::chrono::ceil<std::chrono::seconds>(options_.max_provider_wait)};
}

}  // namespace velkor::backend
