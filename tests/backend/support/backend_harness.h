/*
 * Runs the backend service inside the test process. InProcessBackend starts the service on an
 * io_context that a single thread drives; every later touch of the service, whether stopping it or
 * reading metrics and counters, is posted to that thread, and the caller blocks on a promise until
 * it has run. The free functions build settings that trust the program's shared test CA and route
 * provider calls to the fakes.
 */
#pragma once

// The service in this process on an ephemeral loopback port, with its own io_context thread,
// and a plain HTTP client towards it.

#include <httplib.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <thread>

#include "backend/server.h"
#include "support/fake_providers.h"

namespace velkor::test {

// One temporary folder and one test CA per test program, made on first use.
inline const TempDir& program_directory() {
    static const TempDir dir;
    return dir;
}
inline const TestCertificates& program_certificates(const char* name) {
    // A function-local static built on the first call only, so the name given by later calls is
    // ignored and every test shares the first call's certificates.
    static const TestCertificates certs(program_directory().path(), name);
    return certs;
}

// Generous limits and short bounds, on an ephemeral port.
inline backend::Settings plain_settings() {
    backend::Settings settings;
    // Port 0 lets the system choose a free port; port reports the one actually bound.
    settings.listen_port = 0;
    settings.client_per_minute = 100'000;
    settings.client_burst = 100'000;
    settings.fortnite_api_rate = 1'000;
    settings.epic_rate = 1'000;
    settings.provider_call_timeout = std::chrono::milliseconds(1'000);
    settings.shutdown_grace = std::chrono::milliseconds(2'000);
    return settings;
}

inline backend::Settings test_settings(const TestCertificates& certificates) {
    auto settings = plain_settings();
    // Lets the service accept the fakes' TLS certificates, which the test CA signs.
    settings.endpoints.extra_ca_file = certificates.ca().string();
    return settings;
}

// All four provider endpoints go to the same fake.
inline void point_at(backend::Settings& settings, const FakeProviderBase& fake) {
    settings.endpoints.fortnite_api = fake.base_url();
    settings.endpoints.epic_account = fake.base_url();
    settings.endpoints.epic_stats = fake.base_url();
    settings.endpoints.epic_ranked = fake.base_url();
}

inline backend::Credentials fortnite_api_credentials(std::string key) {
    backend::Credentials credentials;
    credentials.fortnite_api_key = std::move(key);
    return credentials;
}

inline backend::EpicCredentials epic_credentials(const EpicAccount& account) {
    return {account.account_id, account.device_id, account.secret, account.client_id,
            account.client_secret};
}

class InProcessBackend {
  public:
    InProcessBackend(const backend::Settings& settings, const backend::Credentials& credentials)
        : service_(io_, settings, backend::make_service_parts(io_, settings, credentials)) {
        // io_ is declared before service_, so it already exists when the service is built and
        // started here.
        service_.start();
        thread_ = std::thread([this] { io_.run(); });
    }
    // Around a provider of the test's own, alone (in-process cache and limits), answers dated
    // by `now`.
    InProcessBackend(const backend::Settings& settings, std::unique_ptr<backend::Provider> provider,
                     backend::Now now, std::size_t concurrent_fetches = 64)
        : service_(io_, settings,
                   backend::local_service_parts(settings, std::move(provider), std::move(now),
                                                concurrent_fetches)) {
        service_.start();
        thread_ = std::thread([this] { io_.run(); });
    }
    InProcessBackend(const InProcessBackend&) = delete;
    InProcessBackend& operator=(const InProcessBackend&) = delete;
    ~InProcessBackend() {
        // Stop runs on the service's own thread like all its other work; join then waits for run
        // to return.
        boost::asio::post(io_, [this] { service_.stop(); });
        thread_.join();
    }

    [[nodiscard]] int port() const { return service_.port(); }
    [[nodiscard]] int admin_port() const { return service_.admin_port(); }

    std::string metrics() {
        std::promise<std::string> promise;
        // The lambda captures the promise by reference, which holds only because get blocks until
        // the value has been set.
        boost::asio::post(io_, [&] { promise.set_value(service_.metrics_text()); });
        return promise.get_future().get();
    }

    // Runs `work` on the service's thread, and returns once it has run.
    void on_service_thread(const std::function<void()>& work) {
        std::promise<void> done;
        boost::asio::post(io_, [&] {
            work();
            done.set_value();
        });
        done.get_future().get();
    }

    backend::ServiceCounters counters() {
        std::promise<backend::ServiceCounters> promise;
        boost::asio::post(io_, [&] { promise.set_value(service_.counters()); });
        return promise.get_future().get();
    }

    // A new client on each call, allowing reads of up to 30 seconds.
    [[nodiscard]] httplib::Client client() const {
        httplib::Client client("127.0.0.1", port());
        client.set_read_timeout(30, 0);
        return client;
    }

    httplib::Result get(const std::string& path) const { return client().Get(path); }

  private:
    boost::asio::io_context io_;
    backend::Service service_;
    std::thread thread_;
};

}  // namespace velkor::test
