/*
 * Hands out fetch turns per address on the service's loop, with `FairShare` choosing who goes, who
 * waits and who is refused. A waiting `Place` sleeps in `wait()` on the caller's timer. `finish()`
 * marks the next ticket as granted and cancels that timer to wake it. `waiters_` holds an entry
 * for each waiting ticket from `ask()` until the place is taken or given up.
 */
#include "backend/provider_turns.h"

#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace velkor::backend {

namespace asio = boost::asio;

ProviderTurns::ProviderTurns(asio::any_io_executor executor, std::size_t concurrent,
                             std::size_t most_waiting)
    : executor_(std::move(executor)), share_(concurrent, most_waiting) {}

ProviderTurns::Asked ProviderTurns::ask(std::string address) {
    const auto asked = share_.ask(address);
    switch (asked.verdict) {
        case FairShare::Verdict::go:
            return Turn(*this, std::move(address));
        case FairShare::Verdict::wait:
            waiters_.emplace(asked.ticket, Waiter{});
            return Place(*this, std::move(address), asked.ticket);
        case FairShare::Verdict::refused:
            break;
    }
    return std::monostate{};
}

asio::awaitable<std::optional<ProviderTurns::Turn>> ProviderTurns::wait(Place place,
                                                                        asio::steady_timer& timer) {
    for (;;) {
        auto& waiter = waiters_.at(place.ticket_);
        if (waiter.granted) {
            waiters_.erase(place.ticket_);
            // Clearing `owner_` keeps `~Place` from giving the ticket up, because the turn now
            // belongs to the returned `Turn`.
            place.owner_ = nullptr;
            co_return Turn(*this, std::move(place.address_));
        }
        // An expiry already past ends the wait here, as when the caller moves it back to give up.
        // A wake by `finish()` comes back round the loop to the grant.
        if (Clock::now() >= timer.expiry()) {
            co_return std::nullopt;
        }
        waiter.timer = &timer;
        boost::system::error_code ignored;
        co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, ignored));
        // The entry is looked up again rather than through `waiter`, because the map may have
        // changed while this coroutine was suspended.
        waiters_.at(place.ticket_).timer = nullptr;
    }
}

void ProviderTurns::finish(const std::string& address) {
    const auto next = share_.finish(address);
    if (!next) {
        return;
    }
    const auto waiter = waiters_.find(*next);
    if (waiter == waiters_.end()) {
        return;
    }
    waiter->second.granted = true;
    if (waiter->second.timer != nullptr) {
        waiter->second.timer->cancel();
    }
}

void ProviderTurns::give_up(std::uint64_t ticket, const std::string& address) {
    const auto waiter = waiters_.find(ticket);
    const bool granted = waiter != waiters_.end() && waiter->second.granted;
    if (waiter != waiters_.end()) {
        waiters_.erase(waiter);
    }
    // A turn granted but never taken is passed on through `finish()`. A ticket still in line is
    // withdrawn instead.
    if (granted) {
        finish(address);
    } else {
        share_.withdraw(ticket);
    }
}

}  // namespace velkor::backend
