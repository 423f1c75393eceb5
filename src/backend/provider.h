#pragma once

#include <boost/asio/awaitable.hpp>
#include <memory>
#include <string>
#include <string_view>
#include <variant>

#include "backend/clock.h"
#include "backend/https_client.h"
#include "backend/limits.h"
#include "backend/name_path.h"
#include "backend/provider_terms.h"
#include "backend/settings.h"
#include "backend/shared_state.h"

namespace velkor::backend {

// A statistics provider: one account's answer by its display name on a platform, or by its
// account id. The answer's `data.account` names the account as it is called now.
class Provider {
  public:
    virtual ~Provider() = default;
    [[nodiscard]] virtual std::string_view name() const = 0;
    virtual boost::asio::awaitable<ProviderResult> fetch(StatsName player, TimePoint deadline) = 0;
};

// What every provider call goes through: the shared client and the provider's own pace.
struct ProviderContext {
    HttpsClient& http;
    PaceGate& gate;
    Duration max_wait;  // longer than this and the call is refused as rate-limited
};

using GatedResponse = std::variant<HttpResponse, ProviderResult>;

// Waits for the provider's pace, then calls; a ProviderResult when the wait would be too long
// or the call failed below HTTP (time-out, connection, oversized or malformed answer).
boost::asio::awaitable<GatedResponse> gated_call(ProviderContext& context, HttpCall call,
                                                 TimePoint deadline);

std::unique_ptr<Provider> make_fortnite_api_provider(ProviderContext context, std::string base_url,
                                                     std::string key);
std::unique_ptr<Provider> make_epic_provider(ProviderContext context, ProviderEndpoints endpoints,
                                             EpicCredentials credentials);

}  // namespace velkor::backend
