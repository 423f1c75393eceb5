/*
 * Fetches a player's stats from the provider through libcurl, or tests a key there, and shapes
 * each reply into what the page receives. fetch folds a query into a case-insensitive cache key.
 * It then answers from a fresh cache entry, or joins the call already under way for that key, so
 * only the first caller reaches State::call. call takes a paced turn, builds the request, and
 * launches it at once or through the scheduler. The transfer's completion maps the curl result to
 * a ProviderResult, and finish caches it and answers every waiting caller. State's maps and times
 * are guarded by its one mutex.
 */
#include "core/own_source.h"

#include <curl/curl.h>

#include <algorithm>
#include <array>
#include <map>
#include <mutex>
#include <new>
#include <utility>
#include <vector>

#include "core/http_loop.h"
#include "core/http_status.h"
#include "core/json_codec.h"
#include "core/system_network.h"
#include "core/task_thread.h"
#include "provider/fortnite_api.h"
#include "provider/provider_result.h"

namespace velkor::stats {

using Clock = std::chrono::steady_clock;
using provider::ProviderResult;
using provider::ProviderStatus;
namespace fortnite_api = provider::fortnite_api;

namespace {

// Any name will do for a key test: a player who does not exist is an answer too, and only a
// key the provider refuses is refused.
constexpr std::string_view key_test_name = "Velkor";

constexpr std::string_view key_accepted_message = "Clé acceptée par fortnite-api.com.";
constexpr std::string_view key_test_refused_message =
    "fortnite-api.com refuse cette clé. Vérifiez-la sur le tableau de bord du fournisseur.";
constexpr std::string_view key_test_unreachable_message =
    "Impossible de joindre fortnite-api.com. Vérifiez votre connexion puis réessayez.";

// Rounds a wait up to whole seconds, never below one: 1500 ms gives 2, and a zero or negative wait
// gives 1.
long whole_seconds(Clock::duration wait) {
    return std::max<long>(1,
                          static_cast<long>(std::chrono::ceil<std::chrono::seconds>(wait).count()));
}

// A turn refused locally carries the same rate-limited status as the provider's own limit, so
// callers see one kind of wait whichever side set it.
ProviderResult rate_limited_for(Clock::duration wait) {
    return ProviderResult{.status = ProviderStatus::rate_limited,
                          .body = {},
                          .retry_after = std::chrono::seconds(whole_seconds(wait))};
}

ProviderResult failed(ProviderStatus status) {
    return ProviderResult{.status = status, .body = {}, .retry_after = {}};
}

// The page's view of a provider outcome: the answer as fetch_stats passes a service's on, or
// the text fetch_stats would give for the service's reply, the key's own text aside.
Outcome outcome_for(const ProviderResult& result) {
    // The provider out of reach is the source out of reach, whichever it is.
    if (result.status == ProviderStatus::unreachable || result.status == ProviderStatus::timeout) {
        return Outcome::rejected(std::string(backend_unreachable_message));
    }
    // The result is turned into a status and a body text, and the body is decoded like any service
    // body. A body that does not decode gives the decode message, whatever the status.
    const auto reply = provider::reply_for_failure(result);
    const auto body = json::decode(reply.body);
    if (!body) {
        return Outcome::rejected(std::string(body_decode_error_message));
    }
    // Only 200 resolves, and its body is re-encoded compactly instead of passed on as received.
    if (reply.status == 200) {
        return Outcome::resolved(json::encode(*body));
    }
    return Outcome::rejected(own_source_failure_text(
        reply.status, *body, static_cast<long>(result.retry_after.count())));
}

// Only a refused key fails the test. Any answer about the player, even not found, private or a bad
// request, shows the provider took the key. A status not listed, such as a timeout, reads as
// unreachable.
KeyTest key_test_for(const ProviderResult& result) {
    switch (result.status) {
        case ProviderStatus::ok:
        case ProviderStatus::not_found:
        case ProviderStatus::private_profile:
        case ProviderStatus::bad_request:
            return {KeyTest::Outcome::accepted, std::string(key_accepted_message), std::nullopt};
        case ProviderStatus::credentials_refused:
        case ProviderStatus::forbidden:
        case ProviderStatus::no_credentials:
            return {KeyTest::Outcome::refused, std::string(key_test_refused_message), std::nullopt};
        case ProviderStatus::rate_limited: {
            // A zero wait still reads as one second: 0 gives "1 seconde." and 30 gives "30
            // secondes.".
            const long wait = std::max<long>(1, static_cast<long>(result.retry_after.count()));
            return {KeyTest::Outcome::rate_limited,
                    "Limite de requêtes de fortnite-api.com atteinte. Réessayez dans " +
                        std::to_string(wait) + (wait == 1 ? " seconde." : " secondes."),
                    wait};
        }
        default:
            break;
    }
    return {KeyTest::Outcome::unreachable, std::string(key_test_unreachable_message), std::nullopt};
}

// A value outside the enum falls out of the switch and also gets "epic".
std::string_view account_type(Platform platform) {
    switch (platform) {
        case Platform::psn:
            return "psn";
        case Platform::xbl:
            return "xbl";
        case Platform::epic:
            break;
    }
    return "epic";
}

// The cache's name for what a query asks: Epic names are case-insensitive, ids too.
std::string cache_key(const StatsQuery& query) {
    // Only ASCII A to Z are lowered, and every other byte stays as it is. An id query is keyed by
    // the id alone, whatever its platform or name: {psn, "Ninja"} gives "psn:ninja", and id "ABC"
    // gives "id:abc".
    const auto lowered = [](std::string text) {
        std::ranges::transform(text, text.begin(), [](char c) {
            return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
        });
        return text;
    };
    if (query.account_id) {
        return "id:" + lowered(*query.account_id);
    }
    return std::string(account_type(query.platform)) + ":" + lowered(query.username);
}

// What arrives of one answer: its status line's code, the two headers that time a rate limit,
// and a body up to the bound.
struct Exchange {
    // Set before the transfer starts; with zero, any non-empty body is too large.
    std::size_t max_body_bytes = 0;
    std::string body;
    bool too_large = false;
    std::string retry_after;
    std::string ratelimit_reset;

    static std::size_t on_body(char* data, std::size_t size, std::size_t count, void* self) {
        auto& exchange = *static_cast<Exchange*>(self);
        const std::size_t length = size * count;
        // The room left cannot underflow, even when the body already fills the bound. With a bound
        // of 10, 8 bytes held and a 3-byte chunk, the room is 2 and the chunk is refused.
        // Returning less than the chunk's length makes libcurl abort the transfer.
        if (length >
            exchange.max_body_bytes - std::min(exchange.body.size(), exchange.max_body_bytes)) {
            exchange.too_large = true;
            return 0;
        }
        try {
            exchange.body.append(data, length);
        } catch (const std::bad_alloc&) {
            return 0;
        }
        return length;
    }

    static std::size_t on_header(char* data, std::size_t size, std::size_t count, void* self) {
        auto& exchange = *static_cast<Exchange*>(self);
        // libcurl passes one header line at a time, line ending included. The name is lowered so
        // the match ignores case, and the value loses its surrounding blanks and the ending. A
        // line without a colon is skipped, and a repeated header keeps its last value.
        const std::string_view line(data, size * count);
        const auto colon = line.find(':');
        if (colon != std::string_view::npos) {
            auto name = std::string(line.substr(0, colon));
            std::ranges::transform(name, name.begin(), [](char c) {
                return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
            });
            auto value = line.substr(colon + 1);
            while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) {
                value.remove_prefix(1);
            }
            while (!value.empty() && (value.back() == '\r' || value.back() == '\n' ||
                                      value.back() == ' ' || value.back() == '\t')) {
                value.remove_suffix(1);
            }
            if (name == "retry-after") {
                exchange.retry_after = value;
            } else if (name == "x-ratelimit-reset") {
                exchange.ratelimit_reset = value;
            }
        }
        return size * count;
    }
};

// The header list of one call; it holds the key, so it is wiped before it is freed.
struct HeaderList {
    curl_slist* list = nullptr;
    std::vector<std::string> lines;
    HeaderList() = default;
    // Copies are deleted because the destructor frees the list, and two copies would free it
    // twice.
    HeaderList(const HeaderList&) = delete;
    HeaderList& operator=(const HeaderList&) = delete;
    ~HeaderList() {
        curl_slist_free_all(list);
        for (auto& line : lines) {
            std::fill(line.begin(), line.end(), '\0');
        }
    }
};

// One request's data, shared by the scheduler task and the transfer's completion. The handle is
// given pointers into its header list and exchange, so the Call must outlive the transfer; the
// completion's copy of the shared pointer keeps it alive.
struct Call {
    std::string url;
    HeaderList headers;
    Exchange exchange;
    std::function<void(ProviderResult)> done;
};

bool configure(CURL* handle, Call& call, const OwnSourceOptions& options) {
    // Every option's result is kept and checked at the end, so one this libcurl refuses makes
    // launch report the call as unreachable instead of running without it. NOSIGNAL keeps libcurl
    // from using signals for its timeouts.
    std::vector<CURLcode> results = {
        curl_easy_setopt(handle, CURLOPT_URL, call.url.c_str()),
        // Only the provider over TLS, and no redirect: the key goes to it and nowhere else.
        curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "https"),
        curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 0L),
        curl_easy_setopt(handle, CURLOPT_HTTPHEADER, call.headers.list),
        curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT_MS,
                         static_cast<long>(options.limits.connect_timeout.count())),
        curl_easy_setopt(handle, CURLOPT_TIMEOUT_MS,
                         static_cast<long>(options.limits.total_timeout.count())),
        curl_easy_setopt(handle, CURLOPT_LOW_SPEED_LIMIT,
                         options.limits.low_speed_bytes_per_second),
        curl_easy_setopt(handle, CURLOPT_LOW_SPEED_TIME,
                         static_cast<long>(options.limits.low_speed_time.count())),
        curl_easy_setopt(handle, CURLOPT_MAXFILESIZE_LARGE,
                         static_cast<curl_off_t>(options.limits.max_body_bytes)),
        curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L),
        curl_easy_setopt(handle, CURLOPT_HEADERFUNCTION, &Exchange::on_header),
        curl_easy_setopt(handle, CURLOPT_HEADERDATA, &call.exchange),
        curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, &Exchange::on_body),
        curl_easy_setopt(handle, CURLOPT_WRITEDATA, &call.exchange),
    };
    // With a CA file, CAPATH is cleared so that only that file's certificates verify the provider.
    if (options.ca_file) {
        results.push_back(curl_easy_setopt(handle, CURLOPT_CAINFO, options.ca_file->c_str()));
        results.push_back(
            curl_easy_setopt(handle, CURLOPT_CAPATH, static_cast<const char*>(nullptr)));
    }
    return std::ranges::all_of(results, [](CURLcode result) { return result == CURLE_OK; });
}

ProviderResult result_of(CURL* handle, CURLcode code, const Exchange& exchange) {
    // Size is checked first, because an abort in on_body also ends in a curl error that would
    // otherwise read as unreachable. Only a completed transfer is interpreted, and it uses the
    // wall clock, not the steady clock used for pacing.
    if (exchange.too_large || code == CURLE_FILESIZE_EXCEEDED) {
        return failed(ProviderStatus::unreadable);
    }
    if (code == CURLE_OPERATION_TIMEDOUT) {
        return failed(ProviderStatus::timeout);
    }
    if (code != CURLE_OK) {
        return failed(ProviderStatus::unreachable);
    }
    long status = 0;
    curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status);
    return fortnite_api::interpret({.status = static_cast<int>(status),
                                    .body = exchange.body,
                                    .retry_after = exchange.retry_after,
                                    .ratelimit_reset = exchange.ratelimit_reset},
                                   std::chrono::system_clock::now());
}

}  // namespace

// Held by shared pointer, so queued and in-flight calls keep it alive through their captured
// copies.
struct OwnSource::State : std::enable_shared_from_this<State> {
    struct Cached {
        Clock::time_point until;
        Outcome outcome;
    };

    explicit State(OwnSourceOptions chosen) : options(std::move(chosen)) {
        if (!options.now) {
            options.now = [] { return Clock::now(); };
        }
        while (options.base_url.ends_with('/')) {
            options.base_url.pop_back();
        }
    }

    OwnSourceOptions options;
    std::mutex mutex;
    std::map<std::string, Cached> cache;
    // Callers waiting on the call under way for each key; an entry exists only while that call
    // runs.
    std::map<std::string, std::vector<StatsDone>> flights;
    // The earliest start of the next call, moved on by the spacing at each turn taken. No turn is
    // given before paused_until, which a rate-limited answer sets.
    Clock::time_point next_slot{};
    Clock::time_point paused_until{};
    TaskThread scheduler;

    // Takes the next turn at the provider's pace, or says how long the caller would have to
    // wait when that is too long or the provider asked for a pause. Called with the lock held.
    std::optional<Clock::duration> take_turn(Clock::time_point now, Clock::time_point& start) {
        // A pause outranks pacing. Take spacing 1 s, max_wait 3 s and now 0. A next_slot of 2 s
        // gives a start at 2 s and moves next_slot to 3 s. A next_slot of 5 s means a 5 s wait,
        // which is returned without taking the slot, so a refused caller costs later ones nothing.
        if (paused_until > now) {
            return paused_until - now;
        }
        start = std::max(now, next_slot);
        if (start - now > options.max_wait) {
            return start - now;
        }
        next_slot = start + options.spacing;
        return std::nullopt;
    }

    // Makes one call at its turn; `done` gets what it came to.
    void call(const fortnite_api::Player& player, const std::string& key,
              std::function<void(ProviderResult)> done) {
        const auto now = options.now();
        Clock::time_point start{};
        std::optional<Clock::duration> refused;
        {
            const std::lock_guard lock(mutex);
            refused = take_turn(now, start);
        }
        // A refused turn answers at once, and no request is built.
        if (refused) {
            done(rate_limited_for(*refused));
            return;
        }
        auto request = fortnite_api::stats_request(options.base_url, player, key);
        auto prepared = std::make_shared<Call>();
        prepared->url = std::move(request.url);
        prepared->exchange.max_body_bytes = options.limits.max_body_bytes;
        for (auto& [name, value] : request.headers) {
            std::string line = name;
            line.append(": ").append(value);
            prepared->headers.lines.push_back(std::move(line));
            // Each header value, key included, is zeroed in the request once it has been copied
            // into its line.
            std::fill(value.begin(), value.end(), '\0');
            prepared->headers.list =
                curl_slist_append(prepared->headers.list, prepared->headers.lines.back().c_str());
        }
        prepared->done = std::move(done);
        // A turn due now starts at once. A later one is posted after the same delay on the real
        // clock, holding State and the call.
        if (start <= now) {
            launch(prepared);
        } else {
            // The scheduler's clock is the real one; a test clock never gets this far.
            scheduler.post_at(Clock::now() + (start - now),
                              [self = shared_from_this(), prepared] { self->launch(prepared); });
        }
    }

    void launch(const std::shared_ptr<Call>& prepared) {
        http::EasyHandle handle(http::curl_ready() ? curl_easy_init() : nullptr);
        // A missing handle (libcurl not ready, or init failed), an empty header list or a refused
        // option all end as unreachable through done.
        if (!handle || prepared->headers.list == nullptr ||
            !configure(handle.get(), *prepared, options)) {
            prepared->done(failed(ProviderStatus::unreachable));
            return;
        }
        // The user's proxy and the system's revocation rules, as for every request of the host.
        http::apply_system_network_settings(handle.get(), prepared->url);
        auto self = shared_from_this();
        const auto finished = [self, prepared](CURL* easy, CURLcode code) {
            auto result = result_of(easy, code, prepared->exchange);
            // A rate-limited answer pauses every call until now plus its wait. The later of the
            // old and new pause is kept, so a shorter wait never cuts a pause short.
            if (result.status == ProviderStatus::rate_limited) {
                const std::lock_guard lock(self->mutex);
                self->paused_until =
                    std::max(self->paused_until, self->options.now() + result.retry_after);
            }
            prepared->done(std::move(result));
        };
        if (!http::TransferLoop::shared().start(std::move(handle), finished)) {
            prepared->done(failed(ProviderStatus::unreachable));
        }
    }

    void finish(const std::string& key, const ProviderResult& result) {
        // The outcome is built outside the lock. Only an answer, a missing player or a private
        // profile is cached, each for its own lifetime; any other failure is not, so the next
        // fetch tries again. Waiters are taken out and the flight is erased under the lock, then
        // answered after it, so a done may call fetch without taking the lock twice.
        Outcome outcome = outcome_for(result);
        std::vector<StatsDone> waiting;
        {
            const std::lock_guard lock(mutex);
            const auto now = options.now();
            if (result.status == ProviderStatus::ok) {
                cache.insert_or_assign(key, Cached{now + options.answer_lifetime, outcome});
            } else if (result.status == ProviderStatus::not_found ||
                       result.status == ProviderStatus::private_profile) {
                cache.insert_or_assign(key, Cached{now + options.not_found_lifetime, outcome});
            }
            waiting = std::move(flights[key]);
            flights.erase(key);
        }
        for (auto& done : waiting) {
            done(outcome);
        }
    }

    // The cached outcome, or nothing when a call must be made (then this caller makes it), or
    // an empty optional with `joined` set when one is already under way for the same player.
    std::optional<Outcome> cached_or_join(const std::string& key, StatsDone& done, bool& joined) {
        const std::lock_guard lock(mutex);
        const auto now = options.now();
        // An expired entry is removed on the way. The first caller for a key creates the flight
        // and makes the call, and later ones only add themselves. done is moved only when no
        // cached outcome is returned.
        if (const auto found = cache.find(key); found != cache.end()) {
            if (found->second.until > now) {
                return found->second.outcome;
            }
            cache.erase(found);
        }
        auto [flight, created] = flights.try_emplace(key);
        flight->second.push_back(std::move(done));
        joined = !created;
        return std::nullopt;
    }
};

std::string_view key_test_word(KeyTest::Outcome outcome) {
    switch (outcome) {
        case KeyTest::Outcome::accepted:
            return "accepted";
        case KeyTest::Outcome::refused:
            return "refused";
        case KeyTest::Outcome::rate_limited:
            return "rate-limited";
        case KeyTest::Outcome::unreachable:
            break;
    }
    return "unreachable";
}

OwnSource::OwnSource(OwnSourceOptions options)
    : state_(std::make_shared<State>(std::move(options))) {}

// Calls waiting for their turn hold the state: they are dropped with the source.
OwnSource::~OwnSource() { state_->scheduler.stop(); }

void OwnSource::fetch(const StatsQuery& query, const std::string& key, StatsDone done) {
    if (query.account_id && !is_account_id(*query.account_id)) {
        done(Outcome::rejected(std::string(bad_account_id_message)));
        return;
    }
    const std::string cached_as = cache_key(query);
    bool joined = false;
    // On a hit, done was never moved and answers here. When joined, the finish of the first
    // caller's call answers it.
    if (auto cached = state_->cached_or_join(cached_as, done, joined)) {
        done(std::move(*cached));
        return;
    }
    if (joined) {
        return;
    }
    const fortnite_api::Player player{.name = query.username,
                                      .account_type = std::string(account_type(query.platform)),
                                      .account_id = query.account_id.value_or("")};
    // The completion holds State and the cache key, so finish can answer this key's flight.
    state_->call(player, key, [state = state_, cached_as](const ProviderResult& result) {
        state->finish(cached_as, result);
    });
}

void OwnSource::test_key(const std::string& key, std::function<void(KeyTest)> done) {
    const fortnite_api::Player player{
        .name = std::string(key_test_name), .account_type = "epic", .account_id = {}};
    // A key test skips the cache and flights, but it takes a paced turn like any fetch. A rate
    // limit it meets pauses fetches too.
    state_->call(player, key, [done = std::move(done)](const ProviderResult& result) {
        done(key_test_for(result));
    });
}

}  // namespace velkor::stats
