#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>
#include <unordered_map>

#include "backend/clock.h"

namespace velkor::backend {

// How many connections the service keeps open at once: in all, and from one address (an IPv6
// client by its /64, which one subscriber usually holds whole).
struct ConnectionCaps {
    std::size_t total = 10'000;
    std::size_t per_address = 100;
};

// Descriptors kept back from the connection cap for the service's own use: provider and Redis
// connections, the admin listener, and the accept that takes one more connection to refuse it.
inline constexpr std::size_t reserved_descriptors = 128;

// The cap that fits the process's descriptor limit: the wanted one, or less when the limit is
// lower. At least one connection.
std::size_t total_cap_for(std::size_t wanted, std::size_t descriptor_limit);

enum class ConnectionVerdict { accepted, too_many_in_all, too_many_from_address };

// Counts the open connections. Addresses of trusted proxies count in the total only: every
// client behind the proxy arrives from them.
class ConnectionLimits {
  public:
    explicit ConnectionLimits(ConnectionCaps caps) : caps_(caps) {}

    // Counts the connection when it is accepted; release() it when it closes.
    ConnectionVerdict admit(const std::string& address_key, bool proxy);
    void release(const std::string& address_key, bool proxy);

    // Past three quarters of the total: idle connections are closed sooner to make room.
    [[nodiscard]] bool under_pressure() const;
    [[nodiscard]] std::size_t open() const { return open_; }

  private:
    ConnectionCaps caps_;
    std::size_t open_ = 0;
    std::unordered_map<std::string, std::size_t> per_address_;
};

// The process's descriptor limit (its soft RLIMIT_NOFILE), raised first to the hard limit: a
// unit's LimitNOFILE= sets both, a shell usually only a low soft one.
std::size_t raise_descriptor_limit();

// How long the accept loop waits after a failed accept (out of descriptors or memory): the
// failure lasts until some connection closes, and retrying at once would only spin.
Duration next_accept_pause(Duration previous);

// The address a client is counted as: IPv4 as it is (an IPv4-mapped IPv6 address too), IPv6 by
// its /64 prefix; text that is no address stays as it is.
std::string address_key(std::string_view address);

}  // namespace velkor::backend
