/*
 * Turns environment variables into a Settings value, reads the credentials files those settings
 * name, and picks the provider the loaded credentials allow. settings_from_environment starts from
 * the defaults in Settings and overwrites only the variables that are set and non-empty, throwing
 * SettingsError at the first malformed one. load_credentials has to run after it, because it reads
 * the paths that read_credentials_paths filled in. choose_provider then weighs the ProviderChoice
 * against what was loaded. help_text prints setting_docs, which sits beside the readers and is
 * never consulted when parsing.
 */
#include "backend/settings.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <charconv>
#include <nlohmann/json.hpp>
#include <string_view>

namespace velkor::backend {
namespace {

// One entry of the --help text: a variable's name and what it sets, with its default written into
// the text.
struct SettingDoc {
    std::string_view name;
    std::string_view meaning;
};

// The array's length must equal the number of entries listed, and help_text prints them in this
// order. The defaults quoted here are plain text, so changing a default in Settings needs its
// entry here changed too.
constexpr std::array<SettingDoc, 23> setting_docs{{
    {"VELKOR_BACKEND_LISTEN", "address:port to listen on (default 127.0.0.1:8787)"},
    {"VELKOR_BACKEND_PROVIDER",
     "auto, epic or fortnite-api (default auto: epic when its credentials are configured, "
     "else fortnite-api)"},
    {"VELKOR_BACKEND_FORTNITE_API_KEY_FILE",
     "file holding the fortnite-api.com key, mode 0600 (default "
     "$XDG_CONFIG_HOME/velkor-backend/fortnite-api.key when it exists)"},
    {"VELKOR_BACKEND_EPIC_CREDENTIALS_FILE",
     "JSON file with accountId, deviceId, secret, clientId, clientSecret, mode 0600 (default "
     "$XDG_CONFIG_HOME/velkor-backend/epic-device-auth.json when it exists)"},
    {"VELKOR_BACKEND_CACHE_BYTES", "memory bound of the answer cache in bytes (default 67108864)"},
    {"VELKOR_BACKEND_CACHE_FRESH_SECONDS", "how long an answer is served again (default 60)"},
    {"VELKOR_BACKEND_CACHE_NOT_FOUND_SECONDS", "how long a 404 is served again (default 300)"},
    {"VELKOR_BACKEND_CACHE_STALE_SECONDS",
     "how old an answer may be to stand in for a failing provider (default 86400)"},
    {"VELKOR_BACKEND_EPIC_RATE", "calls per second to Epic's services (default 5)"},
    {"VELKOR_BACKEND_FORTNITE_API_RATE", "calls per second to fortnite-api.com (default 3)"},
    {"VELKOR_BACKEND_CLIENT_RATE_PER_MINUTE",
     "requests per minute per client address (default 60)"},
    {"VELKOR_BACKEND_CLIENT_BURST", "requests a client address may make at once (default 20)"},
    {"VELKOR_BACKEND_TRUSTED_PROXIES",
     "comma-separated proxy addresses whose X-Forwarded-For is believed (default none)"},
    {"VELKOR_BACKEND_REQUEST_READ_TIMEOUT_MS",
     "time a client has to send a request head (default 10000)"},
    {"VELKOR_BACKEND_IDLE_TIMEOUT_MS",
     "time an idle kept-alive connection is kept (default 30000; less while connections are "
     "near their cap)"},
    {"VELKOR_BACKEND_MAX_CONNECTIONS",
     "connections open at once, lowered to fit the descriptor limit (default 10000)"},
    {"VELKOR_BACKEND_MAX_CONNECTIONS_PER_ADDRESS",
     "connections open at once from one client address, an IPv6 client counted by its /64; "
     "trusted proxies count in the total only (default 100)"},
    {"VELKOR_BACKEND_PROVIDER_TIMEOUT_MS",
     "longest provider call, and so how long a dead instance's lock on a name lasts (default "
     "10000)"},
    {"VELKOR_REDIS_URL",
     "redis://host:port/db shared by several instances for answers, locks and limits "
     "(default none: everything stays in this process)"},
    {"VELKOR_REDIS_PASSWORD_FILE", "file holding the Redis password, mode 0600 (default none)"},
    {"VELKOR_REDIS_TIMEOUT_MS",
     "longest wait for one Redis answer before this instance falls back to its own cache and "
     "limits (default 50)"},
    {"VELKOR_BACKEND_INSTANCES",
     "how many instances share VELKOR_REDIS_URL; while Redis is unreachable each one calls the "
     "provider at this share of its rate, rounded down to whole calls a second (default 1)"},
    {"VELKOR_BACKEND_ADMIN_LISTEN",
     "address:port serving /healthz, /readyz and /metrics (default none: not served)"},
}};

// An unset variable and one set to the empty string are treated alike, so exporting an empty value
// restores the default instead of failing to parse. The view points at whatever the Environment
// returned, and callers copy it into a std::string when they keep it.
std::optional<std::string_view> lookup(const Environment& environment, const char* name) {
    const char* value = environment(name);
    if (value == nullptr || *value == '\0') {
        return std::nullopt;
    }
    return std::string_view(value);
}

// Accepts the text only when all of it is one number greater than zero. "10" gives 10. "10ms"
// fails on its leftover text, "0" and "-3" fail the positivity check, and a value out of the
// type's range fails in from_chars. A leading space or plus sign also fails.
template <typename Number>
Number parse_number(std::string_view name, std::string_view text) {
    Number value{};
    const auto* end = text.data() + text.size();
    const auto [stop, error] = std::from_chars(text.data(), end, value);
    if (error != std::errc{} || stop != end || value <= Number{0}) {
        throw SettingsError(std::string(name) + " must be a positive number, not \"" +
                            std::string(text) + "\"");
    }
    return value;
}

// Leaves target at its default when the variable is unset or empty. Number is the target's own
// type, so size_t, unsigned and double fields each parse within their own range.
template <typename Number>
void read_number(const Environment& environment, const char* name, Number& target) {
    if (const auto text = lookup(environment, name)) {
        target = parse_number<Number>(name, *text);
    }
}

// The value is parsed as long long and counted in seconds, so "90" means 90 seconds; zero is
// refused like any other non-positive value.
void read_seconds(const Environment& environment, const char* name, std::chrono::seconds& target) {
    if (const auto text = lookup(environment, name)) {
        target = std::chrono::seconds(parse_number<long long>(name, *text));
    }
}

// Works like read_seconds but counts milliseconds, so "2500" becomes 2.5 seconds.
void read_millis(const Environment& environment, const char* name,
                 std::chrono::milliseconds& target) {
    if (const auto text = lookup(environment, name)) {
        target = std::chrono::milliseconds(parse_number<long long>(name, *text));
    }
}

void read_address(const Environment& environment, const char* name, std::string& address,
                  unsigned short& port_out) {
    const auto text = lookup(environment, name);
    if (!text) {
        return;
    }
    const auto colon = text->rfind(':');
    // A value with no colon, or with nothing before it such as ":8080", is refused; the host text
    // itself is not checked here.
    if (colon == std::string_view::npos || colon == 0) {
        throw SettingsError(std::string(name) + " must be address:port, not \"" +
                            std::string(*text) + "\"");
    }
    std::string_view host = text->substr(0, colon);
    // Brackets are stripped only as a matched pair; a lone bracket stays in the host.
    if (host.starts_with('[') && host.ends_with(']')) {
        host = host.substr(1, host.size() - 2);
    }
    // Port 0 asks the system for a free port; the start-up line says which.
    const auto port_text = text->substr(colon + 1);
    unsigned port = 0;
    const auto [stop, error] =
        std::from_chars(port_text.data(), port_text.data() + port_text.size(), port);
    // The port is parsed into unsigned first so that 65536 and above are caught before narrowing
    // to unsigned short. An empty port, as in "host:", fails in from_chars.
    if (error != std::errc{} || stop != port_text.data() + port_text.size() || port > 65535) {
        throw SettingsError(std::string(name) + " must be address:port, not \"" +
                            std::string(*text) + "\"");
    }
    address = std::string(host);
    port_out = static_cast<unsigned short>(port);
}

// A URL that parse_redis_url rejects stops start-up rather than running without Redis. The
// password file path is only recorded here, since load_credentials reads it. The timeout and the
// instance count are read whether or not a URL is set.
void read_redis(const Environment& environment, Settings& settings) {
    if (const auto url = lookup(environment, "VELKOR_REDIS_URL")) {
        settings.redis = parse_redis_url(*url);
        // The value itself is not repeated: a mistaken URL may hold a password.
        if (!settings.redis) {
            throw SettingsError(
                "VELKOR_REDIS_URL must be redis://host[:port][/db], without a password (put it "
                "in VELKOR_REDIS_PASSWORD_FILE)");
        }
    }
    if (const auto file = lookup(environment, "VELKOR_REDIS_PASSWORD_FILE")) {
        settings.redis_password_file = std::string(*file);
    }
    read_millis(environment, "VELKOR_REDIS_TIMEOUT_MS", settings.redis_timeout);
    read_number(environment, "VELKOR_BACKEND_INSTANCES", settings.instances);
}

// Unset, empty and "auto" all leave provider as automatic. The comparison is exact, so a value
// that differs only in case is refused.
void read_provider(const Environment& environment, Settings& settings) {
    const auto text = lookup(environment, "VELKOR_BACKEND_PROVIDER");
    if (!text || *text == "auto") {
        return;
    }
    if (*text == "epic") {
        settings.provider = ProviderChoice::epic;
    } else if (*text == "fortnite-api") {
        settings.provider = ProviderChoice::fortnite_api;
    } else {
        throw SettingsError("VELKOR_BACKEND_PROVIDER must be auto, epic or fortnite-api");
    }
}

// Splits on commas, trims spaces from both ends of each item and drops empty items, so " a, b,,c "
// gives a, b and c. Only the space character is trimmed, so a tab stays part of its item.
std::vector<std::string> split_list(std::string_view text) {
    std::vector<std::string> items;
    while (!text.empty()) {
        const auto comma = text.find(',');
        auto item = text.substr(0, comma);
        while (!item.empty() && item.front() == ' ') {
            item.remove_prefix(1);
        }
        while (!item.empty() && item.back() == ' ') {
            item.remove_suffix(1);
        }
        if (!item.empty()) {
            items.emplace_back(item);
        }
        // The last item has no comma after it. Without this break, remove_prefix(npos + 1) would
        // wrap to remove_prefix(0) and the loop would never end.
        if (comma == std::string_view::npos) {
            break;
        }
        text.remove_prefix(comma + 1);
    }
    return items;
}

// XDG_CONFIG_HOME takes precedence over HOME. With neither set the result is empty, and no default
// credentials paths are built.
std::string config_home(const Environment& environment) {
    if (const auto xdg = lookup(environment, "XDG_CONFIG_HOME")) {
        return std::string(*xdg);
    }
    if (const auto home = lookup(environment, "HOME")) {
        return std::string(*home) + "/.config";
    }
    return {};
}

// A file named by its variable is required, so its absence later fails start-up. A default path
// under the config home is optional and is skipped when the file is absent. With no variable and
// no config home, the path stays empty and nothing is read.
void read_credentials_paths(const Environment& environment, Settings& settings) {
    const std::string base = config_home(environment);
    const auto pick = [&](const char* name, const char* default_name, std::string& path,
                          bool& required) {
        if (const auto text = lookup(environment, name)) {
            path = std::string(*text);
            required = true;
        } else if (!base.empty()) {
            path = base + "/velkor-backend/" + default_name;
        }
    };
    pick("VELKOR_BACKEND_FORTNITE_API_KEY_FILE", "fortnite-api.key", settings.fortnite_api_key_file,
         settings.fortnite_api_key_file_required);
    pick("VELKOR_BACKEND_EPIC_CREDENTIALS_FILE", "epic-device-auth.json",
         settings.epic_credentials_file, settings.epic_credentials_file_required);
}

// Only builds that define VELKOR_BACKEND_TEST_ENDPOINTS read these variables; in other builds the
// body is empty and the defaults in ProviderEndpoints stand.
void read_test_endpoints([[maybe_unused]] const Environment& environment,
                         [[maybe_unused]] ProviderEndpoints& endpoints) {
#ifdef VELKOR_BACKEND_TEST_ENDPOINTS
    if (const auto url = lookup(environment, "VELKOR_BACKEND_TEST_FORTNITE_API_URL")) {
        endpoints.fortnite_api = std::string(*url);
    }
    if (const auto url = lookup(environment, "VELKOR_BACKEND_TEST_EPIC_URL")) {
        // One test URL serves all three epic_ endpoints at once.
        endpoints.epic_account = endpoints.epic_stats = endpoints.epic_ranked = std::string(*url);
    }
    if (const auto file = lookup(environment, "VELKOR_BACKEND_TEST_CA_FILE")) {
        endpoints.extra_ca_file = std::string(*file);
    }
#endif
}

// Closes the descriptor when the scope ends, so every throw after a successful open still releases
// it. Copying is deleted so that the descriptor is closed exactly once.
class FileCloser {
  public:
    explicit FileCloser(int fd) : fd_(fd) {}
    ~FileCloser() { ::close(fd_); }
    FileCloser(const FileCloser&) = delete;
    FileCloser& operator=(const FileCloser&) = delete;

  private:
    int fd_;
};

// nullopt when the file is absent and was not asked for by name.
std::optional<std::string> read_secret_file(const std::string& path, bool required) {
    // An empty path means neither a variable nor a config home supplied one. It is skipped even
    // when required is set.
    if (path.empty()) {
        return std::nullopt;
    }
    // O_CLOEXEC keeps the descriptor from being inherited by any program this process executes.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        // Only a missing file is tolerated, and only for a default path. A permission error or any
        // other open failure stops start-up.
        if (errno == ENOENT && !required) {
            return std::nullopt;
        }
        throw SettingsError("cannot read the credentials file " + path);
    }
    const FileCloser closer(fd);
    struct stat info {};
    // fstat on the open descriptor checks the very file that will be read, whatever the path names
    // a moment later, and it refuses a directory or a device.
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        throw SettingsError("the credentials file " + path + " is not a regular file");
    }
    // Any group or other permission bit causes the file to be refused: mode 0600 or 0400 passes,
    // while 0640 fails.
    if ((info.st_mode & (S_IRWXG | S_IRWXO)) != 0) {
        throw SettingsError("the credentials file " + path +
                            " may be read by others than its owner; run: chmod 600 " + path);
    }
    // The file is read in 4096-byte chunks until end of file, and any negative count from read
    // throws.
    std::string text;
    std::array<char, 4096> chunk{};
    for (;;) {
        const auto count = ::read(fd, chunk.data(), chunk.size());
        if (count < 0) {
            throw SettingsError("cannot read the credentials file " + path);
        }
        if (count == 0) {
            break;
        }
        text.append(chunk.data(), static_cast<std::size_t>(count));
        // The size is checked after each append, so the text held exceeds 65536 bytes by at most
        // one chunk before the throw.
        if (text.size() > 65536) {
            throw SettingsError("the credentials file " + path + " is too large");
        }
    }
    return text;
}

// Strips spaces, tabs, CR and LF from both ends, so a key file saved with a trailing newline still
// works. Text made only of whitespace becomes empty.
std::string trimmed(std::string_view text) {
    const auto first = text.find_first_not_of(" \t\r\n");
    if (first == std::string_view::npos) {
        return {};
    }
    const auto last = text.find_last_not_of(" \t\r\n");
    return std::string(text.substr(first, last - first + 1));
}

// The JSON is parsed without exceptions, so malformed text yields a discarded value that is_object
// rejects, and the error then names accountId, the first field asked for. Each field must be a
// non-empty string. The braced list evaluates the fields left to right and fills EpicCredentials
// in member order. Messages carry the path, never the file's contents.
EpicCredentials parse_epic_credentials(const std::string& text, const std::string& path) {
    const auto json = nlohmann::json::parse(text, nullptr, false);
    const auto field = [&](const char* name) {
        if (!json.is_object() || !json.contains(name) || !json[name].is_string() ||
            json[name].get_ref<const std::string&>().empty()) {
            throw SettingsError("the credentials file " + path + " lacks the text member " + name);
        }
        return json[name].get<std::string>();
    };
    return {field("accountId"), field("deviceId"), field("secret"), field("clientId"),
            field("clientSecret")};
}

}  // namespace

// Each reader overwrites only what its own variables set, so a Settings field keeps its default
// unless its variable is present. The first malformed value throws, and the variables after it are
// left unread.
Settings settings_from_environment(const Environment& environment) {
    Settings settings;
    read_address(environment, "VELKOR_BACKEND_LISTEN", settings.listen_address,
                 settings.listen_port);
    read_address(environment, "VELKOR_BACKEND_ADMIN_LISTEN", settings.admin_address,
                 settings.admin_port);
    read_redis(environment, settings);
    read_provider(environment, settings);
    read_credentials_paths(environment, settings);
    read_number(environment, "VELKOR_BACKEND_CACHE_BYTES", settings.cache_bytes);
    read_seconds(environment, "VELKOR_BACKEND_CACHE_FRESH_SECONDS", settings.cache.fresh);
    read_seconds(environment, "VELKOR_BACKEND_CACHE_NOT_FOUND_SECONDS", settings.cache.not_found);
    read_seconds(environment, "VELKOR_BACKEND_CACHE_STALE_SECONDS", settings.cache.stale);
    read_number(environment, "VELKOR_BACKEND_EPIC_RATE", settings.epic_rate);
    read_number(environment, "VELKOR_BACKEND_FORTNITE_API_RATE", settings.fortnite_api_rate);
    read_number(environment, "VELKOR_BACKEND_CLIENT_RATE_PER_MINUTE", settings.client_per_minute);
    read_number(environment, "VELKOR_BACKEND_CLIENT_BURST", settings.client_burst);
    read_millis(environment, "VELKOR_BACKEND_REQUEST_READ_TIMEOUT_MS",
                settings.request_read_timeout);
    read_millis(environment, "VELKOR_BACKEND_IDLE_TIMEOUT_MS", settings.idle_timeout);
    read_number(environment, "VELKOR_BACKEND_MAX_CONNECTIONS", settings.max_connections);
    read_number(environment, "VELKOR_BACKEND_MAX_CONNECTIONS_PER_ADDRESS",
                settings.max_connections_per_address);
    read_millis(environment, "VELKOR_BACKEND_PROVIDER_TIMEOUT_MS", settings.provider_call_timeout);
    // A value that splits to nothing, such as " , ", gives an empty list, the same as leaving the
    // variable unset.
    if (const auto text = lookup(environment, "VELKOR_BACKEND_TRUSTED_PROXIES")) {
        settings.trusted_proxies = split_list(*text);
    }
    read_test_endpoints(environment, settings.endpoints);
    return settings;
}

// Lists setting_docs in array order, with each name on its own line and its meaning indented on
// the line below.
std::string help_text() {
    std::string text =
        "velkor-backend: Velkor's statistics service. GET /v1/stats/{name} answers one Epic\n"
        "account's lifetime statistics as JSON. Settings come from the environment:\n\n";
    for (const auto& doc : setting_docs) {
        text += "  " + std::string(doc.name) + "\n      " + std::string(doc.meaning) + "\n";
    }
    text +=
        "\nSIGTERM or SIGINT stops accepting and finishes the requests in flight (at most 10 s).\n";
    return text;
}

// Each key file is optional only when its path came from the default location. The Redis password
// file is passed as required, so once its path is set the file must exist. An API key that trims
// to empty fails, while a Redis password that trims to empty is kept as an empty string.
Credentials load_credentials(const Settings& settings) {
    Credentials credentials;
    if (auto key = read_secret_file(settings.fortnite_api_key_file,
                                    settings.fortnite_api_key_file_required)) {
        auto value = trimmed(*key);
        if (value.empty()) {
            throw SettingsError("the credentials file " + settings.fortnite_api_key_file +
                                " is empty");
        }
        credentials.fortnite_api_key = std::move(value);
    }
    if (auto text = read_secret_file(settings.epic_credentials_file,
                                     settings.epic_credentials_file_required)) {
        credentials.epic = parse_epic_credentials(*text, settings.epic_credentials_file);
    }
    if (auto password = read_secret_file(settings.redis_password_file, true)) {
        credentials.redis_password = trimmed(*password);
    }
    return credentials;
}

// An explicit choice never falls back: asking for epic without epic credentials gives none, even
// when an API key is loaded. Automatic prefers the epic credentials, then the API key, and gives
// none when neither was loaded.
ChosenProvider choose_provider(const Settings& settings, const Credentials& credentials) {
    switch (settings.provider) {
        case ProviderChoice::epic:
            return credentials.epic ? ChosenProvider::epic : ChosenProvider::none;
        case ProviderChoice::fortnite_api:
            return credentials.fortnite_api_key ? ChosenProvider::fortnite_api
                                                : ChosenProvider::none;
        case ProviderChoice::automatic:
            break;
    }
    if (credentials.epic) {
        return ChosenProvider::epic;
    }
    if (credentials.fortnite_api_key) {
        return ChosenProvider::fortnite_api;
    }
    return ChosenProvider::none;
}

}  // namespace velkor::backend
