#include "backend/shared_state.h"

#include <openssl/evp.h>

#include <array>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <cmath>
#include <cstdio>
#include <iterator>
#include <stdexcept>
#include <unordered_map>

#include "backend/connection_limits.h"

namespace velkor::backend {
namespace {

namespace asio = boost::asio;

// One token bucket on Redis's own clock, so instances with drifting clocks agree. KEYS: the
// bucket, a pause key (its value: the Redis time in ms until which nothing passes), the mark
// that this Redis has paced these calls since it started. ARGV: tokens per ms, burst, longest
// acceptable wait in ms, a floor in ms (no slot before now + floor, and the callers after this
// one a slot apart each), and the floor to take when the mark is missing (0: no mark kept). A
// pause is a floor too. Returns
// {admitted, wait in ms}; an admitted caller has its slot and waits that long before calling.
constexpr std::string_view take_token_script = R"lua(
local t = redis.call('TIME')
local now = tonumber(t[1]) * 1000 + math.floor(tonumber(t[2]) / 1000)
local rate = tonumber(ARGV[1])
local burst = tonumber(ARGV[2])
local max_wait = tonumber(ARGV[3])
local floor = tonumber(ARGV[4])
local lost_floor = tonumber(ARGV[5])
if lost_floor > 0 and redis.call('EXISTS', KEYS[3]) == 0 then
  redis.call('SET', KEYS[3], '1')
  if lost_floor > floor then floor = lost_floor end
end
local state = redis.call('HMGET', KEYS[1], 'tokens', 'at')
local tokens = tonumber(state[1]) or burst
local at = tonumber(state[2]) or now
if now > at then
  tokens = math.min(burst, tokens + (now - at) * rate)
  at = now
end
local paused = tonumber(redis.call('GET', KEYS[2]) or '0')
if paused - now > floor then floor = paused - now end
if floor > 0 then tokens = math.min(tokens, 1 - floor * rate) end
local wait = 0
if tokens < 1 then wait = (1 - tokens) / rate end
local admitted = 0
if wait <= max_wait then
  admitted = 1
  tokens = tokens - 1
end
redis.call('HSET', KEYS[1], 'tokens', tostring(tokens), 'at', tostring(at))
redis.call('PEXPIRE', KEYS[1], math.ceil((burst - tokens) / rate) + 1000)
return {admitted, math.ceil(wait)}
)lua";

// Clients' request budgets, token buckets in the layout take_token_script keeps, for every
// request an instance had waiting at once. KEYS: the buckets. ARGV: tokens per ms, burst, then
// for each request in turn, how many buckets it counts in and their places in KEYS. A request
// passes when each of its buckets has a token, and then takes one from each. Returns
// {admitted, wait in ms} for each request, one after the other.
constexpr std::string_view client_budget_script = R"lua(
local t = redis.call('TIME')
local now = tonumber(t[1]) * 1000 + math.floor(tonumber(t[2]) / 1000)
local rate = tonumber(ARGV[1])
local burst = tonumber(ARGV[2])
local tokens = {}
local at = {}
for i, key in ipairs(KEYS) do
  local state = redis.call('HMGET', key, 'tokens', 'at')
  tokens[i] = tonumber(state[1]) or burst
  at[i] = tonumber(state[2]) or now
  if now > at[i] then
    tokens[i] = math.min(burst, tokens[i] + (now - at[i]) * rate)
    at[i] = now
  end
end
local answers = {}
local a = 3
while a <= #ARGV do
  local count = tonumber(ARGV[a])
  local wait = 0
  for k = 1, count do
    local level = tokens[tonumber(ARGV[a + k])]
    if level < 1 and (1 - level) / rate > wait then wait = (1 - level) / rate end
  end
  local admitted = 0
  if wait <= 0 then
    admitted = 1
    for k = 1, count do
      local i = tonumber(ARGV[a + k])
      tokens[i] = tokens[i] - 1
    end
  end
  answers[#answers + 1] = admitted
  answers[#answers + 1] = math.ceil(wait)
  a = a + count + 1
end
for i, key in ipairs(KEYS) do
  redis.call('HSET', key, 'tokens', tostring(tokens[i]), 'at', tostring(at[i]))
  redis.call('PEXPIRE', key, math.ceil((burst - tokens[i]) / rate) + 1000)
end
return answers
)lua";

// KEYS: the pause key. ARGV: the pause in ms. A shorter pause never shortens a longer one.
constexpr std::string_view pause_script = R"lua(
local t = redis.call('TIME')
local now = tonumber(t[1]) * 1000 + math.floor(tonumber(t[2]) / 1000)
local length = tonumber(ARGV[1])
local current = tonumber(redis.call('GET', KEYS[1]) or '0')
if now + length > current then
  redis.call('SET', KEYS[1], tostring(now + length), 'PX', length)
end
return 1
)lua";

// Only the holder's token releases a lock: a holder that outlived its lock must not free the
// next holder's.
constexpr std::string_view release_script = R"lua(
if redis.call('GET', KEYS[1]) == ARGV[1] then return redis.call('DEL', KEYS[1]) end
return 0
)lua";

// A record no larger than ARGV[1] bytes, or its absence. Anything else at the key (a longer
// string, another type) is deleted here, without sending it: reading tens of megabytes would
// outlast the time-out and cost this instance its connection on every look-up.
// KEYS: the record. Returns the record, nil, or what was deleted: 1 too long, 2 not a string.
constexpr std::string_view bounded_get_script = R"lua(
local kind = redis.call('TYPE', KEYS[1]).ok
if kind == 'none' then return false end
if kind ~= 'string' then
  redis.call('DEL', KEYS[1])
  return 2
end
if redis.call('STRLEN', KEYS[1]) > tonumber(ARGV[1]) then
  redis.call('DEL', KEYS[1])
  return 1
end
return redis.call('GET', KEYS[1])
)lua";

// The shared result of a name's flight, bounded as above, and whether its lock is held.
// KEYS: the result, the lock. ARGV: the most bytes of a result. Returns {result or nil, 0|1}.
constexpr std::string_view flight_state_script = R"lua(
local result = false
local kind = redis.call('TYPE', KEYS[1]).ok
if kind ~= 'none' then
  if kind ~= 'string' or redis.call('STRLEN', KEYS[1]) > tonumber(ARGV[1]) then
    redis.call('DEL', KEYS[1])
  else
    result = redis.call('GET', KEYS[1])
  end
end
return {result, redis.call('EXISTS', KEYS[2])}
)lua";

// Deletes a record found unusable, unless another instance has replaced it meanwhile.
constexpr std::string_view delete_if_same_script = R"lua(
if redis.call('GET', KEYS[1]) == ARGV[1] then return redis.call('DEL', KEYS[1]) end
return 0
)lua";

// Shared results are only for the instances waiting right now.
constexpr std::chrono::milliseconds result_life{5'000};

std::string decimal(double value) {
    std::array<char, 48> text{};
    // The buffer holds any double in this format, so the text is never cut short.
    static_cast<void>(std::snprintf(text.data(), text.size(), "%.9f", value));
    return text.data();
}

std::string whole_millis(Duration length) {
    return std::to_string(std::chrono::ceil<std::chrono::milliseconds>(length).count());
}

// At least 1 ms: Redis refuses a time-out of 0.
std::string millis(Duration length) {
    return whole_millis(std::max<Duration>(length, std::chrono::milliseconds(1)));
}

// The SHA-1 Redis knows a script by, worked out once per script and thread.
const std::string& script_sha1(const std::string& script) {
    thread_local std::unordered_map<std::string, std::string> known;
    auto& sha = known[script];
    if (sha.empty()) {
        std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
        unsigned int length = 0;
        if (EVP_Digest(script.data(), script.size(), digest.data(), &length, EVP_sha1(), nullptr) !=
            1) {
            throw std::runtime_error("SHA-1 is not available");
        }
        static constexpr std::string_view hex_digits = "0123456789abcdef";
        for (unsigned int i = 0; i < length; ++i) {
            sha.push_back(hex_digits[digest.at(i) >> 4]);
            sha.push_back(hex_digits[digest.at(i) & 0x0F]);
        }
    }
    return sha;
}

bool is_ok(const std::optional<RedisReply>& reply) {
    return reply && reply->type != RedisReply::Type::error;
}

}  // namespace

asio::awaitable<Admission> LocalPaceGate::admit(TimePoint now, Duration max_wait) {
    co_return gate_.admit(now, max_wait);
}

RedisShared::RedisShared(const asio::any_io_executor& executor, RedisClient::Options options,
                         Metrics& metrics)
    : executor_(executor), client_(executor, std::move(options)), metrics_(metrics) {}

asio::awaitable<std::optional<RedisReply>> RedisShared::ask(std::vector<std::string> arguments) {
    // A script goes by its SHA-1: sending and hashing its text for every request cost Redis
    // more than running it. A Redis that lacks it (restarted, flushed) is sent the text, and
    // keeps it.
    std::string script;
    if (arguments.size() > 1 && arguments[0] == "EVAL") {
        script = std::move(arguments[1]);
        arguments[0] = "EVALSHA";
        arguments[1] = script_sha1(script);
    }
    auto reply = co_await client_.command(arguments);
    if (!script.empty() && reply && reply->type == RedisReply::Type::error &&
        reply->text.starts_with("NOSCRIPT")) {
        arguments[0] = "EVAL";
        arguments[1] = std::move(script);
        reply = co_await client_.command(std::move(arguments));
    }
    if (!is_ok(reply)) {
        metrics_.redis_error();
        co_return std::nullopt;
    }
    co_return reply;
}

asio::awaitable<bool> RedisShared::ping() {
    std::vector<std::string> command{"PING"};
    const auto reply = co_await ask(std::move(command));
    co_return reply.has_value();
}

asio::awaitable<std::optional<RedisReply>> RedisShared::bounded_get(std::string key,
                                                                    std::size_t most_bytes) {
    std::vector<std::string> command{"EVAL", std::string(bounded_get_script), "1", std::move(key),
                                     std::to_string(most_bytes)};
    auto reply = co_await ask(std::move(command));
    if (reply && reply->type == RedisReply::Type::integer) {
        metrics_.redis_discarded(
            fault_word(reply->integer == 1 ? RecordFault::size : RecordFault::format));
        reply->type = RedisReply::Type::nil;
    }
    co_return reply;
}

asio::awaitable<void> RedisShared::discard(std::string key, std::string record, RecordFault fault) {
    metrics_.redis_discarded(fault_word(fault));
    std::vector<std::string> command{"EVAL", std::string(delete_if_same_script), "1",
                                     std::move(key), std::move(record)};
    co_await ask(std::move(command));
}

asio::awaitable<std::optional<std::optional<CachedAnswer>>> RedisShared::find_answer(
    std::string_view cache_key, const RecordChecks& checks) {
    auto key = shared_keys::answer(cache_key);
    auto reply = co_await bounded_get(key, checks.most_bytes);
    if (!reply) {
        co_return std::nullopt;
    }
    if (reply->type != RedisReply::Type::string) {
        co_return std::optional<CachedAnswer>{};
    }
    auto read = read_answer(reply->text, Clock::now(), wall_ms(), checks);
    if (auto* answer = std::get_if<CachedAnswer>(&read)) {
        co_return std::optional<CachedAnswer>(std::move(*answer));
    }
    // A miss: the provider's answer replaces it.
    co_await discard(std::move(key), std::move(reply->text), std::get<RecordFault>(read));
    co_return std::optional<CachedAnswer>{};
}

asio::awaitable<bool> RedisShared::store_answer(std::string_view cache_key,
                                                const CachedAnswer& answer,
                                                std::chrono::milliseconds keep_for) {
    const auto stored_ms = wall_ms() - std::chrono::duration_cast<std::chrono::milliseconds>(
                                           Clock::now() - answer.stored_at)
                                           .count();
    std::vector<std::string> command{"SET", shared_keys::answer(cache_key),
                                     encode_answer(answer.status, stored_ms, answer.body), "PX",
                                     std::to_string(keep_for.count())};
    const auto reply = co_await ask(std::move(command));
    co_return reply.has_value();
}

asio::awaitable<std::optional<bool>> RedisShared::take_lock(std::string_view cache_key,
                                                            std::string_view token,
                                                            std::chrono::milliseconds hold_for) {
    std::vector<std::string> command{
        "SET", shared_keys::lock(cache_key),    std::string(token), "NX",
        "PX",  std::to_string(hold_for.count())};
    const auto reply = co_await ask(std::move(command));
    if (!reply) {
        co_return std::nullopt;
    }
    co_return reply->type == RedisReply::Type::status;
}

asio::awaitable<void> RedisShared::release_lock(std::string_view cache_key,
                                                std::string_view token) {
    std::vector<std::string> command{"EVAL", std::string(release_script), "1",
                                     shared_keys::lock(cache_key), std::string(token)};
    co_await ask(std::move(command));
}

asio::awaitable<bool> RedisShared::publish_result(std::string_view cache_key,
                                                  const ProviderResult& result) {
    std::vector<std::string> command{"SET", shared_keys::result(cache_key),
                                     encode_result(result, wall_ms()), "PX",
                                     std::to_string(result_life.count())};
    const auto reply = co_await ask(std::move(command));
    co_return reply.has_value();
}

asio::awaitable<std::optional<RedisShared::FlightState>> RedisShared::flight_state(
    std::string_view cache_key) {
    std::vector<std::string> command{"EVAL",
                                     std::string(flight_state_script),
                                     "2",
                                     shared_keys::result(cache_key),
                                     shared_keys::lock(cache_key),
                                     std::to_string(most_shared_record_bytes)};
    const auto reply = co_await ask(std::move(command));
    if (!reply || reply->type != RedisReply::Type::array || reply->elements.size() != 2) {
        co_return std::nullopt;
    }
    FlightState state;
    if (reply->elements[0].type == RedisReply::Type::string) {
        state.result = decode_result(reply->elements[0].text);
    }
    state.locked = reply->elements[1].integer == 1;
    co_return state;
}

asio::awaitable<std::optional<std::pair<bool, long long>>> RedisShared::take_token(
    TokenRequest request) {
    std::vector<std::string> command{"EVAL",
                                     std::string(take_token_script),
                                     "3",
                                     std::move(request.bucket),
                                     std::move(request.pause_key),
                                     std::move(request.mark_key),
                                     decimal(request.rate_per_second / 1000.0),
                                     decimal(request.burst),
                                     whole_millis(request.max_wait),
                                     whole_millis(request.floor),
                                     whole_millis(request.lost_floor)};
    const auto reply = co_await ask(std::move(command));
    if (!reply || reply->type != RedisReply::Type::array || reply->elements.size() != 2) {
        co_return std::nullopt;
    }
    co_return std::pair{reply->elements[0].integer == 1, reply->elements[1].integer};
}

asio::awaitable<std::optional<Admission>> RedisShared::pace(std::string_view provider,
                                                            const PaceRequest& request) {
    // Named, not a temporary in the co_await: GCC 12 destroys such a temporary twice.
    TokenRequest token{
        .bucket = shared_keys::provider_bucket(provider),
        .pause_key = shared_keys::provider_pause(provider),
        .mark_key = shared_keys::provider_mark(provider),
        .rate_per_second = 1.0 / std::chrono::duration<double>(request.pace.interval).count(),
        .burst = 1.0,
        .max_wait = request.max_wait,
        .floor = request.floor,
        .lost_floor = request.lost_floor};
    const auto taken = co_await take_token(std::move(token));
    if (!taken) {
        co_return std::nullopt;
    }
    const auto wait = std::chrono::milliseconds(taken->second);
    if (!taken->first) {
        co_return Admission{.admitted = false, .wait = {}, .retry_after = wait};
    }
    co_return Admission{.admitted = true, .wait = wait, .retry_after = {}};
}

asio::awaitable<bool> RedisShared::mark_pacing(std::string_view provider) {
    std::vector<std::string> command{"SET", shared_keys::provider_mark(provider), "1", "NX"};
    const auto reply = co_await ask(std::move(command));
    co_return reply.has_value();
}

asio::awaitable<bool> RedisShared::pause(std::string_view provider, Duration length) {
    std::vector<std::string> command{"EVAL", std::string(pause_script), "1",
                                     shared_keys::provider_pause(provider), millis(length)};
    const auto reply = co_await ask(std::move(command));
    co_return reply.has_value();
}

asio::awaitable<std::optional<std::vector<ClientDecision>>> RedisShared::admit_clients(
    std::vector<std::string> addresses, double rate_per_second, double burst) {
    std::vector<std::string> command{"EVAL", std::string(client_budget_script), ""};
    std::vector<std::string> requests{decimal(rate_per_second / 1000.0), decimal(burst)};
    std::unordered_map<std::string, std::size_t> places;  // of the buckets among the keys
    const auto place_of = [&](std::string bucket) {
        const auto [found, added] = places.try_emplace(bucket, places.size() + 1);
        if (added) {
            command.push_back(std::move(bucket));
        }
        return std::to_string(found->second);
    };
    for (const auto& address : addresses) {
        const auto counted_as = address_key(address);
        // Releases before this one counted an IPv6 client by its whole address. Taking from
        // that bucket too keeps their budgets and ours one while instances are upgraded one by
        // one; once all count the /64, the address's own bucket, which only ever holds more,
        // never decides.
        const bool also_own = counted_as != address;
        requests.emplace_back(also_own ? "2" : "1");
        requests.push_back(place_of(shared_keys::client_bucket(counted_as)));
        if (also_own) {
            requests.push_back(place_of(shared_keys::client_bucket(address)));
        }
    }
    command[2] = std::to_string(places.size());
    std::move(requests.begin(), requests.end(), std::back_inserter(command));
    const auto reply = co_await ask(std::move(command));
    if (!reply || reply->type != RedisReply::Type::array ||
        reply->elements.size() != 2 * addresses.size()) {
        co_return std::nullopt;
    }
    std::vector<ClientDecision> decisions;
    decisions.reserve(addresses.size());
    for (std::size_t i = 0; i < addresses.size(); ++i) {
        decisions.push_back(
            {.allowed = reply->elements[2 * i].integer == 1,
             .retry_after = std::chrono::milliseconds(reply->elements[2 * i + 1].integer)});
    }
    co_return decisions;
}

RedisPaceGate::RedisPaceGate(RedisShared& shared, OutboundGate& local, Metrics& metrics,
                             Options options)
    : shared_(shared),
      local_(local),
      metrics_(metrics),
      options_(std::move(options)),
      pace_(even_pace(options_.rate_per_second)) {}

Duration RedisPaceGate::floor_for_shared(TimePoint now) const {
    // This instance's own slots and pause from its time alone, which the others never saw.
    const TimePoint clear = std::max(local_last_slot_ + rate_window, paused_until_);
    return clear > now ? clear - now : Duration::zero();
}

asio::awaitable<Admission> RedisPaceGate::admit(TimePoint now, Duration max_wait) {
    // A first call may come before the mark at start went through.
    if (!marked_ && !ever_alone_) {
        marked_ = co_await shared_.mark_pacing(options_.provider);
    }
    const RedisShared::PaceRequest request{.pace = pace_,
                                           .max_wait = max_wait,
                                           .floor = floor_for_shared(now),
                                           .lost_floor = options_.lost_state_floor};
    if (auto admission = co_await shared_.pace(options_.provider, request)) {
        alone_ = false;
        co_return *admission;
    }
    metrics_.redis_fallback("pace");
    if (!alone_) {
        alone_ = true;
        ever_alone_ = true;
        // Slots the shared pace handed out before it went away, to any instance, lie at most
        // the longest wait ahead; one more second keeps them out of this instance's seconds.
        local_.pause_until(now + options_.longest_wait + rate_window);
    }
    const auto admission = local_.admit(now, max_wait);
    if (admission.admitted) {
        local_last_slot_ = std::max(local_last_slot_, now + admission.wait);
    }
    co_return admission;
}

asio::awaitable<void> RedisPaceGate::mark_when_reachable() {
    asio::steady_timer retry(shared_.executor());
    constexpr int tries = 50;
    // Stops when the service does: its retries would keep the loop running.
    for (int i = 0; i < tries && !marked_ && !ever_alone_ && !shared_.closed(); ++i) {
        marked_ = co_await shared_.mark_pacing(options_.provider);
        if (marked_) {
            co_return;
        }
        retry.expires_after(std::chrono::milliseconds(100));
        boost::system::error_code ignored;
        co_await retry.async_wait(asio::redirect_error(asio::use_awaitable, ignored));
    }
}

void RedisPaceGate::pause_until(TimePoint until) {
    local_.pause_until(until);
    paused_until_ = std::max(paused_until_, until);
    const auto length = until - Clock::now();
    if (length <= Duration::zero()) {
        return;
    }
    // The provider call that met the 429 does not wait for the pause to be shared.
    asio::co_spawn(
        shared_.executor(),
        [this, length]() -> asio::awaitable<void> {
            if (!co_await shared_.pause(options_.provider, length)) metrics_.redis_fallback("pace");
        },
        asio::detached);
}

}  // namespace velkor::backend
