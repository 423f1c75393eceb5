#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/steady_timer.hpp>
#include <optional>
#include <string>
#include <unordered_map>

#include "backend/clock.h"
#include "backend/fair_share.h"

namespace velkor::backend {

// FairShare on the service's loop: a fetch waits here for its turn, then goes through the
// provider's pace (shared with the other instances through Redis when it is set) as before.
class ProviderTurns {
  public:
    ProviderTurns(boost::asio::any_io_executor executor, std::size_t concurrent,
                  std::size_t most_waiting);

    // Held while a fetch runs; the next waiter goes when it is released.
    class Turn {
      public:
        Turn(ProviderTurns& owner, std::string address)
            : owner_(&owner), address_(std::move(address)) {}
        Turn(Turn&& other) noexcept
            : owner_(std::exchange(other.owner_, nullptr)), address_(std::move(other.address_)) {}
        Turn& operator=(Turn&&) = delete;
        Turn(const Turn&) = delete;
        Turn& operator=(const Turn&) = delete;
        // finish() only erases entries and cancels a timer; the one throw left, a timer the OS
        // fails to cancel, leaves nothing to recover, so ending there is right.
        ~Turn() {  // NOLINT(bugprone-exception-escape)
            if (owner_ != nullptr) {
                owner_->finish(address_);
            }
        }

      private:
        ProviderTurns* owner_;
        std::string address_;
    };

    // A turn for `address`, or nothing when its waiting line is full or `give_up_at` came first.
    boost::asio::awaitable<std::optional<Turn>> take(std::string address, TimePoint give_up_at);

  private:
    struct Waiter {
        boost::asio::steady_timer* timer = nullptr;
        bool granted = false;
    };

    void finish(const std::string& address);

    boost::asio::any_io_executor executor_;
    FairShare share_;
    std::unordered_map<std::uint64_t, Waiter> waiters_;
};

}  // namespace velkor::backend
