#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <optional>
#include <string>
#include <string_view>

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
    boost::asio::awaitable<std::optional<std::optional<CachedAnswer>>> find_answer(
        std::string_view cache_key);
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

    boost::asio::awaitable<std::optional<Admission>> pace(std::string_view provider,
                                                          double rate_per_second,
                                                          Duration max_wait);
    boost::asio::awaitable<bool> pause(std::string_view provider, Duration length);
    boost::asio::awaitable<std::optional<ClientDecision>> admit_client(std::string_view address,
                                                                       double rate_per_second,
                                                                       double burst);

    [[nodiscard]] bool up() const { return client_.healthy(); }
    void close() { client_.close(); }
    boost::asio::awaitable<bool> ping();
    [[nodiscard]] const boost::asio::any_io_executor& executor() const { return executor_; }

  private:
    boost::asio::awaitable<std::optional<RedisReply>> ask(std::vector<std::string> arguments);
    boost::asio::awaitable<std::optional<std::pair<bool, long long>>> take_token(
        std::string bucket, std::string pause_key, double rate_per_second, double burst,
        Duration max_wait);

    boost::asio::any_io_executor executor_;
    RedisClient client_;
    Metrics& metrics_;
};

// The provider's pace through Redis, and this process's own gate while Redis is away. A 429
// pauses both, so the pause holds whichever one the next call goes through.
class RedisPaceGate final : public PaceGate {
  public:
    RedisPaceGate(RedisShared& shared, OutboundGate& local, Metrics& metrics, std::string provider,
                  double rate_per_second);
    boost::asio::awaitable<Admission> admit(TimePoint now, Duration max_wait) override;
    void pause_until(TimePoint until) override;

  private:
    RedisShared& shared_;
    OutboundGate& local_;
    Metrics& metrics_;
    std::string provider_;
    double rate_;
};

}  // namespace velkor::backend
