#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <unordered_map>

namespace velkor::backend {

// Turns at the provider, shared out by client address. At most `concurrent` provider fetches
// run at once (as many as the pace can place within its longest wait); when all are taken, the
// next free turn goes to the waiting address with the fewest fetches running, and among those
// to the one served longest ago. An address asking for many names thus waits behind everyone
// who asks for few, and its own waiting line is short: beyond `most_waiting` it is refused.
class FairShare {
  public:
    FairShare(std::size_t concurrent, std::size_t most_waiting);

    enum class Verdict { go, wait, refused };
    struct Asked {
        Verdict verdict = Verdict::refused;
        std::uint64_t ticket = 0;  // when waiting: what finish() hands the turn to
    };
    Asked ask(const std::string& address);
    // A fetch of `address` ended; the waiting ticket that has its turn now, if any.
    std::optional<std::uint64_t> finish(const std::string& address);
    // A waiter that gave up.
    void withdraw(std::uint64_t ticket);

    [[nodiscard]] std::size_t running() const { return running_; }

  private:
    struct Address {
        std::size_t running = 0;
        std::deque<std::uint64_t> waiting;
        std::uint64_t last_turn = 0;
    };

    void start(Address& address);
    void forget_if_unused(const std::string& address);

    std::size_t concurrent_;
    std::size_t most_waiting_;
    std::size_t running_ = 0;
    std::uint64_t next_ticket_ = 1;
    std::uint64_t turns_ = 0;
    std::unordered_map<std::string, Address> addresses_;
    std::unordered_map<std::uint64_t, std::string> ticket_owner_;
};

}  // namespace velkor::backend
