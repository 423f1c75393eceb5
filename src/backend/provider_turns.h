#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/steady_timer.hpp>
#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <variant>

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

    // A place in an address's line. Dropped before its turn is taken, it is given up (a turn
    // that came meanwhile goes on to the next waiter).
    class Place {
      public:
        Place(ProviderTurns& owner, std::string address, std::uint64_t ticket)
            : owner_(&owner), address_(std::move(address)), ticket_(ticket) {}
        Place(Place&& other) noexcept
            : owner_(std::exchange(other.owner_, nullptr)),
              address_(std::move(other.address_)),
              ticket_(other.ticket_) {}
        Place& operator=(Place&&) = delete;
        Place(const Place&) = delete;
        Place& operator=(const Place&) = delete;
        // As ~Turn().
        ~Place() {  // NOLINT(bugprone-exception-escape)
            if (owner_ != nullptr) {
                owner_->give_up(ticket_, address_);
            }
        }

      private:
        friend class ProviderTurns;
        ProviderTurns* owner_;
        std::string address_;
        std::uint64_t ticket_;
    };

    // Nothing: the address's waiting line is full.
    using Asked = std::variant<std::monostate, Turn, Place>;
    // The turn at once when one is free, else a place in the address's line.
    Asked ask(std::string address);

    // The place's turn, or nothing once `timer` expires first. The caller may move the expiry
    // meanwhile: later to wait longer, into the past to give the place up.
    boost::asio::awaitable<std::optional<Turn>> wait(Place place, boost::asio::steady_timer& timer);

  private:
    struct Waiter {
        boost::asio::steady_timer* timer = nullptr;  // while its place waits on it
        bool granted = false;
    };

    void finish(const std::string& address);
    void give_up(std::uint64_t ticket, const std::string& address);

    boost::asio::any_io_executor executor_;
    FairShare share_;
    std::unordered_map<std::uint64_t, Waiter> waiters_;  // by ticket, from ask() on
};

}  // namespace velkor::backend
