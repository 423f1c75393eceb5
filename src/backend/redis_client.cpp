/*
 * Runs Redis commands through hiredis's asynchronous API on an Asio executor. `attach()` turns
 * hiredis's read and write interest into `stream_descriptor` waits. `State` owns the context,
 * looks the host up on Asio's resolver, and connects lazily from `command()`, at most once per
 * `retry_every`. Each command sleeps on a `steady_timer` that is either cancelled by `on_reply` or
 * expires after `call_timeout`; a late answer drops the whole connection. `healthy` becomes true
 * on a non-null reply and false on any failure, `failures` counts failures, and `close()` stops
 * further connects.
 */
#include "backend/redis_client.h"

#include <hiredis/async.h>
#include <hiredis/hiredis.h>
#include <poll.h>

#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "backend/clock.h"

namespace velkor::backend {
namespace {

namespace asio = boost::asio;

// hiredis asks its event library to watch the socket for reading and writing; these are the
// answers on an Asio loop. The descriptor is released, never closed: the socket is hiredis's.
struct Watch {
    Watch(const asio::any_io_executor& executor, redisAsyncContext* owner)
        : fd(executor, owner->c.fd), context(owner) {}
    asio::posix::stream_descriptor fd;
    redisAsyncContext* context;
    // `want_*` mirror hiredis's add and del calls. `*_armed` mark an `async_wait` in flight, so
    // each direction has at most one pending. `alive` is cleared by cleanup so that late handlers
    // do nothing.
    bool want_read = false;
    bool want_write = false;
    bool read_armed = false;
    bool write_armed = false;
    bool alive = true;
};

using WatchPtr = std::shared_ptr<Watch>;

// `ev.data` holds a heap-allocated `shared_ptr`. The callbacks reach the `Watch` through it, and
// each armed handler keeps its own copy of the `Watch` alive.
WatchPtr& watch_of(void* data) { return *static_cast<WatchPtr*>(data); }

// A readiness wait starts only when hiredis wants reads and none is pending. After each handled
// read the handler re-arms, so reading goes on until `delRead` or cleanup.
void arm_read(const WatchPtr& watch) {
    if (watch->read_armed || !watch->want_read || !watch->alive) {
        return;
    }
    watch->read_armed = true;
    watch->fd.async_wait(asio::posix::stream_descriptor::wait_read,
                         [watch](const boost::system::error_code& ec) {
                             watch->read_armed = false;
                             if (ec || !watch->alive || !watch->want_read) {
                                 return;
                             }
                             // Handling the read can change the flags through `delRead` or
                             // cleanup, so `arm_read` checks them again before waiting anew.
                             redisAsyncHandleRead(watch->context);
                             arm_read(watch);
                         });
}

// Works like `arm_read`, for writability and `redisAsyncHandleWrite`.
void arm_write(const WatchPtr& watch) {
    if (watch->write_armed || !watch->want_write || !watch->alive) {
        return;
    }
    watch->write_armed = true;
    watch->fd.async_wait(asio::posix::stream_descriptor::wait_write,
                         [watch](const boost::system::error_code& ec) {
                             watch->write_armed = false;
                             if (ec || !watch->alive || !watch->want_write) {
                                 return;
                             }
                             redisAsyncHandleWrite(watch->context);
                             arm_write(watch);
                         });
}

void attach(redisAsyncContext* context, const asio::any_io_executor& executor) {
    // The `WatchPtr` is allocated here and freed only by cleanup. The `Watch` itself lives on
    // while any handler still holds a copy.
    context->ev.data = new WatchPtr(std::make_shared<Watch>(executor, context));
    context->ev.addRead = [](void* data) {
        watch_of(data)->want_read = true;
        arm_read(watch_of(data));
    };
    // Only the flag is cleared. A wait already pending still completes, sees `want_read` false,
    // and returns without reading.
    context->ev.delRead = [](void* data) { watch_of(data)->want_read = false; };
    context->ev.addWrite = [](void* data) {
        watch_of(data)->want_write = true;
        arm_write(watch_of(data));
    };
    context->ev.delWrite = [](void* data) { watch_of(data)->want_write = false; };
    context->ev.cleanup = [](void* data) {
        // Takes back ownership of the `WatchPtr` from `attach`. Cancelling ends any pending waits
        // with an error, so their handlers return.
        const std::unique_ptr<WatchPtr> holder(static_cast<WatchPtr*>(data));
        (*holder)->alive = false;
        (*holder)->want_read = false;
        (*holder)->want_write = false;
        boost::system::error_code ignored;
        (*holder)->fd.cancel(ignored);
        (void)(*holder)->fd.release();
    };
}

// Deep-copies the reply, recursing into arrays, because the `redisReply` belongs to hiredis. Any
// type not listed becomes nil.
RedisReply copy_reply(const redisReply& reply) {
    RedisReply out;
    switch (reply.type) {
        case REDIS_REPLY_STRING:
            out.type = RedisReply::Type::string;
            out.text.assign(reply.str, reply.len);
            break;
        case REDIS_REPLY_STATUS:
            out.type = RedisReply::Type::status;
            out.text.assign(reply.str, reply.len);
            break;
        case REDIS_REPLY_ERROR:
            out.type = RedisReply::Type::error;
            out.text.assign(reply.str, reply.len);
            break;
        case REDIS_REPLY_INTEGER:
            out.type = RedisReply::Type::integer;
            out.integer = reply.integer;
            break;
        case REDIS_REPLY_ARRAY:
            out.type = RedisReply::Type::array;
            for (std::size_t i = 0; i < reply.elements; ++i) {
                out.elements.push_back(copy_reply(*reply.element[i]));
            }
            break;
        default:
            out.type = RedisReply::Type::nil;
            break;
    }
    return out;
}

// Shared between `command()` and `on_reply`. `done` says `on_reply` ran, and `reply` stays empty
// when hiredis called back with a null reply.
struct Pending {
    explicit Pending(const asio::any_io_executor& executor) : timer(executor) {}
    asio::steady_timer timer;
    std::optional<RedisReply> reply;
    bool done = false;
};

// Takes ownership of the heap `shared_ptr` given as privdata and frees it on return; the `Pending`
// outlives it through `command()`'s copy. A null reply, as when the connection goes away, leaves
// `done` true with no reply.
void on_reply(redisAsyncContext* /*context*/, void* reply, void* data) {
    const std::unique_ptr<std::shared_ptr<Pending>> holder(
        static_cast<std::shared_ptr<Pending>*>(data));
    auto& pending = **holder;
    pending.done = true;
    if (reply != nullptr) {
        pending.reply = copy_reply(*static_cast<redisReply*>(reply));
    }
    // Cancelling wakes `command()` before `call_timeout`.
    pending.timer.cancel();
}

struct AsyncFree {
    void operator()(redisAsyncContext* context) const { redisAsyncFree(context); }
};

}  // namespace

struct RedisClient::State : std::enable_shared_from_this<RedisClient::State> {
    // Only a host that does not parse as an IP address is marked `named` and resolved. A literal
    // address is the sole entry in `addresses` from the start.
    State(asio::any_io_executor chosen, Options chosen_options)
        : executor(std::move(chosen)), options(std::move(chosen_options)), resolver(executor) {
        boost::system::error_code not_literal;
        (void)asio::ip::make_address(options.endpoint.host, not_literal);
        named = static_cast<bool>(not_literal);
        if (!named) {
            addresses = {options.endpoint.host};
        }
    }
    // After construction: the look-up's handler holds a weak pointer to the state.
    void start() { look_up_host(); }
    // A context still held is freed through `drop()`.
    ~State() { drop(); }
    State(const State&) = delete;
    State& operator=(const State&) = delete;

    asio::any_io_executor executor;
    Options options;
    std::unique_ptr<redisAsyncContext, AsyncFree> context;
    bool connected = false;
    bool healthy = false;
    bool closed = false;
    // No connection attempt is made before this time. The first resolved answer resets it.
    TimePoint next_attempt{};
    std::uint64_t failures = 0;
    // hiredis would look a host name up itself, blocking the loop: it is given an address,
    // looked up beforehand on Asio's resolver and again before each new connection.
    asio::ip::tcp::resolver resolver;
    bool named = false;  // a host name rather than an address
    std::vector<std::string> addresses;
    std::size_t next_address = 0;  // tried in turn: a name may have a v6 and a v4 address
    bool resolving = false;

    // hiredis frees a context itself after a failed connect or a lost connection; from then
    // on the pointer is not ours to free.
    static State& of(const redisAsyncContext* context) {
        return *static_cast<State*>(context->data);
    }

    bool ensure_connected() {
        // A context exists from `redisAsyncConnect` on, so this also returns true while the
        // connection is still being made.
        if (context) {
            return true;
        }
        if (closed) {
            return false;
        }
        const auto now = Clock::now();
        if (now < next_attempt) {
            return false;
        }
        // The attempt time is pushed forward before trying, so a failed or unresolved attempt
        // waits out the full interval. For example, with a `retry_every` of 5 s, a failure at 10 s
        // makes every command before 15 s fail at once.
        next_attempt = now + options.retry_every;
        // A fresh look-up starts for the next attempt; this attempt uses the addresses found so
        // far.
        look_up_host();
        if (addresses.empty()) {
            return false;
        }
        // `next_address` grows only on failures. With two addresses, successive failed attempts
        // alternate between them: 0, 1, 0 and so on.
        const auto& address = addresses[next_address % addresses.size()];
        redisAsyncContext* raw = redisAsyncConnect(address.c_str(), options.endpoint.port);
        if (raw == nullptr) {
            return false;
        }
        if (raw->err != 0) {
            // A context that failed at once is freed here, since it was never handed to `context`
            // or `attach`.
            redisAsyncFree(raw);
            ++next_address;
            return false;
        }
        context.reset(raw);
        // `data` points back at `State` so the static callbacks can find it through `of()`.
        raw->data = this;
        attach(raw, executor);
        redisAsyncSetConnectCallback(raw, [](const redisAsyncContext* c, int status) {
            auto& state = of(c);
            if (status == REDIS_OK) {
                state.connected = true;
            } else {
                (void)state.context.release();
                state.connected = false;
                state.healthy = false;
                ++state.next_address;
            }
        });
        redisAsyncSetDisconnectCallback(raw, [](const redisAsyncContext* c, int /*status*/) {
            auto& state = of(c);
            (void)state.context.release();
            state.connected = false;
            state.healthy = false;
        });
        // Sent first on the new connection, ahead of whatever the requests ask.
        if (!options.password.empty()) {
            // `AUTH` goes before `SELECT`, because a server with a password refuses `SELECT` until
            // the client is authenticated.
            send_setup({"AUTH", options.password});
        }
        if (options.endpoint.database != 0) {
            send_setup({"SELECT", std::to_string(options.endpoint.database)});
        }
        return context != nullptr;
    }

    // A literal address needs no look-up; a name is looked up again for every new connection,
    // so a moved Redis is followed. Until the first answer there is nothing to connect to.
    void look_up_host() {
        // The `resolving` flag keeps at most one look-up in flight.
        if (!named || resolving) {
            return;
        }
        resolving = true;
        resolver.async_resolve(
            options.endpoint.host, std::to_string(options.endpoint.port),
            [weak = weak_from_this()](const boost::system::error_code& ec,
                                      const asio::ip::tcp::resolver::results_type& results) {
                // The state may be gone by the time the resolver answers, and then the answer is
                // dropped.
                const auto self = weak.lock();
                if (!self) {
                    return;
                }
                self->resolving = false;
                // On an error or an empty answer, the last known addresses stay in use.
                if (ec || results.empty()) {
                    return;
                }
                const bool first = self->addresses.empty();
                self->addresses.clear();
                for (const auto& entry : results) {
                    self->addresses.push_back(entry.endpoint().address().to_string());
                }
                if (first) {
                    self->next_attempt = {};  // the next command connects at once
                }
            });
    }

    void send_setup(const std::vector<std::string>& arguments) const {
        // The pointers borrow from `arguments`, which need to live only through the call, because
        // hiredis formats the command into its own buffer.
        auto [argv, lengths] = c_arguments(arguments);
        redisAsyncCommandArgv(
            context.get(),
            [](redisAsyncContext* c, void* reply, void* /*data*/) {
                const auto* answer = static_cast<redisReply*>(reply);
                // A refused password or database makes every later answer meaningless.
                if (answer != nullptr && answer->type == REDIS_REPLY_ERROR) {
                    redisAsyncDisconnect(c);
                }
            },
            nullptr, static_cast<int>(argv.size()), argv.data(), lengths.data());
    }

    // Lengths travel with the pointers, so arguments holding binary data or NUL bytes pass intact.
    static std::pair<std::vector<const char*>, std::vector<std::size_t>> c_arguments(
        const std::vector<std::string>& arguments) {
        std::vector<const char*> argv;
        std::vector<std::size_t> lengths;
        for (const auto& argument : arguments) {
            argv.push_back(argument.data());
            lengths.push_back(argument.size());
        }
        return {argv, lengths};
    }

    // Used by `close()`, the destructor and failed commands. The next command must reconnect,
    // subject to `next_attempt`.
    void drop() {
        connected = false;
        healthy = false;
        context.reset();
    }

    // A busy loop can run the time-out before the read that was ready as early: an answer
    // already in the socket is on time.
    void read_what_arrived() const {
        if (!context || !connected) {
            return;
        }
        // A timeout of 0 makes `poll` only check readiness, without blocking the loop.
        pollfd watched{.fd = context->c.fd, .events = POLLIN, .revents = 0};
        if (::poll(&watched, 1, 0) == 1 && (watched.revents & POLLIN) != 0) {
            // Handling the read runs `on_reply` for any complete answer, which sets `done` before
            // the check in `command()`.
            redisAsyncHandleRead(context.get());
        }
    }

    // `failures` only grows; it is a running count, not a streak.
    void fail() {
        ++failures;
        healthy = false;
    }
};

RedisClient::RedisClient(asio::any_io_executor executor, Options options)
    : state_(std::make_shared<State>(std::move(executor), std::move(options))) {
    state_->start();
}

RedisClient::~RedisClient() = default;

bool RedisClient::healthy() const { return state_->healthy; }

std::uint64_t RedisClient::failures() const { return state_->failures; }

bool RedisClient::closed() const { return state_->closed; }

void RedisClient::close() {
    // Once `closed` is set, `ensure_connected` refuses for good, and cancelling ends any look-up
    // in flight.
    state_->closed = true;
    state_->resolver.cancel();
    state_->drop();
}

asio::awaitable<std::optional<RedisReply>> RedisClient::command(
    std::vector<std::string> arguments) {
    // The local copy keeps `State` alive across the suspension even if the client is destroyed
    // meanwhile.
    const auto state = state_;
    if (!state->ensure_connected()) {
        state->fail();
        co_return std::nullopt;
    }
    auto pending = std::make_shared<Pending>(state->executor);
    // `call_timeout` covers the whole wait, from queueing to the answer.
    pending->timer.expires_after(state->options.call_timeout);
    auto [argv, lengths] = State::c_arguments(arguments);
    auto holder = std::make_unique<std::shared_ptr<Pending>>(pending);
    // If queueing is refused, `holder` still owns the privdata and frees it on return.
    if (redisAsyncCommandArgv(state->context.get(), on_reply, holder.get(),
                              static_cast<int>(argv.size()), argv.data(),
                              lengths.data()) != REDIS_OK) {
        state->fail();
        state->drop();
        co_return std::nullopt;
    }
    // Queued: hiredis hands the holder to on_reply exactly once, which frees it.
    static_cast<void>(holder.release());
    boost::system::error_code ignored;
    // The wake comes either from `on_reply`'s cancel or from the timeout. The error code is
    // ignored, and `done` tells which happened.
    co_await pending->timer.async_wait(asio::redirect_error(asio::use_awaitable, ignored));
    if (!pending->done) {
        state->read_what_arrived();
    }
    if (!pending->done) {
        // Too slow: the connection is dropped, which answers everything still queued on it.
        state->fail();
        state->drop();
        co_return std::nullopt;
    }
    // A null reply came back, so the command failed, but the connection is left as it is.
    if (!pending->reply) {
        state->fail();
        co_return std::nullopt;
    }
    // Only a real reply marks the client healthy.
    state->healthy = true;
    co_return pending->reply;
}

}  // namespace velkor::backend
