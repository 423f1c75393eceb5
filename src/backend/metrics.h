#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <utility>

#include "backend/request_log.h"

namespace velkor::backend {

// The service's counters, rendered in Prometheus's text format. One instance's loop owns it.
class Metrics {
  public:
    void request(std::string_view route, int status, double seconds);
    void cache(CacheOutcome outcome);
    void coalesced_wait(std::string_view scope);  // local or shared
    void provider_call(std::string_view provider, std::string_view outcome);
    void limiter_refusal(std::string_view limiter);  // client or provider
    void redis_error() { ++redis_errors_; }
    void redis_fallback(std::string_view what);  // cache, flight, pace, client
    void redis_discarded(std::string_view why);  // size, format, time, body
    void redis_state(bool configured, bool up) {
        redis_configured_ = configured;
        redis_up_ = up;
    }

    [[nodiscard]] std::uint64_t count(std::string_view family, std::string_view labels) const;
    [[nodiscard]] std::string render() const;

    static constexpr std::array<double, 10> buckets{0.001, 0.0025, 0.005, 0.01, 0.025,
                                                    0.05,  0.1,    0.25,  1.0,  5.0};

  private:
    using Labelled = std::map<std::string, std::uint64_t, std::less<>>;
    void bump(std::string_view family, std::string labels);
    std::uint64_t& counter(std::string_view family, std::string labels);

    // Nearly every request has the route and status of the one before, and its counter is
    // kept at hand rather than found again by a label built anew (map nodes do not move).
    struct LastRequest {
        std::string route;
        int status = 0;
        std::uint64_t* counter = nullptr;
    };
    LastRequest last_request_;
    std::array<std::uint64_t*, 5> cache_counters_{};  // by CacheOutcome, once used

    std::map<std::string, Labelled, std::less<>> counters_;
    std::array<std::uint64_t, buckets.size()> latency_buckets_{};
    std::uint64_t latency_count_ = 0;
    double latency_sum_ = 0;
    std::uint64_t redis_errors_ = 0;
    bool redis_configured_ = false;
    bool redis_up_ = false;
};

}  // namespace velkor::backend
