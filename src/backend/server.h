#pragma once

#include <boost/asio/io_context.hpp>
#include <memory>
#include <string>

#include "backend/service_parts.h"
#include "backend/settings.h"

namespace velkor::backend {

// What an instance has done, for tests and benchmarks.
struct ServiceCounters {
    unsigned long requests = 0;
    unsigned long provider_calls = 0;  // provider fetches started (one per flight)
    unsigned long coalesced = 0;       // requests that joined a flight already running
};

// The statistics service on one io_context: the HTTP server with its stats and admin handlers
// over the given parts. Everything runs on that context's thread, so its state needs no lock.
class Service {
  public:
    Service(boost::asio::io_context& io, const Settings& settings, ServiceParts parts);
    ~Service();
    Service(const Service&) = delete;
    Service& operator=(const Service&) = delete;

    // Binds and starts accepting; throws std::system_error when the address cannot be bound.
    void start();
    [[nodiscard]] unsigned short port() const;
    [[nodiscard]] std::string provider_name() const;
    [[nodiscard]] ServiceCounters counters() const;
    // The port of /healthz, /readyz and /metrics; 0 when they are not served.
    [[nodiscard]] unsigned short admin_port() const;
    [[nodiscard]] std::string metrics_text() const;

    // Stops accepting, closes idle connections and lets requests in flight finish; after the
    // grace period whatever is left is abandoned and the context stopped.
    void stop();

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace velkor::backend
