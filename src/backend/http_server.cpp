#include "backend/http_server.h"

#include <algorithm>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/http/write.hpp>
#include <cstdio>

#include "backend/request_reader.h"

namespace velkor::backend {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

constexpr RequestBounds request_bounds{};
constexpr auto write_timeout = std::chrono::seconds(10);
// While connections near their cap, a connection idle this long is closed to make room.
constexpr auto idle_under_pressure = std::chrono::seconds(2);
// Idle connections are woken to look at the pressure at most this often.
constexpr auto wake_every = std::chrono::milliseconds(250);
// Refusals that wait for the client to read them, at most: beyond, a refused connection is
// closed at once, as each one holds a descriptor while it lingers.
constexpr std::size_t most_lingering_refusals = 64;
constexpr auto log_flush_every = std::chrono::milliseconds(50);

// Out of descriptors or memory: the accept fails again until something is freed.
bool is_exhaustion(const boost::system::error_code& error) {
    return error == asio::error::no_descriptors || error == asio::error::no_buffer_space ||
           error == asio::error::no_memory ||
           error == boost::system::error_code(ENFILE, boost::system::system_category());
}

int refusal_status(ConnectionVerdict verdict) {
    return verdict == ConnectionVerdict::too_many_from_address ? 429 : 503;
}

std::string_view refusal_text(ConnectionVerdict verdict) {
    return verdict == ConnectionVerdict::too_many_from_address
               ? texts::too_many_connections_from_address
               : texts::too_many_connections;
}

http::response<http::string_body> to_response(const Reply& reply, bool keep_alive,
                                              unsigned version) {
    http::response<http::string_body> response{static_cast<http::status>(reply.status), version};
    response.set(http::field::content_type, "application/json; charset=utf-8");
    response.set(http::field::access_control_allow_origin, "*");
    response.set(http::field::cache_control, "no-store");
    for (const auto& [name, value] : reply.headers) {
        if (name == "Content-Type") {
            response.set(http::field::content_type, value);
        } else {
            response.set(name, value);
        }
    }
    response.keep_alive(keep_alive);
    response.body() = reply.body;
    response.prepare_payload();
    return response;
}

void listen_on(tcp::acceptor& acceptor, const std::string& address, unsigned short port) {
    const tcp::endpoint endpoint(asio::ip::make_address(address), port);
    acceptor.open(endpoint.protocol());
    acceptor.set_option(asio::socket_base::reuse_address(true));
    acceptor.bind(endpoint);
    acceptor.listen(asio::socket_base::max_listen_connections);
}

}  // namespace

HttpServer::HttpServer(asio::io_context& io, const Settings& settings, Metrics& metrics,
                       RequestHandler stats, RequestHandler admin)
    : io_(io),
      settings_(settings),
      metrics_(metrics),
      stats_(std::move(stats)),
      admin_(std::move(admin)),
      acceptor_(io),
      admin_acceptor_(io),
      limits_(
          ConnectionCaps{.total = total_cap_for(settings.max_connections, raise_descriptor_limit()),
                         .per_address = settings.max_connections_per_address}),
      wake_(io, asio::steady_timer::time_point::max()),
      log_flush_(io) {}

void HttpServer::start() {
    listen_on(acceptor_, settings_.listen_address, settings_.listen_port);
    port_ = acceptor_.local_endpoint().port();
    asio::co_spawn(io_, accept_loop(acceptor_, false), asio::detached);
    if (!settings_.admin_address.empty()) {
        listen_on(admin_acceptor_, settings_.admin_address, settings_.admin_port);
        admin_port_ = admin_acceptor_.local_endpoint().port();
        asio::co_spawn(io_, accept_loop(admin_acceptor_, true), asio::detached);
    }
}

void HttpServer::stop() {
    if (stopping_) {
        return;
    }
    stopping_ = true;
    boost::system::error_code ignored;
    acceptor_.close(ignored);
    admin_acceptor_.close(ignored);
    wake_.cancel();
}

asio::awaitable<void> HttpServer::accept_loop(tcp::acceptor& listener, bool admin) {
    asio::steady_timer backoff(io_);
    Duration pause{};
    for (;;) {
        boost::system::error_code ec;
        auto socket = co_await listener.async_accept(asio::redirect_error(asio::use_awaitable, ec));
        if (stopping_ || !listener.is_open()) {
            co_return;
        }
        if (ec) {
            // Otherwise a connection that went away before it was accepted.
            if (!is_exhaustion(ec)) {
                continue;
            }
            metrics_.limiter_refusal("descriptors");
            const auto now = Clock::now();
            scarce_until_ = now + idle_under_pressure;
            make_room(now);
            pause = next_accept_pause(pause);
            backoff.expires_after(pause);
            co_await backoff.async_wait(asio::redirect_error(asio::use_awaitable, ec));
            continue;
        }
        pause = {};
        socket.set_option(tcp::no_delay(true), ec);
        asio::co_spawn(io_, session(std::move(socket), admin), asio::detached);
    }
}

// Idle connections look at their deadline again, which is shorter while connections are
// scarce; at most every so often, as it wakes them all.
void HttpServer::make_room(TimePoint now) {
    if (now - last_wake_ < wake_every) {
        return;
    }
    last_wake_ = now;
    wake_.cancel();
}

Duration HttpServer::idle_timeout_now(TimePoint now) const {
    if (!limits_.under_pressure() && now >= scarce_until_) {
        return settings_.idle_timeout;
    }
    return std::min<Duration>(settings_.idle_timeout, idle_under_pressure);
}

bool HttpServer::is_trusted_proxy(const std::string& peer) const {
    return std::find(settings_.trusted_proxies.begin(), settings_.trusted_proxies.end(), peer) !=
           settings_.trusted_proxies.end();
}

asio::awaitable<void> HttpServer::refuse_connection(beast::tcp_stream& stream,
                                                    ConnectionVerdict verdict) {
    metrics_.limiter_refusal(verdict == ConnectionVerdict::too_many_from_address
                                 ? "connections-per-address"
                                 : "connections");
    auto reply = error_reply(refusal_status(verdict), refusal_text(verdict));
    reply.headers["Retry-After"] = "1";
    Handled handled;
    handled.reply = std::move(reply);
    const auto started = Clock::now();
    co_await write(stream, handled.reply, false, 11);
    log("-", handled, started);
    if (lingering_refusals_ >= most_lingering_refusals) {
        co_return;
    }
    ++lingering_refusals_;
    co_await close_after_refusal(stream);
    --lingering_refusals_;
}

asio::awaitable<void> HttpServer::session(tcp::socket socket, bool admin) {
    beast::tcp_stream stream(std::move(socket));
    std::string peer;
    {
        boost::system::error_code ec;
        const auto remote = stream.socket().remote_endpoint(ec);
        peer = ec ? std::string("unknown") : remote.address().to_string();
    }
    // The admin address is the operator's own, and never public.
    const auto key = address_key(peer);
    const bool proxy = is_trusted_proxy(peer);
    if (!admin) {
        const auto verdict = limits_.admit(key, proxy);
        if (limits_.under_pressure()) {
            make_room(Clock::now());
        }
        if (verdict != ConnectionVerdict::accepted) {
            try {
                co_await refuse_connection(stream, verdict);
            } catch (const std::exception&) {
                // Nothing more is owed to a refused connection.
            }
            boost::system::error_code ignored;
            stream.socket().close(ignored);
            co_return;
        }
    }
    ++open_;
    try {
        co_await serve(stream, peer, admin);
    } catch (const std::exception&) {
        // A connection's failure is its own; the service goes on.
    }
    --open_;
    if (!admin) {
        limits_.release(key, proxy);
    }
    boost::system::error_code ignored;
    stream.socket().shutdown(tcp::socket::shutdown_both, ignored);
    stream.socket().close(ignored);
    closed();
}

// Waits until the client sends something; false when the connection should close instead:
// idle past its time (shorter while connections are scarce), or the server stopping. Waiting
// for readability takes no byte, so a wake-up loses nothing of a request.
asio::awaitable<bool> HttpServer::wait_for_request(beast::tcp_stream& stream) {
    using namespace asio::experimental::awaitable_operators;
    constexpr auto no_throw = asio::as_tuple(asio::use_awaitable);
    const auto idle_since = Clock::now();
    asio::steady_timer idle(io_);
    for (;;) {
        if (stopping_) {
            co_return false;
        }
        idle.expires_at(idle_since + idle_timeout_now(Clock::now()));
        const auto woken = co_await (stream.socket().async_wait(tcp::socket::wait_read, no_throw) ||
                                     idle.async_wait(no_throw) || wake_.async_wait(no_throw));
        if (woken.index() == 0) {
            co_return true;
        }
        if (woken.index() == 1) {
            co_return false;
        }
    }
}

asio::awaitable<void> HttpServer::serve(beast::tcp_stream& stream, const std::string& peer,
                                        bool admin) {
    auto buffer = bounded_buffer(request_bounds);
    boost::system::error_code ec;
    auto awaitable = asio::redirect_error(asio::use_awaitable, ec);
    for (;;) {
        if (buffer.size() == 0) {
            if (!co_await wait_for_request(stream)) co_return;
            stream.expires_after(settings_.request_read_timeout);
            const auto count = co_await stream.async_read_some(
                buffer.prepare(request_bounds.head_bytes), awaitable);
            if (ec || stopping_) {
                co_return;
            }
            buffer.commit(count);
        }
        RequestParser parser;
        stream.expires_after(settings_.request_read_timeout);
        const auto refusal = co_await read_request(stream, buffer, parser, request_bounds, ec);
        const auto started = Clock::now();
        if (refusal) {
            co_await refuse(stream, started, refusal->status, refusal->text);
        }
        if (ec || refusal) {
            co_return;
        }
        auto& request = parser.get();
        const auto handled = co_await (admin ? admin_ : stats_)(request, peer, started);
        const bool keep_alive = request.keep_alive() && !stopping_;
        co_await write(stream, handled.reply, keep_alive, request.version());
        log(request.method_string(), handled, started);
        if (!keep_alive) {
            co_return;
        }
    }
}

asio::awaitable<void> HttpServer::write(beast::tcp_stream& stream, const Reply& reply,
                                        bool keep_alive, unsigned version) {
    auto response = to_response(reply, keep_alive, version);
    stream.expires_after(write_timeout);
    boost::system::error_code ec;
    co_await http::async_write(stream, response, asio::redirect_error(asio::use_awaitable, ec));
}

asio::awaitable<void> HttpServer::refuse(beast::tcp_stream& stream, TimePoint started, int status,
                                         std::string_view text) {
    Handled handled;
    handled.reply = error_reply(status, text);
    co_await write(stream, handled.reply, false, 11);
    log("-", handled, started);
    co_await close_after_refusal(stream);
}

void HttpServer::log(std::string_view method, const Handled& handled, TimePoint started) {
    const auto elapsed = std::chrono::duration<double>(Clock::now() - started).count();
    metrics_.request(handled.route, handled.reply.status, elapsed);
    if (handled.cache != CacheOutcome::none) {
        metrics_.cache(handled.cache);
    }
    const auto line = log_line({
        .method = method,
        .route = handled.route,
        .status = handled.reply.status,
        .duration_ms = elapsed * 1000.0,
        .cache = handled.cache,
        .provider = handled.provider,
        .name_hash = handled.name_hash,
    });
    // A log line that cannot be written is lost; the request it tells of was still served.
    static_cast<void>(std::fwrite(line.data(), 1, line.size(), stdout));
    schedule_log_flush();
}

// Lines go out in batches: one write per request would cost as much as the request.
void HttpServer::schedule_log_flush() {
    if (log_flush_pending_) {
        return;
    }
    log_flush_pending_ = true;
    log_flush_.expires_after(log_flush_every);
    log_flush_.async_wait([this](const boost::system::error_code&) {
        log_flush_pending_ = false;
        static_cast<void>(std::fflush(stdout));
    });
}

}  // namespace velkor::backend
