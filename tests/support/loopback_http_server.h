#pragma once

// A real HTTP server on loopback for tests and benchmarks: cpp-httplib on an ephemeral port,
// accepting in a thread of its own, stopped and joined when the object is destroyed.

#include <httplib.h>
#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <string>
#include <thread>
#include <type_traits>
#include <utility>

namespace velkor::testing {

class LoopbackHttpServer {
  public:
    // `routes(server)` or `routes(server, *this)` installs the handlers (the second form for
    // handlers that call hold()); it runs before the server accepts anything.
    // `host` is any loopback address: tests that need two distinct hosts take 127.0.0.2 too.
    template <typename Routes>
    explicit LoopbackHttpServer(Routes&& routes, std::size_t worker_threads = 8,
                                std::string host = "127.0.0.1")
        : host_(std::move(host)) {
        server_.new_task_queue = [worker_threads] {
            return new httplib::ThreadPool(worker_threads);
        };
        if constexpr (std::is_invocable_v<Routes, httplib::Server&, const LoopbackHttpServer&>) {
            std::forward<Routes>(routes)(server_, *this);
        } else {
            std::forward<Routes>(routes)(server_);
        }
        server_.set_socket_options([this](socket_t socket) {
            httplib::default_socket_options(socket);
            listening_socket_ = socket;
        });
        port_ = server_.bind_to_any_port(host_);
        if (port_ <= 0) {
            throw std::runtime_error("no loopback port to listen on");
        }
        // Debian's cpp-httplib is built with a listen backlog of 5: a burst of connections
        // would overflow it and wait a whole SYN retry (1 s). Listening again takes a
        // production server's backlog.
        ::listen(listening_socket_, SOMAXCONN);
        listener_ = std::thread([this] { server_.listen_after_bind(); });
        // stop() only takes effect once the server runs.
        while (!server_.is_running()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }

    LoopbackHttpServer(const LoopbackHttpServer&) = delete;
    LoopbackHttpServer& operator=(const LoopbackHttpServer&) = delete;

    ~LoopbackHttpServer() {
        stopping_ = true;
        server_.stop();
        listener_.join();
    }

    [[nodiscard]] int port() const { return port_; }
    [[nodiscard]] std::string url() const {
        return "http://" + host_ + ":" + std::to_string(port_);
    }

    // For handlers that hold a request open: sleeps up to `limit`, returning early once the
    // server is being destroyed, so the destructor never waits long for them.
    void hold(std::chrono::milliseconds limit) const {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (!stopping_ && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }

  private:
    std::string host_;
    httplib::Server server_;
    socket_t listening_socket_ = INVALID_SOCKET;
    int port_ = 0;
    std::atomic<bool> stopping_{false};
    std::thread listener_;
};

}  // namespace velkor::testing
