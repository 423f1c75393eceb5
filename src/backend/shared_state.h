#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "backend/answer_cache.h"
#include "backend/clock.h"
#include "backend/limits.h"
#include "backend/metrics.h"
#include "backend/redis_client.h"
#include "backend/shared_records.h"

namespace velkor::backend {

// The pace of calls to a provider, as the providers see it: asking may take a round trip.
class PaceGate {
  public:
    virtual ~PaceGate() = default;
    virtual boost::asio::awaitable<Admission> admit(TimePoint now, Duration max_wait) = 0;
    virtual void pause_until(TimePoint until) = 0;
};

class LocalPaceGate final : public PaceGate {
  public:
    explicit LocalPaceGate(OutboundGate& gate) : gate_(gate) {}
    boost::asio::awaitable<Admission> admit(TimePoint now, Duration max_wait) override;
    void pause_until(TimePoint until) override { gate_.pause_until(until); }

  private:
    OutboundGate& gate_;
};

// Answers, flight locks and limits shared by every instance on one Redis. Each call says
// when Redis could not be used (std::nullopt or false) and counts it; the caller then does
// the same thing in process.
class RedisShared {
  public:
    RedisShared(const boost::asio::any_io_executor& executor, RedisClient::Options options,
                Metrics& metrics);

    // Outer nullopt: Redis failed; inner nullopt: nothing stored.
    // A stored answer that fails `checks` is deleted and counts as nothing stored.
    boost::asio::awaitable<std::optional<std::optional<CachedAnswer>>> find_answer(
        std::string_view cache_key, const RecordChecks& checks);
    boost::asio::awaitable<bool> store_answer(std::string_view cache_key,
                                              const CachedAnswer& answer,
                                              std::chrono::milliseconds keep_for);

    // true: this instance holds the name's lock; false: another one does.
    boost::asio::awaitable<std::optional<bool>> take_lock(std::string_view cache_key,
                                                          std::string_view token,
                                                          std::chrono::milliseconds hold_for);
    boost::asio::awaitable<void> release_lock(std::string_view cache_key, std::string_view token);
    boost::asio::awaitable<bool> publish_result(std::string_view cache_key,
                                                const ProviderResult& result);
    struct FlightState {
        std::optional<SharedResult> result;
        bool locked = false;
    };
    boost::asio::awaitable<std::optional<FlightState>> flight_state(std::string_view cache_key);

    struct PaceRequest {
        Pace pace;
        Duration max_wait{};
        Duration floor{};       // no slot before now + floor, for this caller or the next
        Duration lost_floor{};  // the floor when Redis lost the pace's mark (a restart)
    };
    boost::asio::awaitable<std::optional<Admission>> pace(std::string_view provider,
                                                          const PaceRequest& request);
    // Marks a Redis that has paced this provider's calls since it started; sent first, so a
    // new cluster's first calls need not wait as after a restart.
    boost::asio::awaitable<bool> mark_pacing(std::string_view provider);
    boost::asio::awaitable<bool> pause(std::string_view provider, Duration length);
    // One request from the budget of the client at each address (an IPv6 client's by its
    // /64), decided in the order given, in one round trip.
    boost::asio::awaitable<std::optional<std::vector<ClientDecision>>> admit_clients(
        std::vector<std::string> addresses, double rate_per_second, double burst);

    [[nodiscard]] bool up() const { return client_.healthy(); }
    void close() { client_.close(); }
    [[nodiscard]] bool closed() const { return client_.closed(); }
    boost::asio::awaitable<bool> ping();
    [[nodiscard]] const boost::asio::any_io_executor& executor() const { return executor_; }

  private:
    boost::asio::awaitable<std::optional<RedisReply>> ask(std::vector<std::string> arguments);
    // The string at `key` when it is no longer than `most_bytes`; a nil reply when it is absent
    // or was not (it is deleted then).
    boost::asio::awaitable<std::optional<RedisReply>> bounded_get(std::string key,
                                                                  std::size_t most_bytes);
    boost::asio::awaitable<void> discard(std::string key, std::string record, RecordFault fault);
    struct TokenRequest {
        std::string bucket;
        std::string pause_key;
        std::string mark_key;
        double rate_per_second = 1.0;
        double burst = 1.0;
        Duration max_wait{};
        Duration floor{};
        Duration lost_floor{};  // zero: no mark kept
    };
    boost::asio::awaitable<std::optional<std::pair<bool, long long>>> take_token(
        TokenRequest request);

    boost::asio::any_io_executor executor_;
    RedisClient client_;
    Metrics& metrics_;
};

// The provider's pace through Redis, and this process's own gate (at its share of the rate)
// while Redis is away. Going from one to the other never lets the two overlap: on losing
// Redis the own gate first waits out every slot Redis may still have handed out, and on coming
// back this instance's own last slots and pause go into the shared bucket as a floor. After a
// Redis restart, which loses the bucket, the first caller sets a floor long enough for every
// instance still on its own gate to notice that Redis is back.
class RedisPaceGate final : public PaceGate {
  public:
    struct Options {
        std::string provider;
        double rate_per_second = 1.0;
        Duration longest_wait{};      // the most a slot may lie ahead
        Duration lost_state_floor{};  // how long instances may go on alone after a restart
    };
    RedisPaceGate(RedisShared& shared, OutboundGate& local, Metrics& metrics, Options options);
    boost::asio::awaitable<Admission> admit(TimePoint now, Duration max_wait) override;
    void pause_until(TimePoint until) override;
    // Marks Redis as pacing since it started, once it answers, unless this instance has paced
    // on its own meanwhile: then Redis may be one that restarted while the instances were
    // alone, and its missing mark must hold them all back.
    boost::asio::awaitable<void> mark_when_reachable();

  private:
    [[nodiscard]] Duration floor_for_shared(TimePoint now) const;

    RedisShared& shared_;
    OutboundGate& local_;
    Metrics& metrics_;
    Options options_;
    Pace pace_;  // the shared one, at the whole rate
    bool alone_ = false;
    bool ever_alone_ = false;
    bool marked_ = false;
    TimePoint local_last_slot_{};
    TimePoint paused_until_{};
};

}  // namespace velkor::backend
