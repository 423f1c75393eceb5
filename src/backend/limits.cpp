/*
 * Rate limits in both directions: a token bucket per client address for incoming requests, and
 * evenly spaced slots for outgoing provider calls. TokenBucket refills lazily, from its stored
 * level and the time of its last update, so no timer runs. InProcessOutboundGate reserves slots by
 * moving next_slot_ one interval ahead on each admission. client_address picks the address that
 * the buckets are keyed on.
 */
#include "backend/limits.h"

#include <algorithm>
#include <cmath>

namespace velkor::backend {
namespace {

// Example: at 3 calls a second the interval is 1.1 / 3 ≈ 367 ms.
constexpr double slot_margin = 1.1;

double seconds_between(TimePoint from, TimePoint to) {
    return std::chrono::duration<double>(to - from).count();
}

Duration from_seconds(double seconds) {
    return std::chrono::duration_cast<Duration>(std::chrono::duration<double>(seconds));
}

std::string_view trim(std::string_view text) {
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string_view::npos) {
        return {};
    }
    const auto last = text.find_last_not_of(" \t");
    return text.substr(first, last - first + 1);
}

bool is_trusted(std::string_view address, const std::vector<std::string>& trusted) {
    return std::find(trusted.begin(), trusted.end(), address) != trusted.end();
}

}  // namespace

// burst is at least 1, so the bucket can always hold one token; it starts full.
TokenBucket::TokenBucket(double rate_per_second, double burst, TimePoint now)
    : rate_(rate_per_second), burst_(std::max(burst, 1.0)), tokens_(burst_), updated_(now) {}

double TokenBucket::level_at(TimePoint now) const {
    // Elapsed time below zero counts as zero, so an earlier `now` never drains the bucket.
    // Example: rate 0.5, tokens 0.2, one second later gives min(burst, 0.7).
    const double elapsed = std::max(0.0, seconds_between(updated_, now));
    return std::min(burst_, tokens_ + elapsed * rate_);
}

Duration TokenBucket::wait_for_token(TimePoint now) const {
    const double level = level_at(now);
    if (level >= 1.0) {
        return Duration::zero();
    }
    // Example: level 0.7 at rate 0.5 waits (1 − 0.7) / 0.5 = 0.6 s.
    return from_seconds((1.0 - level) / rate_);
}

void TokenBucket::take(TimePoint now) {
    // The level may go below zero, and updated_ never moves backward.
    tokens_ = level_at(now) - 1.0;
    updated_ = std::max(updated_, now);
}

bool TokenBucket::is_full(TimePoint now) const { return level_at(now) >= burst_; }

Pace even_pace(double rate_per_second) {
    return {.interval = from_seconds(slot_margin / rate_per_second)};
}

Pace share_of_pace(double rate_per_second, unsigned instances) {
    const double share = rate_per_second / static_cast<double>(std::max(1U, instances));
    // Example: rate 5 over 2 instances gives share 2.5, floored to 2, so the interval is 0.55 s;
    // rate 1 over 3 instances keeps 0.333, so the interval is 3.3 s.
    return even_pace(share >= 1.0 ? std::floor(share) : share);
}

Admission InProcessOutboundGate::admit(TimePoint now, Duration max_wait) {
    TimePoint slot = std::max(now, paused_until_);
    if (next_slot_) {
        slot = std::max(slot, *next_slot_);
    }
    const Duration wait = slot - now;
    // A refused call reserves nothing, so next_slot_ is left as it was.
    if (wait > max_wait) {
        return {.admitted = false, .wait = {}, .retry_after = wait};
    }
    // Example: interval 367 ms and next_slot_ 300 ms ahead: the call waits 300 ms and next_slot_
    // moves to 667 ms ahead.
    next_slot_ = slot + pace_.interval;
    return {.admitted = true, .wait = wait, .retry_after = {}};
}

void InProcessOutboundGate::pause_until(TimePoint until) {
    paused_until_ = std::max(paused_until_, until);
}

ClientBuckets::ClientBuckets(double per_minute, double burst, std::size_t max_addresses)
    : rate_per_second_(per_minute / 60.0), burst_(burst), max_addresses_(max_addresses) {}

ClientDecision ClientBuckets::admit(std::string_view address, TimePoint now) {
    auto found = buckets_.find(std::string(address));
    if (found == buckets_.end()) {
        if (buckets_.size() >= max_addresses_) {
            forget_full_buckets(now);
        }
        found = buckets_.emplace(std::string(address), TokenBucket(rate_per_second_, burst_, now))
                    .first;
    }
    const Duration wait = found->second.wait_for_token(now);
    // A refusal takes no token, so refused requests do not deepen the wait.
    if (wait > Duration::zero()) {
        return {.allowed = false, .retry_after = wait};
    }
    found->second.take(now);
    return {};
}

void ClientBuckets::forget_full_buckets(TimePoint now) {
    std::erase_if(buckets_, [now](const auto& entry) { return entry.second.is_full(now); });
}

std::string client_address(std::string_view peer, std::string_view forwarded_for,
                           const std::vector<std::string>& trusted_proxies) {
    if (!is_trusted(peer, trusted_proxies) || forwarded_for.empty()) {
        return std::string(peer);
    }
    std::string_view rest = forwarded_for;
    while (!rest.empty()) {
        const auto comma = rest.rfind(',');
        const auto hop = trim(comma == std::string_view::npos ? rest : rest.substr(comma + 1));
        rest = comma == std::string_view::npos ? std::string_view{} : rest.substr(0, comma);
        if (hop.empty()) {
            continue;
        }
        if (!is_trusted(hop, trusted_proxies)) {
            return std::string(hop);
        }
    }
    // Every hop was a trusted proxy, so the request is counted against the peer.
    return std::string(peer);
}

long retry_after_seconds(Duration wait) {
    const double seconds = std::chrono::duration<double>(wait).count();
    // Example: 0.2 s gives 1, and 2.1 s gives 3.
    return std::max(1L, static_cast<long>(std::ceil(seconds)));
}

}  // namespace velkor::backend
