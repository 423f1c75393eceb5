#include "backend/server.h"

#include <algorithm>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <cmath>
#include <cstdio>
#include <list>
#include <nlohmann/json.hpp>
#include <random>
#include <unordered_map>

#include "backend/answer_cache.h"
#include "backend/connection_limits.h"
#include "backend/limits.h"
#include "backend/name_path.h"
#include "backend/provider.h"
#include "backend/provider_turns.h"
#include "backend/request_log.h"
#include "backend/request_reader.h"
#include "backend/shared_state.h"

namespace velkor::backend {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

constexpr RequestBounds kBounds{};
constexpr auto kWriteTimeout = std::chrono::seconds(10);
constexpr auto kRedisRetryEvery = std::chrono::milliseconds(500);

class NoProvider final : public Provider {
  public:
    [[nodiscard]] std::string_view name() const override { return "none"; }
    asio::awaitable<ProviderResult> fetch(std::string /*display_name*/,
                                          TimePoint /*deadline*/) override {
        co_return ProviderResult{
            .status = ProviderStatus::no_credentials, .body = {}, .retry_after = {}};
    }
};

struct Flight {
    std::optional<ProviderResult> result;
    std::vector<asio::steady_timer*> waiters;
};

struct Connection {
    beast::tcp_stream* stream = nullptr;
    bool idle = true;
    TimePoint idle_since{};
};

// Fetches one address may have waiting for a turn at the provider; beyond, it is refused at
// once rather than queued behind its own flood.
constexpr std::size_t kMostWaitingFetches = 2;

// While connections near their cap, a connection idle this long is closed to make room.
constexpr auto kIdleUnderPressure = std::chrono::seconds(2);
constexpr auto kShedEvery = std::chrono::milliseconds(250);
// Refusals that wait for the client to read them, at most: beyond, a refused connection is
// closed at once, as each one holds a descriptor while it lingers.
constexpr std::size_t kMostLingeringRefusals = 64;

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
               ? texts::kTooManyConnectionsFromAddress
               : texts::kTooManyConnections;
}

struct Handled {
    Reply reply;
    std::string_view route = "other";
    std::string_view cache = "none";
    std::string_view provider = "none";
    std::string name_hash;
};

}  // namespace

struct Service::Impl {
    asio::io_context& io;
    Settings settings;
    tcp::acceptor acceptor;
    tcp::acceptor admin_acceptor;
    HttpsClient http;
    InProcessOutboundGate gate;
    Metrics metrics;
    std::unique_ptr<RedisShared> shared;
    std::unique_ptr<PaceGate> pace;
    RedisPaceGate* shared_pace = nullptr;  // within `pace`, when Redis is set
    std::string paced_provider;
    std::mt19937_64 lock_tokens{std::random_device{}()};
    std::unique_ptr<Provider> provider;
    InProcessAnswerCache cache;
    InProcessClientLimiter clients;
    ProviderTurns turns;
    std::unordered_map<std::string, std::shared_ptr<Flight>> flights;
    std::list<Connection*> connections;
    ConnectionLimits connection_limits;
    TimePoint last_shed{};
    bool sweeping = false;
    std::size_t lingering_refusals = 0;
    std::optional<asio::steady_timer> grace;
    asio::steady_timer log_flush;
    bool log_flush_pending = false;
    bool stopping = false;
    unsigned short bound_port = 0;
    unsigned short admin_port = 0;
    ServiceCounters counters;

    Impl(asio::io_context& context, const Settings& chosen, const Credentials& credentials)
        : io(context),
          settings(chosen),
          acceptor(context),
          admin_acceptor(context),
          http(context.get_executor(),
               HttpsClientOptions{.connect_timeout = chosen.provider_connect_timeout,
                                  .call_timeout = chosen.provider_call_timeout,
                                  .max_body_bytes = std::size_t{4} << 20,
                                  .extra_ca_file = chosen.endpoints.extra_ca_file}),
          gate(own_pace(chosen, credentials)),
          cache(chosen.cache_bytes, chosen.cache),
          clients(chosen.client_per_minute, chosen.client_burst),
          turns(context.get_executor(), concurrent_fetches(chosen, credentials),
                kMostWaitingFetches),
          connection_limits(ConnectionCaps{
              .total = total_cap_for(chosen.max_connections, raise_descriptor_limit()),
              .per_address = chosen.max_connections_per_address}),
          log_flush(context) {
        const auto chosen_provider = choose_provider(chosen, credentials);
        paced_provider = provider_key(chosen_provider);
        if (chosen.redis) {
            shared = std::make_unique<RedisShared>(
                context.get_executor(),
                RedisClient::Options{.endpoint = *chosen.redis,
                                     .password = credentials.redis_password,
                                     .call_timeout = chosen.redis_timeout,
                                     .retry_every = kRedisRetryEvery},
                metrics);
            auto redis_pace = std::make_unique<RedisPaceGate>(
                *shared, gate, metrics,
                RedisPaceGate::Options{
                    .provider = paced_provider,
                    .rate_per_second = rate_of(chosen, credentials),
                    .longest_wait = chosen.max_provider_wait,
                    // An instance on its own notices Redis back at its next try, at most one
                    // reconnect pause and one call later; its slots then reach the longest
                    // wait ahead, and one more second keeps them apart from the shared ones.
                    .lost_state_floor = kRedisRetryEvery + chosen.redis_timeout +
                                        chosen.max_provider_wait + kRateWindow});
            shared_pace = redis_pace.get();
            pace = std::move(redis_pace);
        } else {
            pace = std::make_unique<LocalPaceGate>(gate);
        }
        const ProviderContext context_for_providers{http, *pace, chosen.max_provider_wait};
        switch (choose_provider(chosen, credentials)) {
            case ChosenProvider::epic:
                provider =
                    make_epic_provider(context_for_providers, chosen.endpoints, *credentials.epic);
                break;
            case ChosenProvider::fortnite_api:
                provider =
                    make_fortnite_api_provider(context_for_providers, chosen.endpoints.fortnite_api,
                                               *credentials.fortnite_api_key);
                break;
            case ChosenProvider::none:
                provider = std::make_unique<NoProvider>();
                break;
        }
    }

    static std::string provider_key(ChosenProvider chosen) {
        return chosen == ChosenProvider::epic ? "epic" : "fortnite-api";
    }

    // The in-process gate paces alone without Redis, and for its share of the instances when
    // it stands in for Redis.
    static Pace own_pace(const Settings& chosen, const Credentials& credentials) {
        const double rate = rate_of(chosen, credentials);
        return chosen.redis ? share_of_pace(rate, chosen.instances) : even_pace(rate);
    }

    // As many fetches as the pace places within its longest wait, this instance's share of
    // them: more would only be refused by the pace, fewer would leave slots unused. An Epic
    // fetch makes about three calls (name, statistics, ranked progress).
    static std::size_t concurrent_fetches(const Settings& chosen, const Credentials& credentials) {
        const double slots =
            std::chrono::duration<double>(chosen.max_provider_wait).count() /
            std::chrono::duration<double>(even_pace(rate_of(chosen, credentials)).interval).count();
        const double calls_per_fetch =
            choose_provider(chosen, credentials) == ChosenProvider::epic ? 3.0 : 1.0;
        const double share = slots / calls_per_fetch / std::max(1U, chosen.instances);
        return std::max<std::size_t>(1, static_cast<std::size_t>(std::floor(share)));
    }

    // A fetch still waiting for its turn when only the provider's call bound is left of its
    // request gives up; it waits at least as long as the pace would.
    [[nodiscard]] TimePoint turn_deadline(TimePoint deadline) const {
        return std::max(deadline - settings.provider_call_timeout,
                        Clock::now() + settings.max_provider_wait);
    }

    static double rate_of(const Settings& chosen, const Credentials& credentials) {
        return choose_provider(chosen, credentials) == ChosenProvider::epic
                   ? chosen.epic_rate
                   : chosen.fortnite_api_rate;
    }

    void start() {
        if (shared_pace != nullptr) {
            asio::co_spawn(io, shared_pace->mark_when_reachable(), asio::detached);
        }
        const tcp::endpoint endpoint(asio::ip::make_address(settings.listen_address),
                                     settings.listen_port);
        acceptor.open(endpoint.protocol());
        acceptor.set_option(asio::socket_base::reuse_address(true));
        acceptor.bind(endpoint);
        acceptor.listen(asio::socket_base::max_listen_connections);
        bound_port = acceptor.local_endpoint().port();
        asio::co_spawn(io, accept_loop(acceptor, false), asio::detached);
        if (!settings.admin_address.empty()) {
            const tcp::endpoint admin(asio::ip::make_address(settings.admin_address),
                                      settings.admin_port);
            admin_acceptor.open(admin.protocol());
            admin_acceptor.set_option(asio::socket_base::reuse_address(true));
            admin_acceptor.bind(admin);
            admin_acceptor.listen();
            admin_port = admin_acceptor.local_endpoint().port();
            asio::co_spawn(io, accept_loop(admin_acceptor, true), asio::detached);
        }
    }

    asio::awaitable<void> accept_loop(tcp::acceptor& listener, bool admin) {
        asio::steady_timer backoff(io);
        Duration pause{};
        for (;;) {
            boost::system::error_code ec;
            auto socket =
                co_await listener.async_accept(asio::redirect_error(asio::use_awaitable, ec));
            if (stopping || !listener.is_open()) co_return;
            if (ec) {
                // Otherwise a connection that went away before it was accepted.
                if (!is_exhaustion(ec)) continue;
                metrics.limiter_refusal("descriptors");
                shed_idle_connections(Clock::now());
                pause = next_accept_pause(pause);
                backoff.expires_after(pause);
                co_await backoff.async_wait(asio::redirect_error(asio::use_awaitable, ec));
                continue;
            }
            pause = {};
            socket.set_option(tcp::no_delay(true), ec);
            asio::co_spawn(io, session(std::move(socket), admin), asio::detached);
        }
    }

    // Closes the connections idle for a while, to make room for new ones; at most every so
    // often, as it walks them all.
    void shed_idle_connections(TimePoint now) {
        if (now - last_shed < kShedEvery) return;
        last_shed = now;
        boost::system::error_code ignored;
        for (auto* connection : connections) {
            if (connection->idle && now - connection->idle_since >= kIdleUnderPressure) {
                connection->stream->socket().cancel(ignored);
            }
        }
    }

    // Connections idle since before the pressure began still wait out the full idle time.
    asio::awaitable<void> sweep_under_pressure() {
        asio::steady_timer next(io);
        while (!stopping && connection_limits.under_pressure()) {
            shed_idle_connections(Clock::now());
            next.expires_after(kShedEvery);
            boost::system::error_code ignored;
            co_await next.async_wait(asio::redirect_error(asio::use_awaitable, ignored));
        }
        sweeping = false;
    }

    [[nodiscard]] Duration idle_timeout_now() const {
        if (!connection_limits.under_pressure()) return settings.idle_timeout;
        return std::min<Duration>(settings.idle_timeout, kIdleUnderPressure);
    }

    [[nodiscard]] bool is_trusted_proxy(const std::string& peer) const {
        return std::find(settings.trusted_proxies.begin(), settings.trusted_proxies.end(), peer) !=
               settings.trusted_proxies.end();
    }

    asio::awaitable<void> refuse_connection(beast::tcp_stream& stream, ConnectionVerdict verdict) {
        metrics.limiter_refusal(verdict == ConnectionVerdict::too_many_from_address
                                    ? "connections-per-address"
                                    : "connections");
        auto reply = error_reply(refusal_status(verdict), refusal_text(verdict));
        reply.headers["Retry-After"] = "1";
        const Handled handled{std::move(reply), "other", "none", "none", {}};
        const auto started = Clock::now();
        co_await write(stream, handled.reply, false, 11);
        log("-", handled, started);
        if (lingering_refusals >= kMostLingeringRefusals) co_return;
        ++lingering_refusals;
        co_await close_after_refusal(stream);
        --lingering_refusals;
    }

    // ---- connections -------------------------------------------------------------------

    asio::awaitable<void> session(tcp::socket socket, bool admin) {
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
            const auto verdict = connection_limits.admit(key, proxy);
            if (connection_limits.under_pressure() && !sweeping) {
                sweeping = true;
                asio::co_spawn(io, sweep_under_pressure(), asio::detached);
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
        Connection connection{&stream, true, Clock::now()};
        connections.push_back(&connection);
        const auto position = std::prev(connections.end());
        try {
            co_await serve(stream, connection, peer, admin);
        } catch (const std::exception&) {
            // A connection's failure is its own; the service goes on.
        }
        connections.erase(position);
        if (!admin) connection_limits.release(key, proxy);
        boost::system::error_code ignored;
        stream.socket().shutdown(tcp::socket::shutdown_both, ignored);
        stream.socket().close(ignored);
        maybe_finish_stop();
    }

    asio::awaitable<void> serve(beast::tcp_stream& stream, Connection& connection,
                                const std::string& peer, bool admin) {
        auto buffer = bounded_buffer(kBounds);
        boost::system::error_code ec;
        auto awaitable = asio::redirect_error(asio::use_awaitable, ec);
        for (;;) {
            connection.idle = true;
            connection.idle_since = Clock::now();
            if (buffer.size() == 0) {
                // Waiting for the next request is bounded apart from reading it.
                stream.expires_after(idle_timeout_now());
                const auto count =
                    co_await stream.async_read_some(buffer.prepare(kBounds.head_bytes), awaitable);
                if (ec || stopping) co_return;
                buffer.commit(count);
            }
            connection.idle = false;
            RequestParser parser;
            stream.expires_after(settings.request_read_timeout);
            const auto refusal = co_await read_request(stream, buffer, parser, kBounds, ec);
            const auto started = Clock::now();
            if (refusal) co_await refuse(stream, started, refusal->status, refusal->text);
            if (ec || refusal) co_return;
            auto& request = parser.get();
            Handled handled;
            if (admin) {
                handled = co_await handle_admin(request);
            } else {
                handled = co_await handle(request, peer, started);
            }
            const bool keep_alive = request.keep_alive() && !stopping;
            co_await write(stream, handled.reply, keep_alive, request.version());
            log(request.method_string(), handled, started);
            if (ec || !keep_alive) co_return;
        }
    }

    static http::response<http::string_body> to_response(const Reply& reply, bool keep_alive,
                                                         unsigned version) {
        http::response<http::string_body> response{static_cast<http::status>(reply.status),
                                                   version};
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

    asio::awaitable<void> write(beast::tcp_stream& stream, const Reply& reply, bool keep_alive,
                                unsigned version) {
        auto response = to_response(reply, keep_alive, version);
        stream.expires_after(kWriteTimeout);
        boost::system::error_code ec;
        co_await http::async_write(stream, response, asio::redirect_error(asio::use_awaitable, ec));
    }

    asio::awaitable<void> refuse(beast::tcp_stream& stream, TimePoint started, int status,
                                 std::string_view text) {
        Handled handled{error_reply(status, text), "other", "none", "none", {}};
        co_await write(stream, handled.reply, false, 11);
        log("-", handled, started);
        co_await close_after_refusal(stream);
    }

    void log(std::string_view method, const Handled& handled, TimePoint started) {
        const auto elapsed = std::chrono::duration<double>(Clock::now() - started).count();
        metrics.request(handled.route, handled.reply.status, elapsed);
        if (handled.route == "/v1/stats/{name}" && handled.cache != "none") {
            metrics.cache(handled.cache);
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
        std::fwrite(line.data(), 1, line.size(), stdout);
        schedule_log_flush();
    }

    // Lines go out in batches: one write per request would cost as much as the request.
    void schedule_log_flush() {
        if (log_flush_pending) return;
        log_flush_pending = true;
        log_flush.expires_after(std::chrono::milliseconds(50));
        log_flush.async_wait([this](const boost::system::error_code&) {
            log_flush_pending = false;
            std::fflush(stdout);
        });
    }

    // ---- requests ----------------------------------------------------------------------

    asio::awaitable<Handled> handle(const http::request<http::string_body>& request,
                                    const std::string& peer, TimePoint started) {
        ++counters.requests;
        Handled handled;
        const auto target = std::string_view(request.target().data(), request.target().size());
        const auto forwarded = request["X-Forwarded-For"];
        const auto address = client_address(
            peer, std::string_view(forwarded.data(), forwarded.size()), settings.trusted_proxies);
        if (const auto decision = co_await admit_client(address, started); !decision.allowed) {
            metrics.limiter_refusal("client");
            handled.reply = error_reply(429, texts::kRateLimited);
            handled.reply.headers["Retry-After"] =
                std::to_string(retry_after_seconds(decision.retry_after));
            co_return handled;
        }
        if (route_of(target) != Route::stats) {
            handled.reply = error_reply(404, texts::kRouteNotFound);
            co_return handled;
        }
        handled.route = "/v1/stats/{name}";
        if (request.method() != http::verb::get) {
            handled.reply = error_reply(405, texts::kMethodNotAllowed);
            handled.reply.headers["Allow"] = "GET";
            co_return handled;
        }
        auto decoded = decode_stats_name(target);
        if (auto* refused = std::get_if<NameRefused>(&decoded)) {
            handled.reply = error_reply(refused->status, refused->error);
            co_return handled;
        }
        auto& name = std::get<StatsName>(decoded);
        handled.name_hash = name_hash(name.cache_key);
        co_await answer(name, address_key(address), started, handled);
        co_return handled;
    }

    // `requester`: whose share of the provider a fetch for this request takes.
    asio::awaitable<void> answer(const StatsName& name, const std::string& requester,
                                 TimePoint started, Handled& handled) {
        const auto cached = co_await find_cached(name.cache_key, started);
        if (cached) {
            const auto freshness = freshness_of(*cached, settings.cache, started);
            if (freshness == Freshness::fresh) {
                handled.cache = "hit";
                handled.reply =
                    Reply{.status = cached->status, .body = cached->body, .headers = {}};
                co_return;
            }
        }
        bool coalesced = false;
        const auto outcome =
            co_await join_flight(name, requester, started + settings.request_deadline, coalesced);
        handled.cache = coalesced ? "coalesced" : "miss";
        handled.provider = outcome ? outcome_word(outcome->status) : "timeout";
        if (outcome && outcome->status == ProviderStatus::rate_limited) {
            metrics.limiter_refusal("provider");
        }
        const ProviderResult result =
            outcome
                ? *outcome
                : ProviderResult{.status = ProviderStatus::timeout, .body = {}, .retry_after = {}};
        if (result.status == ProviderStatus::ok) {
            handled.reply = Reply{.status = 200, .body = result.body, .headers = {}};
            co_return;
        }
        if (stale_answer_may_stand_in(result.status)) {
            // Whatever the cache holds now: the flight may have just refreshed it.
            const auto now = Clock::now();
            const auto fallback = co_await find_cached(name.cache_key, now);
            if (fallback && fallback->status == 200 &&
                freshness_of(*fallback, settings.cache, now) != Freshness::expired) {
                handled.cache = "stale";
                handled.reply = Reply{.status = 200, .body = fallback->body, .headers = {}};
                const auto age =
                    std::chrono::duration_cast<std::chrono::seconds>(now - fallback->stored_at);
                handled.reply.headers["Age"] = std::to_string(age.count());
                handled.reply.headers["X-Velkor-Stale"] =
                    "provider-" + std::string(outcome_word(result.status));
                co_return;
            }
        }
        handled.reply = reply_for_failure(result);
    }

    // ---- single flight -----------------------------------------------------------------

    asio::awaitable<std::optional<ProviderResult>> join_flight(const StatsName& name,
                                                               const std::string& requester,
                                                               TimePoint deadline,
                                                               bool& coalesced) {
        std::shared_ptr<Flight> flight;
        if (const auto found = flights.find(name.cache_key); found != flights.end()) {
            flight = found->second;
            coalesced = true;
            ++counters.coalesced;
            metrics.coalesced_wait("local");
        } else {
            flight = std::make_shared<Flight>();
            flights.emplace(name.cache_key, flight);
            // The flight may run to its end right here (a refusal needs no I/O), so nothing
            // below relies on its map entry.
            asio::co_spawn(io, run_flight(name, requester, flight, deadline), asio::detached);
        }
        asio::steady_timer timer(io, deadline);
        flight->waiters.push_back(&timer);
        if (!flight->result) {
            boost::system::error_code ignored;
            co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, ignored));
        }
        std::erase(flight->waiters, &timer);
        co_return flight->result;
    }

    asio::awaitable<void> run_flight(StatsName name, std::string requester,
                                     std::shared_ptr<Flight> flight, TimePoint deadline) {
        ProviderResult result;
        try {
            if (shared) {
                result = co_await with_turn(requester, deadline, shared_flight(name, deadline));
            } else {
                result =
                    co_await with_turn(requester, deadline, fetch_and_remember(name, deadline));
            }
        } catch (const std::exception&) {
            result.status = ProviderStatus::upstream_error;
        }
        flight->result = std::move(result);
        flights.erase(name.cache_key);
        for (auto* waiter : flight->waiters) waiter->cancel();
        maybe_finish_stop();
    }

    // Taken before the lock on the name, so that the lock's life covers the call alone.
    asio::awaitable<ProviderResult> with_turn(const std::string& requester, TimePoint deadline,
                                              asio::awaitable<ProviderResult> flight) {
        const auto turn = co_await turns.take(requester, turn_deadline(deadline));
        if (!turn) {
            metrics.limiter_refusal("provider-share");
            co_return ProviderResult{
                .status = ProviderStatus::rate_limited,
                .body = {},
                .retry_after = std::chrono::ceil<std::chrono::seconds>(settings.max_provider_wait)};
        }
        co_return co_await std::move(flight);
    }

    asio::awaitable<ProviderResult> fetch_and_remember(const StatsName& name, TimePoint deadline) {
        ++counters.provider_calls;
        auto result = co_await provider->fetch(name.name, deadline);
        metrics.provider_call(provider->name(), outcome_word(result.status));
        co_await remember(name.cache_key, result);
        co_return result;
    }

    asio::awaitable<void> remember(const std::string& key, const ProviderResult& result) {
        std::shared_ptr<const CachedAnswer> answer;
        std::chrono::milliseconds keep_for{};
        if (result.status == ProviderStatus::ok) {
            answer =
                std::make_shared<const CachedAnswer>(CachedAnswer{200, result.body, Clock::now()});
            keep_for = std::max(settings.cache.stale, settings.cache.fresh);
        } else if (result.status == ProviderStatus::not_found) {
            answer = std::make_shared<const CachedAnswer>(
                CachedAnswer{404, error_body(texts::kNotFound), Clock::now()});
            keep_for = settings.cache.not_found;
        } else {
            co_return;
        }
        // The provider named another account than the name asked for: answered, not kept.
        if (!answer_fits_key(*answer, key)) co_return;
        // Kept here too, so a Redis outage starts from a warm cache.
        cache.store(key, answer);
        // One that large would only be deleted by the next reader.
        if (answer->body.size() >= kMostSharedRecordBytes) co_return;
        if (shared && !co_await shared->store_answer(key, *answer, keep_for)) {
            metrics.redis_fallback("cache");
        }
    }

    // ---- state shared through Redis, in process while Redis is away ---------------------

    asio::awaitable<CachedAnswerPtr> find_cached(const std::string& key, TimePoint now) {
        if (shared) {
            // A fresh copy here is the one Redis holds: while it is fresh no instance fetches
            // the name again. Only older ones are worth the round trip.
            if (auto local = cache.find(key, now);
                local && freshness_of(*local, settings.cache, now) == Freshness::fresh) {
                co_return local;
            }
            if (auto found = co_await shared->find_answer(key, shared_record_checks())) {
                // An entry of a release that folded names differently may name another
                // account: it counts as a miss, and the provider's answer replaces it.
                if (!*found || !answer_fits_key(**found, key)) co_return nullptr;
                auto answer = std::make_shared<const CachedAnswer>(std::move(**found));
                cache.store(key, answer);
                co_return answer;
            }
            metrics.redis_fallback("cache");
        }
        co_return cache.find(key, now);
    }

    [[nodiscard]] RecordChecks shared_record_checks() const {
        const auto& policy = settings.cache;
        return RecordChecks{.most_bytes = kMostSharedRecordBytes,
                            .oldest = std::max({policy.fresh, policy.stale, policy.not_found}),
                            .most_ahead = std::chrono::minutes(1)};
    }

    asio::awaitable<ClientDecision> admit_client(const std::string& address, TimePoint now) {
        if (shared) {
            if (auto decision = co_await shared->admit_client(
                    address, settings.client_per_minute / 60.0, settings.client_burst)) {
                co_return *decision;
            }
            metrics.redis_fallback("client");
        }
        co_return clients.admit(address, now);
    }

    std::string new_lock_token() {
        return std::to_string(lock_tokens()) + "-" + std::to_string(lock_tokens());
    }

    // A lock outlives the longest provider call, so only a holder that died leaves it to
    // expire, and a waiter still has time left to call after that.
    [[nodiscard]] std::chrono::milliseconds lock_life() const {
        return settings.provider_call_timeout + settings.max_provider_wait +
               std::chrono::milliseconds(500);
    }

    // One instance calls the provider for a name; the others poll for its result, and take
    // the lock over when it is gone without one (its holder died or failed to publish).
    asio::awaitable<ProviderResult> shared_flight(const StatsName& name, TimePoint deadline) {
        const auto waiting_since = wall_ms();
        bool counted_wait = false;
        asio::steady_timer poll(io);
        while (Clock::now() < deadline) {
            const auto token = new_lock_token();
            const auto taken = co_await shared->take_lock(name.cache_key, token, lock_life());
            if (!taken) break;
            if (*taken) {
                auto result = co_await fetch_and_remember(name, deadline);
                if (!co_await shared->publish_result(name.cache_key, result)) {
                    metrics.redis_fallback("flight");
                }
                co_await shared->release_lock(name.cache_key, token);
                co_return result;
            }
            if (!counted_wait) {
                counted_wait = true;
                metrics.coalesced_wait("shared");
            }
            for (;;) {
                poll.expires_after(std::chrono::milliseconds(20));
                boost::system::error_code ignored;
                co_await poll.async_wait(asio::redirect_error(asio::use_awaitable, ignored));
                if (Clock::now() >= deadline) {
                    co_return ProviderResult{
                        .status = ProviderStatus::timeout, .body = {}, .retry_after = {}};
                }
                const auto state = co_await shared->flight_state(name.cache_key);
                if (!state) break;
                if (state->result && state->result->stored_wall_ms >= waiting_since) {
                    co_return state->result->result;
                }
                if (!state->locked) break;
            }
            if (!shared->up()) break;
        }
        if (Clock::now() >= deadline) {
            co_return ProviderResult{
                .status = ProviderStatus::timeout, .body = {}, .retry_after = {}};
        }
        metrics.redis_fallback("flight");
        co_return co_await fetch_and_remember(name, deadline);
    }

    // ---- operations --------------------------------------------------------------------

    [[nodiscard]] std::string_view redis_word() const {
        if (!shared) return "off";
        return shared->up() ? "up" : "down";
    }

    asio::awaitable<Handled> handle_admin(const http::request<http::string_body>& request) {
        Handled handled;
        const auto target = std::string_view(request.target().data(), request.target().size());
        handled.route = target == "/healthz" || target == "/readyz" || target == "/metrics"
                            ? target
                            : std::string_view("other");
        if (handled.route == "other") {
            handled.reply = error_reply(404, texts::kRouteNotFound);
            co_return handled;
        }
        if (request.method() != http::verb::get) {
            handled.reply = error_reply(405, texts::kMethodNotAllowed);
            handled.reply.headers["Allow"] = "GET";
            co_return handled;
        }
        if (target == "/healthz") {
            handled.reply = Reply{.status = 200, .body = R"({"status":"alive"})", .headers = {}};
        } else if (target == "/readyz") {
            // Asked now, not from the last request: an idle instance must not look healthy or
            // broken from old news.
            if (shared) (void)co_await shared->ping();
            handled.reply = readiness();
        } else {
            metrics.redis_state(shared != nullptr, shared && shared->up());
            handled.reply = Reply{.status = 200,
                                  .body = metrics.render(),
                                  .headers = {{"Content-Type", "text/plain; version=0.0.4"}}};
        }
        co_return handled;
    }

    // Ready once a provider is configured; without Redis it still answers, from its own
    // state, so it stays in rotation and says "degraded" for the operator.
    [[nodiscard]] Reply readiness() const {
        const bool credentials = provider->name() != "none";
        const auto redis = redis_word();
        std::string status = "ready";
        if (!credentials) {
            status = "unready";
        } else if (redis == "down") {
            status = "degraded";
        }
        nlohmann::ordered_json body = {{"status", status},
                                       {"provider", std::string(provider->name())},
                                       {"credentials", credentials},
                                       {"redis", std::string(redis)}};
        return Reply{.status = credentials ? 200 : 503, .body = body.dump(), .headers = {}};
    }

    // ---- stopping ----------------------------------------------------------------------

    void stop() {
        if (stopping) return;
        stopping = true;
        boost::system::error_code ignored;
        acceptor.close(ignored);
        admin_acceptor.close(ignored);
        for (auto* connection : connections) {
            if (connection->idle) connection->stream->socket().cancel(ignored);
        }
        grace.emplace(io, settings.shutdown_grace);
        grace->async_wait([this](const boost::system::error_code& ec) {
            if (!ec) io.stop();
        });
        maybe_finish_stop();
    }

    void maybe_finish_stop() {
        if (stopping && grace && connections.empty() && flights.empty()) {
            if (shared) shared->close();
            grace->cancel();
        }
    }
};

Service::Service(asio::io_context& io, const Settings& settings, const Credentials& credentials)
    : impl_(std::make_unique<Impl>(io, settings, credentials)) {}

Service::~Service() = default;

void Service::start() { impl_->start(); }

unsigned short Service::port() const { return impl_->bound_port; }

std::string Service::provider_name() const { return std::string(impl_->provider->name()); }

ServiceCounters Service::counters() const { return impl_->counters; }

unsigned short Service::admin_port() const { return impl_->admin_port; }

std::string Service::metrics_text() const { return impl_->metrics.render(); }

void Service::stop() { impl_->stop(); }

}  // namespace velkor::backend
