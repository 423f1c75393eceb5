#pragma once

// Where the service keeps what outlives a request: answers and the per-address request
// budgets. Each has an in-process implementation and one shared by every instance through
// Redis; the fallback decorators put the two together, so that an instance whose Redis does
// not answer goes on with its own state.

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/steady_timer.hpp>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "backend/answer_cache.h"
#include "backend/limits.h"
#include "backend/metrics.h"
#include "backend/shared_state.h"

namespace velkor::backend {

class AnswerCache {
  public:
    virtual ~AnswerCache() = default;
    virtual boost::asio::awaitable<CachedAnswerPtr> find(std::string key, TimePoint now) = 0;
    virtual boost::asio::awaitable<void> store(std::string key, CachedAnswerPtr answer) = 0;
};

// The per-client request budgets. A client is counted as the connection cap counts it
// (address_key()): an IPv6 client by its /64, which one subscriber usually holds whole, so that
// rotating interface ids wins no more requests than one IPv4 address gets.
class ClientLimiter {
  public:
    virtual ~ClientLimiter() = default;
    // Takes one request from the budget of the client at `address`.
    virtual boost::asio::awaitable<ClientDecision> admit(std::string address, TimePoint now) = 0;
};

// Redis did not answer in time, or not at all: the caller does the same in process.
class SharedStateFault : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

class InProcessAnswerCache final : public AnswerCache {
  public:
    InProcessAnswerCache(std::size_t max_bytes, const CachePolicy& policy)
        : lru_(max_bytes, longest_kept(policy)) {}
    boost::asio::awaitable<CachedAnswerPtr> find(std::string key, TimePoint now) override;
    boost::asio::awaitable<void> store(std::string key, CachedAnswerPtr answer) override;

  private:
    ByteLru lru_;
};

class InProcessClientLimiter final : public ClientLimiter {
  public:
    InProcessClientLimiter(double per_minute, double burst) : buckets_(per_minute, burst) {}
    boost::asio::awaitable<ClientDecision> admit(std::string address, TimePoint now) override;

  private:
    ClientBuckets buckets_;
};

// Answers kept in Redis, each as long as the policy has a use for it. Throws SharedStateFault
// when Redis cannot be used.
class RedisAnswerCache final : public AnswerCache {
  public:
    RedisAnswerCache(RedisShared& shared, const CachePolicy& policy)
        : shared_(shared), policy_(policy) {}
    boost::asio::awaitable<CachedAnswerPtr> find(std::string key, TimePoint now) override;
    boost::asio::awaitable<void> store(std::string key, CachedAnswerPtr answer) override;

  private:
    [[nodiscard]] RecordChecks record_checks() const;

    RedisShared& shared_;
    CachePolicy policy_;
};

// Per-address budgets counted in Redis. The requests waiting at one time go in one round trip,
// decided in the order they came: one call of Redis for each request would cost more than
// the request itself. Throws SharedStateFault when Redis cannot be used.
class RedisClientLimiter final : public ClientLimiter {
  public:
    RedisClientLimiter(RedisShared& shared, double per_minute, double burst)
        : shared_(shared), rate_per_second_(per_minute / 60.0), burst_(burst) {}
    boost::asio::awaitable<ClientDecision> admit(std::string address, TimePoint now) override;

  private:
    struct Batch {
        explicit Batch(const boost::asio::any_io_executor& executor)
            : answered(executor, TimePoint::max()) {}
        std::vector<std::string> addresses;
        std::optional<std::vector<ClientDecision>> decisions;
        bool done = false;
        boost::asio::steady_timer answered;  // cancelled once done
    };
    boost::asio::awaitable<void> send(std::shared_ptr<Batch> batch);

    RedisShared& shared_;
    double rate_per_second_;
    double burst_;
    std::shared_ptr<Batch> gathering_;  // takes requests until the loop comes to send it
};

// The shared cache with this process's own in front and behind it: a copy still fresh here is
// the one Redis holds (while it is fresh no instance fetches the name again), everything is
// kept here too, so a Redis outage starts from a warm cache, and while Redis is away this
// process's own answers serve.
class FallbackAnswerCache final : public AnswerCache {
  public:
    FallbackAnswerCache(std::unique_ptr<AnswerCache> shared, std::unique_ptr<AnswerCache> own,
                        const CachePolicy& policy, Metrics& metrics)
        : shared_(std::move(shared)), own_(std::move(own)), policy_(policy), metrics_(metrics) {}
    boost::asio::awaitable<CachedAnswerPtr> find(std::string key, TimePoint now) override;
    boost::asio::awaitable<void> store(std::string key, CachedAnswerPtr answer) override;

  private:
    std::unique_ptr<AnswerCache> shared_;
    std::unique_ptr<AnswerCache> own_;
    CachePolicy policy_;
    Metrics& metrics_;
};

// The shared budgets, or this process's own while Redis is away.
class FallbackClientLimiter final : public ClientLimiter {
  public:
    FallbackClientLimiter(std::unique_ptr<ClientLimiter> shared, std::unique_ptr<ClientLimiter> own,
                          Metrics& metrics)
        : shared_(std::move(shared)), own_(std::move(own)), metrics_(metrics) {}
    boost::asio::awaitable<ClientDecision> admit(std::string address, TimePoint now) override;

  private:
    std::unique_ptr<ClientLimiter> shared_;
    std::unique_ptr<ClientLimiter> own_;
    Metrics& metrics_;
};

}  // namespace velkor::backend
