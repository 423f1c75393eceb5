#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/steady_timer.hpp>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "backend/redis_url.h"

namespace velkor::backend {

// One Redis reply, copied out of hiredis's own structure.
struct RedisReply {
    enum class Type { string, integer, nil, array, status, error };
    Type type = Type::nil;
    long long integer = 0;
    std::string text;  // string, status or error
    std::vector<RedisReply> elements;
};

// A connection to Redis driven by the service's own Asio loop through hiredis's asynchronous
// API. Every command is bounded: an answer later than the call's time-out counts as a failure,
// and a connection that failed or timed out is dropped and opened again, at most once per
// `retry_every`, so a Redis that went away costs the requests nothing but a quick "no".
class RedisClient {
  public:
    struct Options {
        RedisEndpoint endpoint;
        std::string password;  // empty: no AUTH
        std::chrono::milliseconds call_timeout{50};
        std::chrono::milliseconds retry_every{500};
    };

    RedisClient(boost::asio::any_io_executor executor, Options options);
    ~RedisClient();
    RedisClient(const RedisClient&) = delete;
    RedisClient& operator=(const RedisClient&) = delete;

    // std::nullopt when Redis could not be asked or did not answer in time; an error reply
    // is returned as such.
    boost::asio::awaitable<std::optional<RedisReply>> command(std::vector<std::string> arguments);

    // True while the connection is up and the last command was answered in time.
    [[nodiscard]] bool healthy() const;
    [[nodiscard]] std::uint64_t failures() const;
    // Drops the connection for good: its socket would otherwise keep the loop running.
    void close();
    [[nodiscard]] bool closed() const;

    struct State;

  private:
    std::shared_ptr<State> state_;
};

}  // namespace velkor::backend
