#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "app/command_handler.h"
#include "core/own_source.h"
#include "platform/key_store.h"
#include "shell/bridge.h"

namespace velkor::app {

// Where the statistics come from when VELKOR_BACKEND_URL is not set: nothing chosen yet, the
// player's own fortnite-api.com key, or a Velkor service at an address.
enum class SourceKind { none, provider, service };

struct SourceSettings {
    SourceKind source = SourceKind::none;
    std::string service_url = std::string(stats::default_backend_base_url);
};

inline constexpr std::string_view source_settings_file_name = "stats-source.json";

inline constexpr std::string_view bad_key_message =
    "La clé doit compter de 8 à 128 caractères imprimables, sans espace.";
inline constexpr std::string_view bad_service_url_message =
    "L’adresse du service doit commencer par http:// ou https:// et ne nommer qu’un serveur, "
    "éventuellement suivi d’un chemin (par exemple https://api.velkor.app).";

// 8 to 128 printable ASCII characters, none of them a space.
bool is_valid_provider_key(std::string_view key);

// A plain http or https origin, optionally followed by a path: no user, query or fragment.
bool is_valid_service_url(std::string_view url);

// The settings in the file, or the defaults when it is missing or is not theirs to read.
SourceSettings read_source_settings(const std::filesystem::path& file);
// Written whole (never half a file): throws std::runtime_error when it cannot be.
void write_source_settings(const std::filesystem::path& file, const SourceSettings& settings);

struct StatsSourcesOptions {
    // Velkor's private data folder, known once the application context is (before any call).
    std::shared_ptr<const std::filesystem::path> data_folder;
    std::function<std::unique_ptr<platform::KeyStore>(const std::filesystem::path& data_folder)>
        make_key_store;
    stats::OwnSourceOptions own_source;
};

// The choice of source, the player's key and the requests that follow from them. Everything
// that touches the disk or the key store runs in order on a thread of its own, never the
// caller's: the key store may wait on D-Bus or a locked keyring.
class StatsSources {
  public:
    explicit StatsSources(StatsSourcesOptions options);
    ~StatsSources();
    StatsSources(const StatsSources&) = delete;
    StatsSources& operator=(const StatsSources&) = delete;

    // fetch_stats: VELKOR_BACKEND_URL when set, exactly as ever; else the chosen source; with
    // nothing chosen, the built-in service.
    void fetch(const stats::StatsQuery& query, std::function<void(Outcome)> done);

    // The bridge's commands for the settings (main window only): stats_source_state,
    // set_stats_source, store_provider_key, forget_provider_key, test_provider_key.
    [[nodiscard]] shell::CommandHandler command_handler();

    struct State;

  private:
    std::shared_ptr<State> state_;
};

}  // namespace velkor::app
