#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/intrusive/list.hpp>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "backend/answer_cache.h"
#include "backend/clock.h"
#include "backend/connection_limits.h"
#include "backend/metrics.h"
#include "backend/provider_terms.h"
#include "backend/request_log.h"
#include "backend/settings.h"

namespace velkor::backend {

using HttpRequest = boost::beast::http::request<boost::beast::http::string_body>;

// A handler's reply and what the request log says of it.
struct Handled {
    Reply reply;
    // When set, the reply's body is this answer's, sent from the cache without a copy.
    std::shared_ptr<const CachedAnswer> answer;
    std::string_view route = "other";
    CacheOutcome cache = CacheOutcome::none;
    std::string_view provider = "none";
    std::string name_hash;
};

// A function from request to reply: `peer` is the connection's address, `started` when the
// request had been read.
using RequestHandler = std::function<boost::asio::awaitable<Handled>(
    const HttpRequest& request, const std::string& peer, TimePoint started)>;

// Accepts connections, reads requests within their bounds, hands each to its handler and
// writes the reply; logs one line per request. Caps the open connections (in all and per
// address) and closes idle ones sooner while they are scarce. Lives on one io_context thread.
class HttpServer {
  public:
    HttpServer(boost::asio::io_context& io, const Settings& settings, Metrics& metrics,
               RequestHandler stats, RequestHandler admin);
    HttpServer(const HttpServer&) = delete;
    HttpServer& operator=(const HttpServer&) = delete;
    ~HttpServer() = default;

    // Binds and starts accepting; throws std::system_error when an address cannot be bound.
    void start();
    [[nodiscard]] unsigned short port() const { return port_; }
    // 0 when the admin address is not served.
    [[nodiscard]] unsigned short admin_port() const { return admin_port_; }

    // Stops accepting and closes idle connections; a request being handled is answered and
    // its connection closed after it. `closed` runs whenever a connection has closed.
    void stop();
    [[nodiscard]] std::size_t open_connections() const { return open_; }
    std::function<void()> closed = [] {};

  private:
    // A connection waiting for its next request, oldest first in `idle_`.
    struct IdleConnection : boost::intrusive::list_base_hook<
                                boost::intrusive::link_mode<boost::intrusive::auto_unlink>> {
        boost::asio::ip::tcp::socket* socket = nullptr;
        TimePoint since{};
    };
    using IdleConnections =
        boost::intrusive::list<IdleConnection, boost::intrusive::constant_time_size<false>>;

    boost::asio::awaitable<void> accept_loop(boost::asio::ip::tcp::acceptor& listener, bool admin);
    boost::asio::awaitable<void> session(boost::asio::ip::tcp::socket socket, bool admin);
    boost::asio::awaitable<void> serve(boost::beast::tcp_stream& stream, const std::string& peer,
                                       bool admin);
    boost::asio::awaitable<std::size_t> read_when_idle(boost::beast::tcp_stream& stream,
                                                       boost::beast::flat_buffer& buffer,
                                                       boost::system::error_code& error);
    static boost::asio::awaitable<void> write(boost::beast::tcp_stream& stream, const Reply& reply,
                                              std::string_view body, bool keep_alive,
                                              unsigned version);
    boost::asio::awaitable<void> refuse(boost::beast::tcp_stream& stream, TimePoint started,
                                        int status, std::string_view text);
    boost::asio::awaitable<void> refuse_connection(boost::beast::tcp_stream& stream,
                                                   ConnectionVerdict verdict);
    void make_room(TimePoint now);
    void close_idle(TimePoint now);
    void sweep_idle_later();
    [[nodiscard]] Duration idle_timeout_now(TimePoint now) const;
    [[nodiscard]] bool is_trusted_proxy(const std::string& peer) const;
    void log(std::string_view method, const Handled& handled, TimePoint started);
    void schedule_log_flush();

    boost::asio::io_context& io_;
    const Settings& settings_;
    Metrics& metrics_;
    RequestHandler stats_;
    RequestHandler admin_;
    boost::asio::ip::tcp::acceptor acceptor_;
    boost::asio::ip::tcp::acceptor admin_acceptor_;
    ConnectionLimits limits_;
    IdleConnections idle_;
    boost::asio::steady_timer idle_sweep_;
    bool idle_sweep_pending_ = false;
    TimePoint scarce_until_{};  // out of descriptors lately: idle connections go sooner
    std::size_t open_ = 0;
    std::size_t lingering_refusals_ = 0;
    boost::asio::steady_timer log_flush_;
    bool log_flush_pending_ = false;
    bool stopping_ = false;
    unsigned short port_ = 0;
    unsigned short admin_port_ = 0;
};

}  // namespace velkor::backend
