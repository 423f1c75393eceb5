#pragma once

#include <httplib.h>

#include <chrono>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>

#include "support/test_tls.h"

namespace velkor::test {

// An httplib server (HTTPS or plain HTTP) listening on 127.0.0.1 at a free port, served from
// a thread of its own until destroyed.
class LoopbackServer {
  public:
    static std::unique_ptr<LoopbackServer> https(const TestCertificates& certificates) {
        return std::unique_ptr<LoopbackServer>(new LoopbackServer(
            std::make_unique<httplib::SSLServer>(certificates.server_certificate().c_str(),
                                                 certificates.server_key().c_str()),
            "https"));
    }
    static std::unique_ptr<LoopbackServer> http() {
        return std::unique_ptr<LoopbackServer>(
            new LoopbackServer(std::make_unique<httplib::Server>(), "http"));
    }

    LoopbackServer(const LoopbackServer&) = delete;
    LoopbackServer& operator=(const LoopbackServer&) = delete;
    ~LoopbackServer() {
        server_->stop();
        if (thread_.joinable()) {
            thread_.join();
        }
    }

    // Routes are added before the first request; httplib reads them while serving.
    httplib::Server& routes() { return *server_; }

    [[nodiscard]] std::string url(const std::string& path) const {
        return scheme_ + "://127.0.0.1:" + std::to_string(port_) + path;
    }

    // Returns once the server accepts: a stop() that came earlier would be lost.
    void start() {
        thread_ = std::thread([this] { server_->listen_after_bind(); });
        while (!server_->is_running()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }

  private:
    LoopbackServer(std::unique_ptr<httplib::Server> server, std::string scheme)
        : server_(std::move(server)), scheme_(std::move(scheme)) {
        if (!server_->is_valid()) {
            throw std::runtime_error("the test server could not be set up");
        }
        // Binding listens at once, so requests made before the thread accepts them wait.
        port_ = server_->bind_to_any_port("127.0.0.1");
        if (port_ <= 0) {
            throw std::runtime_error("the test server could not bind");
        }
    }

    std::unique_ptr<httplib::Server> server_;
    std::string scheme_;
    int port_ = 0;
    std::thread thread_;
};

}  // namespace velkor::test
