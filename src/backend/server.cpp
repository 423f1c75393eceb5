/*
 * Builds the statistics service from its parts and runs its start and graceful stop on one
 * io_context. Impl holds every component, built in member order so that each one is constructed
 * after what it is given. The HTTP server routes stats requests to StatsHandler and admin requests
 * to AdminHandler. Stopping waits until the last connection closes and the last flight ends, each
 * of which calls maybe_finish_stop, or until the grace timer fires, whichever comes first.
 */
#include "backend/server.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/steady_timer.hpp>
#include <optional>
#include <utility>

#include "backend/admin_handler.h"
#include "backend/answer_store.h"
#include "backend/flights.h"
#include "backend/http_server.h"
#include "backend/stats_handler.h"

namespace velkor::backend {

namespace asio = boost::asio;

struct Service::Impl {
    asio::io_context& io;
    Settings settings;
    ServiceParts parts;
    AnswerStore answers;
    FlightCoordinator flights;
    StatsHandler stats;
    AdminHandler admin;
    HttpServer server;
    // Empty until stop() starts the grace period, so maybe_finish_stop does nothing before that.
    std::optional<asio::steady_timer> grace;
    bool stopping = false;

    Impl(asio::io_context& context, Settings chosen, ServiceParts given)
        : io(context),
          settings(std::move(chosen)),
          parts(std::move(given)),
          answers(*parts.answers, settings.cache, parts.now),
          flights(context.get_executor(), *parts.across, *parts.metrics,
                  FlightOptions{.concurrent_fetches = parts.concurrent_fetches,
                                .provider_call_timeout = settings.provider_call_timeout,
                                .max_provider_wait = settings.max_provider_wait}),
          stats(settings, *parts.provider, answers, flights, *parts.clients, *parts.metrics),
          admin(std::string(parts.provider->name()), *parts.metrics, parts.shared.get()),
          server(
              context, settings, *parts.metrics,
              [this](const HttpRequest& request, const std::string& peer, TimePoint started) {
                  return stats.handle(request, peer, started);
              },
              [this](const HttpRequest& request, const std::string& /*peer*/,
                     TimePoint /*started*/) { return admin.handle(request); }) {
        server.closed = [this] { maybe_finish_stop(); };
        flights.ended = [this] { maybe_finish_stop(); };
    }

    void start() {
        // Only present when Redis shares the pace. Its coroutine is spawned detached, so start()
        // does not wait for it.
        if (parts.link && parts.link->shared_pace != nullptr) {
            asio::co_spawn(io, parts.link->shared_pace->mark_when_reachable(), asio::detached);
        }
        server.start();
    }

    void stop() {
        // A second call returns at once, so the grace timer is never started again.
        if (stopping) {
            return;
        }
        stopping = true;
        server.stop();
        grace.emplace(io, settings.shutdown_grace);
        // Fires only if the grace period runs out first, and io.stop() then abandons what is left.
        // When maybe_finish_stop cancels the timer, ec is operation_aborted and the context is
        // left running.
        grace->async_wait([this](const boost::system::error_code& ec) {
            if (!ec) {
                io.stop();
            }
        });
        // Called at once for the case where no connection is open and no flight is running.
        maybe_finish_stop();
    }

    void maybe_finish_stop() {
        if (stopping && grace && server.open_connections() == 0 && flights.idle()) {
            if (parts.shared) {
                parts.shared->close();
            }
            grace->cancel();
        }
    }
};

Service::Service(asio::io_context& io, const Settings& settings, ServiceParts parts)
    : impl_(std::make_unique<Impl>(io, settings, std::move(parts))) {}

Service::~Service() = default;

void Service::start() { impl_->start(); }

unsigned short Service::port() const { return impl_->server.port(); }

std::string Service::provider_name() const { return std::string(impl_->parts.provider->name()); }

ServiceCounters Service::counters() const {
    return {.requests = impl_->stats.requests(),
            .provider_calls = impl_->stats.provider_calls(),
            .coalesced = impl_->flights.coalesced()};
}

unsigned short Service::admin_port() const { return impl_->server.admin_port(); }

std::string Service::metrics_text() const { return impl_->parts.metrics->render(); }

void Service::stop() { impl_->stop(); }

}  // namespace velkor::backend
