#include "backend/http_server.h"

#include <algorithm>
#include <array>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/buffers_suffix.hpp>
#include <boost/beast/http/status.hpp>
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
// Idle connections are looked over this often, and closed once past their time.
constexpr auto idle_sweep_every = std::chrono::milliseconds(250);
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

// The service's own header values only; a line break in one would end the head early.
void append_field(std::string& head, std::string_view name, std::string_view value) {
    if (value.find_first_of("\r\n") != std::string_view::npos) {
        return;
    }
    head.append(name);
    head += ": ";
    head.append(value);
    head += "\r\n";
}

// The head of a reply, fields in the order Beast would write them. Written by hand: the cached
// path spent more on Beast's fields and serializer than on everything else it does.
std::string response_head(const Reply& reply, std::size_t body_bytes, bool keep_alive,
                          unsigned version) {
    std::string head;
    head.reserve(256);
    head += "HTTP/";
    head += static_cast<char>('0' + version / 10);
    head += '.';
    head += static_cast<char>('0' + version % 10);
    head += ' ';
    head += std::to_string(reply.status);
    head += ' ';
    head.append(http::obsolete_reason(static_cast<http::status>(reply.status)));
    head += "\r\n";
    std::string_view content_type = "application/json; charset=utf-8";
    if (const auto chosen = reply.headers.find("Content-Type"); chosen != reply.headers.end()) {
        content_type = chosen->second;
    }
    append_field(head, "Content-Type", content_type);
    append_field(head, "Access-Control-Allow-Origin", "*");
    append_field(head, "Cache-Control", "no-store");
    for (const auto& [name, value] : reply.headers) {
        if (name != "Content-Type") {
            append_field(head, name, value);
        }
    }
    if (version < 11 && keep_alive) {
        append_field(head, "Connection", "keep-alive");
    } else if (version >= 11 && !keep_alive) {
        append_field(head, "Connection", "close");
    }
    append_field(head, "Content-Length", std::to_string(body_bytes));
    head += "\r\n";
    return head;
}

std::string_view body_of(const Handled& handled) {
    return handled.answer ? std::string_view(handled.answer->body)
                          : std::string_view(handled.reply.body);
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
      idle_sweep_(io),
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
    close_idle(Clock::now());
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

void HttpServer::make_room(TimePoint now) { close_idle(now); }

// Idle connections past their time (shorter while connections are scarce, none at all once
// stopping) are closed, oldest first; the list is in the order they went idle.
void HttpServer::close_idle(TimePoint now) {
    const auto timeout = idle_timeout_now(now);
    while (!idle_.empty() && (stopping_ || now - idle_.front().since >= timeout)) {
        auto& oldest = idle_.front();
        idle_.pop_front();
        boost::system::error_code ignored;
        oldest.socket->cancel(ignored);
    }
}

// One timer for every idle connection, rather than one each armed and cancelled per request.
void HttpServer::sweep_idle_later() {
    if (idle_sweep_pending_ || idle_.empty()) {
        return;
    }
    idle_sweep_pending_ = true;
    idle_sweep_.expires_after(idle_sweep_every);
    idle_sweep_.async_wait([this](const boost::system::error_code& /*ec*/) {
        idle_sweep_pending_ = false;
        close_idle(Clock::now());
        sweep_idle_later();
    });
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
    co_await write(stream, handled.reply, handled.reply.body, false, 11);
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
    {
        // Replies are written at once when the socket takes them, which it nearly always does.
        boost::system::error_code ignored;
        stream.socket().non_blocking(true, ignored);
    }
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

// Waits for the client's next bytes without a timer of its own: the idle list closes it when
// idle past its time (shorter while connections are scarce) or when the server stops.
asio::awaitable<std::size_t> HttpServer::read_when_idle(beast::tcp_stream& stream,
                                                        beast::flat_buffer& buffer,
                                                        boost::system::error_code& error) {
    IdleConnection idle;
    idle.socket = &stream.socket();
    idle.since = Clock::now();
    idle_.push_back(idle);
    sweep_idle_later();
    stream.expires_never();
    co_return co_await stream.async_read_some(buffer.prepare(request_bounds.head_bytes),
                                              asio::redirect_error(asio::use_awaitable, error));
}

asio::awaitable<void> HttpServer::serve(beast::tcp_stream& stream, const std::string& peer,
                                        bool admin) {
    auto buffer = bounded_buffer(request_bounds);
    boost::system::error_code ec;
    for (;;) {
        if (buffer.size() == 0) {
            if (stopping_) {
                co_return;
            }
            const auto count = co_await read_when_idle(stream, buffer, ec);
            if (ec || stopping_) {
                co_return;
            }
            buffer.commit(count);
        }
        RequestParser parser;
        const auto refusal = co_await read_request(stream, buffer, parser, request_bounds,
                                                   settings_.request_read_timeout, ec);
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
        co_await write(stream, handled.reply, body_of(handled), keep_alive, request.version());
        log(request.method_string(), handled, started);
        if (!keep_alive) {
            co_return;
        }
    }
}

asio::awaitable<void> HttpServer::write(beast::tcp_stream& stream, const Reply& reply,
                                        std::string_view body, bool keep_alive, unsigned version) {
    const auto head = response_head(reply, body.size(), keep_alive, version);
    const std::array<asio::const_buffer, 2> whole{asio::buffer(head), asio::buffer(body)};
    // The socket is non-blocking: what it does not take now is sent by the loop.
    boost::system::error_code ec;
    const auto written = stream.socket().write_some(whole, ec);
    if (ec && ec != asio::error::would_block && ec != asio::error::try_again) {
        co_return;
    }
    if (written == head.size() + body.size()) {
        co_return;
    }
    beast::buffers_suffix<std::array<asio::const_buffer, 2>> rest(whole);
    rest.consume(ec ? 0 : written);
    stream.expires_after(write_timeout);
    co_await asio::async_write(stream, rest, asio::redirect_error(asio::use_awaitable, ec));
}

asio::awaitable<void> HttpServer::refuse(beast::tcp_stream& stream, TimePoint started, int status,
                                         std::string_view text) {
    Handled handled;
    handled.reply = error_reply(status, text);
    co_await write(stream, handled.reply, handled.reply.body, false, 11);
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
