#pragma once

#include <boost/asio/awaitable.hpp>
#include <string>

#include "backend/http_server.h"
#include "backend/metrics.h"
#include "backend/shared_state.h"

namespace velkor::backend {

// The operator's routes, on the admin address only: /healthz, /readyz and /metrics.
class AdminHandler {
  public:
    // `shared`: the instances' Redis, or nullptr when this instance runs alone.
    AdminHandler(std::string provider, Metrics& metrics, RedisShared* shared)
        : provider_(std::move(provider)), metrics_(metrics), shared_(shared) {}

    boost::asio::awaitable<Handled> handle(const HttpRequest& request);

  private:
    [[nodiscard]] Reply readiness() const;
    [[nodiscard]] std::string_view redis_word() const;

    std::string provider_;
    Metrics& metrics_;
    RedisShared* shared_;
};

}  // namespace velkor::backend
