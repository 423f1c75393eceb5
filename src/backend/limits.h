#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "backend/clock.h"

namespace velkor::backend {

// A classic token bucket: `rate` tokens a second, at most `burst` in store.
class TokenBucket {
  public:
    TokenBucket(double rate_per_second, double burst, TimePoint now);

    // How long until one token is there (zero when one is there now).
    [[nodiscard]] Duration wait_for_token(TimePoint now) const;
    // Takes one token, going into debt when there is none: the caller waits out the debt.
    void take(TimePoint now);
    [[nodiscard]] bool is_full(TimePoint now) const;

  private:
    [[nodiscard]] double level_at(TimePoint now) const;

    double rate_;
    double burst_;
    double tokens_;
    TimePoint updated_;
};

struct Admission {
    bool admitted = false;
    Duration wait{};         // when admitted: how long to wait before calling
    Duration retry_after{};  // when refused: when to come back
};

// How calls to a provider are spread. Providers count their limit over any one second, so a
// pace hands out evenly spaced slots, never a burst.
struct Pace {
    Duration interval{};  // between two slots
};

// The provider's own rate, with the slots a tenth further apart than 1/rate, as the provider's
// own client library paces (3 calls per 1.1 s): a call that reaches the provider up to 100 ms
// late then still keeps every second within the rate.
Pace even_pace(double rate_per_second);

// One instance's pace while it cannot agree with the others: its share of the rate, rounded
// down to whole calls a second so that the instances' slots, even when they coincide, never
// add up to more than the rate in one second. Below one call a second per instance that
// cannot be promised, and the share is only right on average.
Pace share_of_pace(double rate_per_second, unsigned instances);

// The one second over which providers count their rate.
constexpr Duration rate_window = std::chrono::seconds(1);

// Pace of the calls to one provider: its published rate, and the pause a 429 asks for. A gate
// shared by several instances implements the same calls.
class OutboundGate {
  public:
    virtual ~OutboundGate() = default;
    // Reserves the next call slot unless it is more than `max_wait` away.
    virtual Admission admit(TimePoint now, Duration max_wait) = 0;
    virtual void pause_until(TimePoint until) = 0;
};

// Slots one interval apart, none before a pause ends: the next slot is the later of now, the
// last slot plus the interval, and the pause's end.
class InProcessOutboundGate final : public OutboundGate {
  public:
    explicit InProcessOutboundGate(Pace pace) : pace_(pace) {}
    Admission admit(TimePoint now, Duration max_wait) override;
    void pause_until(TimePoint until) override;

  private:
    Pace pace_;
    std::optional<TimePoint> next_slot_;
    TimePoint paused_until_{};
};

struct ClientDecision {
    bool allowed = true;
    Duration retry_after{};
};

// Requests per client address, a token bucket each, in this process.
class ClientBuckets {
  public:
    // At most `max_addresses` buckets are kept; full ones are forgotten first, as a full
    // bucket is the same as a new one.
    ClientBuckets(double per_minute, double burst, std::size_t max_addresses = 100'000);
    ClientDecision admit(std::string_view address, TimePoint now);

  private:
    void forget_full_buckets(TimePoint now);

    double rate_per_second_;
    double burst_;
    std::size_t max_addresses_;
    std::unordered_map<std::string, TokenBucket> buckets_;
};

// The address a request is counted against: the peer, or, when the peer is one of the trusted
// proxies, the last address of X-Forwarded-For that is not itself a trusted proxy.
std::string client_address(std::string_view peer, std::string_view forwarded_for,
                           const std::vector<std::string>& trusted_proxies);

// Whole seconds for a Retry-After header, rounded up and at least 1.
long retry_after_seconds(Duration wait);

}  // namespace velkor::backend
