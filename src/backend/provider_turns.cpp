#include "backend/provider_turns.h"

#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace velkor::backend {

namespace asio = boost::asio;

ProviderTurns::ProviderTurns(asio::any_io_executor executor, std::size_t concurrent,
                             std::size_t most_waiting)
    : executor_(std::move(executor)), share_(concurrent, most_waiting) {}

asio::awaitable<std::optional<ProviderTurns::Turn>> ProviderTurns::take(std::string address,
                                                                        TimePoint give_up_at) {
    const auto asked = share_.ask(address);
    if (asked.verdict == FairShare::Verdict::go) {
        co_return Turn(*this, std::move(address));
    }
    if (asked.verdict == FairShare::Verdict::refused) {
        co_return std::nullopt;
    }
    asio::steady_timer timer(executor_, give_up_at);
    waiters_[asked.ticket] = Waiter{.timer = &timer, .granted = false};
    boost::system::error_code ignored;
    co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, ignored));
    const bool granted = waiters_[asked.ticket].granted;
    waiters_.erase(asked.ticket);
    if (granted) {
        co_return Turn(*this, std::move(address));
    }
    share_.withdraw(asked.ticket);
    co_return std::nullopt;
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
    waiter->second.timer->cancel();
}

}  // namespace velkor::backend
