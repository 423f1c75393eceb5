// fortnite-api.com's BR stats v2 over the service's own client: the request and the reading of
// its answer are the provider library's; the pace and its pauses are the service's.

#include <boost/asio/use_awaitable.hpp>

#include "backend/name_path.h"
#include "backend/provider.h"
#include "backend/provider_terms.h"

namespace velkor::backend {
namespace {

// Each fetch sends one stats request and reads its answer. `gated_call` may answer for the
// provider itself, and a rate-limited answer pauses the context's gate.
class FortniteApiProvider final : public Provider {
  public:
    FortniteApiProvider(ProviderContext context, std::string base_url, std::string key)
        : context_(context), base_url_(std::move(base_url)), key_(std::move(key)) {}

    [[nodiscard]] std::string_view name() const override { return "fortnite-api"; }

    // The player's name, platform word and account id go into the library's request, and its URL
    // and headers are moved into the service's `HttpCall`. The `deadline` bounds the gated call.
    boost::asio::awaitable<ProviderResult> fetch(StatsName player, TimePoint deadline) override {
        auto request = fortnite_api::stats_request(
            base_url_,
            {.name = player.name,
             .account_type = std::string(platform_word(player.platform)),
             .account_id = player.account_id},
            key_);
        HttpCall call;
        call.url = std::move(request.url);
        call.headers = std::move(request.headers);
        auto answer = co_await gated_call(context_, std::move(call), deadline);
        // When `gated_call` answers with a `ProviderResult` of its own, no HTTP response exists,
        // and that result is returned unchanged.
        if (auto* refused = std::get_if<ProviderResult>(&answer)) {
            co_return std::move(*refused);
        }
        const auto& response = std::get<HttpResponse>(answer);
        // `interpret` is given both rate-limit headers and the wall-clock time. The gate below is
        // paused on the service's `Clock`, by the `retry_after` that `interpret` returns.
        auto result =
            fortnite_api::interpret({.status = response.status,
                                     .body = response.body,
                                     .retry_after = response.header("retry-after"),
                                     .ratelimit_reset = response.header("x-ratelimit-reset")},
                                    std::chrono::system_clock::now());
        // Only a rate-limited outcome pauses the gate. Other outcomes are returned without
        // touching it.
        if (result.status == ProviderStatus::rate_limited) {
            context_.gate.pause_until(Clock::now() + result.retry_after);
        }
        co_return result;
    }

  private:
    ProviderContext context_;
    std::string base_url_;
    std::string key_;
};

}  // namespace

// Callers see only the `Provider` interface; the concrete class stays in the anonymous namespace.
std::unique_ptr<Provider> make_fortnite_api_provider(ProviderContext context, std::string base_url,
                                                     std::string key) {
    return std::make_unique<FortniteApiProvider>(context, std::move(base_url), std::move(key));
}

}  // namespace velkor::backend
