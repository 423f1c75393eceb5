/*
 * Counts open connections against a total cap and a per-address cap, and sizes the total from the
 * process's descriptor limit. Also doubles a pause between accepts and reduces client addresses to
 * the key they are counted under. admit and release must be called in pairs with the same key and
 * proxy flag.
 */
#include "backend/connection_limits.h"

#include <arpa/inet.h>
#include <sys/resource.h>

#include <algorithm>
#include <array>
#include <cstring>

namespace velkor::backend {
namespace {

// Pauses run 20, 40, 80, 160, 320 and 640 ms, then stay at 1 s.
constexpr Duration first_accept_pause = std::chrono::milliseconds(20);
constexpr Duration longest_accept_pause = std::chrono::seconds(1);

bool is_v4_mapped(const std::array<unsigned char, 16>& bytes) {
    constexpr std::array<unsigned char, 12> v4_mapped_prefix{0, 0, 0, 0, 0,    0,
                                                             0, 0, 0, 0, 0xFF, 0xFF};
    return std::equal(v4_mapped_prefix.begin(), v4_mapped_prefix.end(), bytes.begin());
}

std::string v4_text(const unsigned char* bytes) {
    std::array<char, INET_ADDRSTRLEN> text{};
    ::inet_ntop(AF_INET, bytes, text.data(), text.size());
    return text.data();
}

}  // namespace

std::size_t total_cap_for(std::size_t wanted, std::size_t descriptor_limit) {
    // Reserved descriptors are held back only when the limit is more than twice their number;
    // otherwise half the limit is used. The cap is never below one.
    const std::size_t room = descriptor_limit > 2 * reserved_descriptors
                                 ? descriptor_limit - reserved_descriptors
                                 : descriptor_limit / 2;
    return std::max<std::size_t>(1, std::min(wanted, room));
}

ConnectionVerdict ConnectionLimits::admit(const std::string& address_key, bool proxy) {
    if (open_ >= caps_.total) {
        return ConnectionVerdict::too_many_in_all;
    }
    // Proxied connections count only toward the total, not per address.
    if (!proxy) {
        auto& from_address = per_address_[address_key];
        if (from_address >= caps_.per_address) {
            // operator[] has just created this entry. With a per-address cap of zero, it is
            // removed so that refusals leave no empty counters.
            if (from_address == 0) {
                per_address_.erase(address_key);
            }
            return ConnectionVerdict::too_many_from_address;
        }
        ++from_address;
    }
    ++open_;
    return ConnectionVerdict::accepted;
}

void ConnectionLimits::release(const std::string& address_key, bool proxy) {
    // Guarded so that an unmatched release cannot take the count below zero.
    if (open_ > 0) {
        --open_;
    }
    if (proxy) {
        return;
    }
    const auto found = per_address_.find(address_key);
    if (found == per_address_.end()) {
        return;
    }
    if (--found->second == 0) {
        per_address_.erase(found);
    }
}

// True from three quarters of the cap: with a total of 1000, this starts at 750 open.
bool ConnectionLimits::under_pressure() const { return open_ * 4 >= caps_.total * 3; }

std::size_t raise_descriptor_limit() {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) {
        return 1024;
    }
    if (limit.rlim_cur < limit.rlim_max) {
        rlimit raised = limit;
        raised.rlim_cur = limit.rlim_max;
        if (::setrlimit(RLIMIT_NOFILE, &raised) == 0) {
            limit = raised;
        }
    }
    // An unlimited soft limit is reported as 1,048,576.
    return limit.rlim_cur == RLIM_INFINITY ? std::size_t{1} << 20
                                           : static_cast<std::size_t>(limit.rlim_cur);
}

Duration next_accept_pause(Duration previous) {
    if (previous <= Duration::zero()) {
        return first_accept_pause;
    }
    return std::min(previous * 2, longest_accept_pause);
}

std::string address_key(std::string_view address) {
    std::string text(address);
    std::array<unsigned char, 16> bytes{};
    if (::inet_pton(AF_INET, text.c_str(), bytes.data()) == 1) {
        return text;
    }
    if (::inet_pton(AF_INET6, text.c_str(), bytes.data()) != 1) {
        return text;
    }
    // An IPv4-mapped IPv6 address collapses to its IPv4 text, so it shares a counter with plain
    // IPv4 from the same host.
    if (is_v4_mapped(bytes)) {
        return v4_text(bytes.data() + 12);
    }
    // Other IPv6 addresses are cut to their /64: 2001:db8::1 becomes 2001:db8::/64.
    std::fill(bytes.begin() + 8, bytes.end(), 0);
    std::array<char, INET6_ADDRSTRLEN> prefix{};
    ::inet_ntop(AF_INET6, bytes.data(), prefix.data(), prefix.size());
    return std::string(prefix.data()) + "/64";
}

}  // namespace velkor::backend
