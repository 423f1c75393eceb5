#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "backend/answer_cache.h"
#include "backend/redis_url.h"

namespace velkor::backend {

// A setting or credentials file the service cannot start with; the message says which.
class SettingsError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

enum class ProviderChoice { automatic, epic, fortnite_api };

// Where the providers are. Only test builds read other values from the environment.
struct ProviderEndpoints {
    std::string fortnite_api = "https://fortnite-api.com";
    std::string epic_account = "https://account-public-service-prod.ol.epicgames.com";
    std::string epic_stats = "https://statsproxy-public-service-live.ol.epicgames.com";
    std::string epic_ranked = "https://fn-service-habanero-live-public.ogs.live.on.epicgames.com";
    std::string extra_ca_file;  // a test CA trusted besides the system store (test builds)
};

struct Settings {
    std::string listen_address = "127.0.0.1";
    unsigned short listen_port = 8787;
    ProviderChoice provider = ProviderChoice::automatic;
    std::string fortnite_api_key_file;
    std::string epic_credentials_file;
    bool fortnite_api_key_file_required = false;  // named explicitly, so it must exist
    bool epic_credentials_file_required = false;
    std::size_t cache_bytes = std::size_t{64} << 20;
    CachePolicy cache;
    double fortnite_api_rate = 3.0;
    double epic_rate = 5.0;
    double client_per_minute = 60.0;
    double client_burst = 20.0;
    std::vector<std::string> trusted_proxies;
    std::chrono::milliseconds request_read_timeout{10'000};
    std::chrono::milliseconds idle_timeout{30'000};
    // Open connections at once, lowered to fit the descriptor limit; and from one address.
    std::size_t max_connections = 10'000;
    std::size_t max_connections_per_address = 100;
    std::chrono::milliseconds request_deadline{15'000};
    std::chrono::milliseconds provider_connect_timeout{5'000};
    std::chrono::milliseconds provider_call_timeout{10'000};
    std::chrono::milliseconds max_provider_wait{2'000};
    std::chrono::milliseconds shutdown_grace{10'000};
    ProviderEndpoints endpoints;
    // Several instances share answers, locks and limits through Redis when it is set.
    std::optional<RedisEndpoint> redis;
    std::string redis_password_file;
    std::chrono::milliseconds redis_timeout{50};
    // How many instances share the provider's rate: while Redis is away each one paces its
    // calls at its share, so together they still keep to the rate.
    unsigned instances = 1;
    // Health and metrics are served only on this separate address; empty: not at all.
    std::string admin_address;
    unsigned short admin_port = 0;
};

using Environment = std::function<const char*(const char*)>;

// Reads every VELKOR_BACKEND_* setting; throws SettingsError on a malformed value.
Settings settings_from_environment(const Environment& environment);

// The text of --help: every setting with its default.
std::string help_text();

struct EpicCredentials {
    std::string account_id;
    std::string device_id;
    std::string secret;
    std::string client_id;
    std::string client_secret;
};

struct Credentials {
    std::optional<std::string> fortnite_api_key;
    std::optional<EpicCredentials> epic;
    std::string redis_password;  // empty: Redis asks for none
};

// Reads the credentials files. A file that others than its owner may read is refused: a
// provider secret must not leak through a lax mode.
Credentials load_credentials(const Settings& settings);

enum class ChosenProvider { none, epic, fortnite_api };

ChosenProvider choose_provider(const Settings& settings, const Credentials& credentials);

}  // namespace velkor::backend
