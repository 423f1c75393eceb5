// fortnite-api.com's BR stats v2: one call per name, key in the Authorization header.

#include <boost/asio/use_awaitable.hpp>
#include <ctime>
#include <nlohmann/json.hpp>

#include "backend/answer_builder.h"
#include "backend/name_path.h"
#include "backend/provider.h"

namespace velkor::backend {
namespace {

using nlohmann::json;

ProviderResult result(ProviderStatus status) {
    return ProviderResult{.status = status, .body = {}, .retry_after = {}};
}

// X-Ratelimit-Reset is an ISO instant; seconds from now, at least 1.
long seconds_until(const std::string& iso_instant) {
    std::tm when{};
    if (iso_instant.size() < 19 ||
        strptime(iso_instant.substr(0, 19).c_str(), "%Y-%m-%dT%H:%M:%S", &when) == nullptr) {
        return 0;
    }
    const auto reset = timegm(&when);
    const auto now = std::time(nullptr);
    return reset > now ? static_cast<long>(reset - now) : 1;
}

std::string error_text(const std::string& body) {
    const auto parsed = json::parse(body, nullptr, false);
    if (parsed.is_object() && parsed.contains("error") && parsed["error"].is_string()) {
        return parsed["error"].get<std::string>();
    }
    return {};
}

class FortniteApiProvider final : public Provider {
  public:
    FortniteApiProvider(ProviderContext context, std::string base_url, std::string key)
        : context_(context), base_url_(std::move(base_url)), key_(std::move(key)) {}

    [[nodiscard]] std::string_view name() const override { return "fortnite-api"; }

    boost::asio::awaitable<ProviderResult> fetch(StatsName player, TimePoint deadline) override {
        HttpCall call;
        if (!player.account_id.empty()) {
            call.url = base_url_ + "/v2/stats/br/v2/" + percent_encode(player.account_id) +
                       "?timeWindow=lifetime&image=none";
        } else {
            call.url = base_url_ + "/v2/stats/br/v2?name=" + percent_encode(player.name) +
                       "&accountType=" + std::string(platform_word(player.platform)) +
                       "&timeWindow=lifetime&image=none";
        }
        call.headers.emplace_back("Authorization", key_);
        auto answer = co_await gated_call(context_, std::move(call), deadline);
        if (auto* refused = std::get_if<ProviderResult>(&answer)) {
            co_return std::move(*refused);
        }
        co_return interpret(std::get<HttpResponse>(answer));
    }

  private:
    ProviderResult interpret(const HttpResponse& response) {
        switch (response.status) {
            case 200:
                return success(response.body);
            case 400:
                return result(ProviderStatus::bad_request);
            case 401:
                return result(ProviderStatus::credentials_refused);
            case 403:
                // Hidden statistics are "not public"; any other 403 is the key lacking a right.
                return result(error_text(response.body).find("not public") != std::string::npos
                                  ? ProviderStatus::private_profile
                                  : ProviderStatus::forbidden);
            case 404:
                return result(ProviderStatus::not_found);
            case 429:
                return rate_limited(response);
            default:
                break;
        }
        if (response.status == 503) {
            return result(ProviderStatus::unavailable);
        }
        if (response.status >= 500) {
            return result(ProviderStatus::upstream_error);
        }
        return result(ProviderStatus::unreadable);
    }

    ProviderResult rate_limited(const HttpResponse& response) {
        long seconds = parse_retry_after(response.header("retry-after"));
        if (seconds == 0) {
            seconds = seconds_until(response.header("x-ratelimit-reset"));
        }
        if (seconds == 0) {
            seconds = 1;
        }
        context_.gate.pause_until(Clock::now() + std::chrono::seconds(seconds));
        return ProviderResult{.status = ProviderStatus::rate_limited,
                              .body = {},
                              .retry_after = std::chrono::seconds(seconds)};
    }

    static ProviderResult success(const std::string& body) {
        const auto payload = json::parse(body, nullptr, false);
        auto answer = build_fortnite_api_answer(payload, iso_now());
        if (!answer) {
            return result(ProviderStatus::unreadable);
        }
        return ProviderResult{
            .status = ProviderStatus::ok, .body = answer->dump(), .retry_after = {}};
    }

    ProviderContext context_;
    std::string base_url_;
    std::string key_;
};

}  // namespace

std::unique_ptr<Provider> make_fortnite_api_provider(ProviderContext context, std::string base_url,
                                                     std::string key) {
    return std::make_unique<FortniteApiProvider>(context, std::move(base_url), std::move(key));
}

}  // namespace velkor::backend
