#pragma once

// A real HTTP or HTTPS server on loopback for tests and benchmarks: cpp-httplib on an ephemeral
// port, accepting in a thread of its own, stopped and joined when the object is destroyed.

#include <httplib.h>
#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <type_traits>
#include <utility>

namespace velkor::test {

class LoopbackHttpServer {
  public:
    struct Options {
        std::size_t worker_threads = 8;
        // Any loopback address: tests that need two distinct hosts take 127.0.0.2 too.
        std::string host = "127.0.0.1";
        // Both set: HTTPS with this certificate (issued by a test CA) and its key.
        std::filesystem::path certificate{};
        std::filesystem::path key{};
        // Without it a response written in two parts waits for the client's delayed ACK
        // (40 ms), which real servers do not make their clients do.
        bool tcp_nodelay = false;
    };

    // Bound, so requests made before start() wait rather than fail; add routes(), then start().
    explicit LoopbackHttpServer(const Options& options) : host_(options.host) {
        const bool https = !options.certificate.empty() && !options.key.empty();
        scheme_ = https ? "https" : "http";
        if (https) {
            server_ = std::make_unique<httplib::SSLServer>(options.certificate.c_str(),
                                                           options.key.c_str());
        } else {
            server_ = std::make_unique<httplib::Server>();
        }
        if (!server_->is_valid()) {
            throw std::runtime_error("the loopback server could not be set up");
        }
        server_->new_task_queue = [workers = options.worker_threads] {
            return new httplib::ThreadPool(workers);
        };
        server_->set_tcp_nodelay(options.tcp_nodelay);
        server_->set_socket_options([this](socket_t socket) {
            httplib::default_socket_options(socket);
            listening_socket_ = socket;
        });
        port_ = server_->bind_to_any_port(host_);
        if (port_ <= 0) {
            throw std::runtime_error("no loopback port to listen on");
        }
        // Debian's cpp-httplib is built with a listen backlog of 5: a burst of connections
        // would overflow it and wait a whole SYN retry (1 s). Listening again takes a
        // production server's backlog.
        ::listen(listening_socket_, SOMAXCONN);
    }

    // `routes(server)` or `routes(server, *this)` installs the handlers (the second form for
    // handlers that call hold()); the server accepts once they are in place.
    template <typename Routes>
    requires std::is_invocable_v<Routes, httplib::Server&> ||
        std::is_invocable_v<Routes, httplib::Server&, const LoopbackHttpServer&>
    explicit LoopbackHttpServer(Routes&& routes, std::size_t worker_threads = 8,
                                std::string host = "127.0.0.1")
        : LoopbackHttpServer(Options{.worker_threads = worker_threads, .host = std::move(host)}) {
        if constexpr (std::is_invocable_v<Routes, httplib::Server&, const LoopbackHttpServer&>) {
            std::forward<Routes>(routes)(*server_, *this);
        } else {
            std::forward<Routes>(routes)(*server_);
        }
        start();
    }

    LoopbackHttpServer(const LoopbackHttpServer&) = delete;
    LoopbackHttpServer& operator=(const LoopbackHttpServer&) = delete;

    ~LoopbackHttpServer() {
        stopping_ = true;
        server_->stop();
        if (listener_.joinable()) {
            listener_.join();
        }
    }

    // httplib reads the routes while serving: add them before start().
    httplib::Server& routes() { return *server_; }

    // Returns once the server accepts: a stop() that came earlier would be lost.
    void start() {
        listener_ = std::thread([this] { server_->listen_after_bind(); });
        while (!server_->is_running()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }

    [[nodiscard]] int port() const { return port_; }
    [[nodiscard]] std::string url(const std::string& path = "") const {
        return scheme_ + "://" + host_ + ":" + std::to_string(port_) + path;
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
    std::string scheme_;
    std::unique_ptr<httplib::Server> server_;
    socket_t listening_socket_ = INVALID_SOCKET;
    int port_ = 0;
    std::atomic<bool> stopping_{false};
    std::thread listener_;
};

}  // namespace velkor::test
