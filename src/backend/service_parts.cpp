#include "backend/service_parts.h"

#include <algorithm>
#include <cmath>

namespace velkor::backend {
namespace {

namespace asio = boost::asio;

constexpr auto redis_retry_every = std::chrono::milliseconds(500);

class NoProvider final : public Provider {
  public:
    [[nodiscard]] std::string_view name() const override { return "none"; }
    asio::awaitable<ProviderResult> fetch(StatsName /*player*/, TimePoint /*deadline*/) override {
        co_return ProviderResult{
            .status = ProviderStatus::no_credentials, .body = {}, .retry_after = {}};
    }
};

// What the chosen provider asks of the pace: its published rate, and how many calls one
// fetch makes (Epic: name, statistics, ranked progress).
struct ProviderNeeds {
    double rate = 1.0;
    double calls_per_fetch = 1.0;
};

ProviderNeeds needs_of(ChosenProvider chosen, const Settings& settings) {
    if (chosen == ChosenProvider::epic) {
        return {.rate = settings.epic_rate, .calls_per_fetch = 3.0};
    }
    return {.rate = settings.fortnite_api_rate, .calls_per_fetch = 1.0};
}

// As many fetches as the pace places within its longest wait, this instance's share of them:
// more would only be refused by the pace, fewer would leave slots unused.
std::size_t concurrent_fetches(const Settings& settings, const ProviderNeeds& needs) {
    const double slots = std::chrono::duration<double>(settings.max_provider_wait).count() /
                         std::chrono::duration<double>(even_pace(needs.rate).interval).count();
    const double share = slots / needs.calls_per_fetch / std::max(1U, settings.instances);
    return std::max<std::size_t>(1, static_cast<std::size_t>(std::floor(share)));
}

// A lock outlives the longest provider call, so only a holder that died leaves it to expire,
// and a waiter still has time left to call after that.
std::chrono::milliseconds lock_life(const Settings& settings) {
    return settings.provider_call_timeout + settings.max_provider_wait +
           std::chrono::milliseconds(500);
}

std::unique_ptr<ProviderLink> make_link(asio::io_context& io, const Settings& settings,
                                        const ProviderNeeds& needs, ChosenProvider chosen,
                                        RedisShared* shared, Metrics& metrics) {
    // The in-process gate paces alone without Redis, and for its share of the instances when
    // it stands in for Redis.
    const Pace own_pace =
        shared != nullptr ? share_of_pace(needs.rate, settings.instances) : even_pace(needs.rate);
    auto link = std::make_unique<ProviderLink>(
        io.get_executor(),
        HttpsClientOptions{.connect_timeout = settings.provider_connect_timeout,
                           .call_timeout = settings.provider_call_timeout,
                           .max_body_bytes = std::size_t{4} << 20,
                           .extra_ca_file = settings.endpoints.extra_ca_file},
        own_pace);
    if (shared == nullptr) {
        link->pace = std::make_unique<LocalPaceGate>(link->own_gate);
        return link;
    }
    auto redis_pace = std::make_unique<RedisPaceGate>(
        *shared, link->own_gate, metrics,
        RedisPaceGate::Options{
            .provider = chosen == ChosenProvider::epic ? "epic" : "fortnite-api",
            .rate_per_second = needs.rate,
            .longest_wait = settings.max_provider_wait,
            // An instance on its own notices Redis back at its next try, at most one reconnect
            // pause and one call later; its slots then reach the longest wait ahead, and one
            // more second keeps them apart from the shared ones.
            .lost_state_floor = redis_retry_every + settings.redis_timeout +
                                settings.max_provider_wait + rate_window});
    link->shared_pace = redis_pace.get();
    link->pace = std::move(redis_pace);
    return link;
}

std::unique_ptr<Provider> make_provider(ChosenProvider chosen, ProviderLink& link,
                                        const Settings& settings, const Credentials& credentials) {
    const ProviderContext context{link.http, *link.pace, settings.max_provider_wait};
    switch (chosen) {
        case ChosenProvider::epic:
            return make_epic_provider(context, settings.endpoints, *credentials.epic);
        case ChosenProvider::fortnite_api:
            return make_fortnite_api_provider(context, settings.endpoints.fortnite_api,
                                              *credentials.fortnite_api_key);
        case ChosenProvider::none:
            break;
    }
    return std::make_unique<NoProvider>();
}

}  // namespace

ServiceParts make_service_parts(asio::io_context& io, const Settings& settings,
                                const Credentials& credentials) {
    const auto chosen = choose_provider(settings, credentials);
    const auto needs = needs_of(chosen, settings);
    ServiceParts parts;
    parts.concurrent_fetches = concurrent_fetches(settings, needs);
    if (settings.redis) {
        parts.shared = std::make_unique<RedisShared>(
            io.get_executor(),
            RedisClient::Options{.endpoint = *settings.redis,
                                 .password = credentials.redis_password,
                                 .call_timeout = settings.redis_timeout,
                                 .retry_every = redis_retry_every},
            *parts.metrics);
    }
    parts.link = make_link(io, settings, needs, chosen, parts.shared.get(), *parts.metrics);
    parts.provider = make_provider(chosen, *parts.link, settings, credentials);
    auto own_answers = std::make_unique<InProcessAnswerCache>(settings.cache_bytes, settings.cache);
    auto own_clients =
        std::make_unique<InProcessClientLimiter>(settings.client_per_minute, settings.client_burst);
    if (!parts.shared) {
        parts.answers = std::move(own_answers);
        parts.clients = std::move(own_clients);
        parts.across = std::make_unique<AloneFlight>();
        return parts;
    }
    parts.answers = std::make_unique<FallbackAnswerCache>(
        std::make_unique<RedisAnswerCache>(*parts.shared, settings.cache), std::move(own_answers),
        settings.cache, *parts.metrics);
    parts.clients = std::make_unique<FallbackClientLimiter>(
        std::make_unique<RedisClientLimiter>(*parts.shared, settings.client_per_minute,
                                             settings.client_burst),
        std::move(own_clients), *parts.metrics);
    parts.across = std::make_unique<RedisFlight>(
        *parts.shared, *parts.metrics, RedisFlight::Options{.lock_life = lock_life(settings)});
    return parts;
}

ServiceParts local_service_parts(const Settings& settings, std::unique_ptr<Provider> provider,
                                 Now now, std::size_t concurrent_fetches) {
    ServiceParts parts;
    parts.provider = std::move(provider);
    parts.answers = std::make_unique<InProcessAnswerCache>(settings.cache_bytes, settings.cache);
    parts.clients =
        std::make_unique<InProcessClientLimiter>(settings.client_per_minute, settings.client_burst);
    parts.across = std::make_unique<AloneFlight>();
    parts.concurrent_fetches = concurrent_fetches;
    parts.now = std::move(now);
    return parts;
}

}  // namespace velkor::backend
