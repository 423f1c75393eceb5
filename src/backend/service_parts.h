#pragma once

#include <boost/asio/io_context.hpp>
#include <cstddef>
#include <memory>
#include <optional>

#include "backend/answer_store.h"
#include "backend/flights.h"
#include "backend/https_client.h"
#include "backend/limits.h"
#include "backend/metrics.h"
#include "backend/provider.h"
#include "backend/settings.h"
#include "backend/shared_state.h"
#include "backend/stores.h"

namespace velkor::backend {

// The way out to the provider: the HTTPS client and the pace of its calls, shared through
// Redis when there is one.
struct ProviderLink {
    ProviderLink(const boost::asio::any_io_executor& executor, const HttpsClientOptions& options,
                 Pace own_pace)
        : http(executor, options), own_gate(own_pace) {}

    HttpsClient http;
    InProcessOutboundGate own_gate;
    std::unique_ptr<PaceGate> pace;
    RedisPaceGate* shared_pace = nullptr;  // within `pace`, when Redis is set
};

// Everything a service is made of. The members come in the order they use one another, so
// each is destroyed before what it uses.
struct ServiceParts {
    std::unique_ptr<Metrics> metrics = std::make_unique<Metrics>();
    std::unique_ptr<RedisShared> shared;  // nullptr: this instance runs alone
    std::unique_ptr<ProviderLink> link;   // nullptr for a provider that needs none
    std::unique_ptr<Provider> provider;
    std::unique_ptr<AnswerCache> answers;
    std::unique_ptr<ClientLimiter> clients;
    std::unique_ptr<CrossInstanceFlight> across;
    std::size_t concurrent_fetches = 1;
    Now now = [] { return Clock::now(); };
};

// The parts the settings and credentials call for: the provider they choose, and Redis for
// the state the instances share when it is set.
ServiceParts make_service_parts(boost::asio::io_context& io, const Settings& settings,
                                const Credentials& credentials);

// An instance on its own around a provider made elsewhere (tests, benchmarks): in-process
// cache and limits, answers dated by `now`.
ServiceParts local_service_parts(const Settings& settings, std::unique_ptr<Provider> provider,
                                 Now now, std::size_t concurrent_fetches);

}  // namespace velkor::backend
