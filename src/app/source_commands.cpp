/*
 * Chooses where statistics come from: the app's own source, which needs a provider key, or a
 * service at a chosen URL. The choice is kept as a small JSON settings file in the data folder,
 * and the key is kept through a platform key store. StatsSources shares one State with its command
 * handler and its fetch. State reads the settings and the key lazily and caches them, and does all
 * its work on one TaskThread. The command handler checks arguments on the caller's thread, then
 * posts the work to that thread and answers with the state as JSON.
 */
#include "app/source_commands.h"

#include <algorithm>
#include <exception>
#include <initializer_list>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <utility>

#include "app/data_commands.h"
#include "backup/atomic_file.h"
#include "backup/backup_folder.h"
#include "core/task_thread.h"

namespace velkor::app {

namespace {

using nlohmann::json;

constexpr std::string_view state_command = "stats_source_state";
constexpr std::string_view set_source_command = "set_stats_source";
constexpr std::string_view store_key_command = "store_provider_key";
constexpr std::string_view forget_key_command = "forget_provider_key";
constexpr std::string_view test_key_command = "test_provider_key";

// The longest URL accepted, whether from the page or from the settings file.
constexpr std::size_t max_service_url_bytes = 2'048;
// The largest settings file read; a larger or unreadable file gives default settings.
constexpr std::size_t max_settings_bytes = std::size_t{16} * 1'024;

constexpr std::string_view settings_write_failed_message =
    "Impossible d’enregistrer le choix de la source dans le dossier de Velkor.";

bool is_source_command(std::string_view name) {
    return name == state_command || name == set_source_command || name == store_key_command ||
           name == forget_key_command || name == test_key_command;
}

// Writes the word that read_source_settings reads back. A kind that is none, or outside the three
// named ones, writes "none", and reading "none" leaves the default.
std::string_view source_word(SourceKind source) {
    switch (source) {
        case SourceKind::provider:
            return "provider";
        case SourceKind::service:
            return "service";
        case SourceKind::none:
            break;
    }
    return "none";
}

bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// A host name or an IPv4 address (letters, digits, dots and hyphens), or an IPv6 one in
// brackets; then an optional port.
bool is_plain_authority(std::string_view authority) {
    // For example, "[::1]:8080" passes: "::1" is inside the brackets and ":8080" is six bytes.
    // "[]" fails because the closing bracket is at index 1.
    if (authority.starts_with('[')) {
        const auto close = authority.find(']');
        if (close == std::string_view::npos || close == 1) {
            return false;
        }
        const auto inside = authority.substr(1, close - 1);
        if (!std::ranges::all_of(inside, [](char c) {
                return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F') ||
                       c == ':' || c == '.';
            })) {
            return false;
        }
        authority.remove_prefix(close + 1);
        if (authority.empty()) {
            return true;
        }
        // The size limit of 6 allows the colon plus at most five digits; the digits' value is not
        // checked against 65535.
        return authority.size() > 1 && authority.front() == ':' &&
               std::ranges::all_of(authority.substr(1), is_digit) && authority.size() <= 6;
    }
    // Without brackets, the first colon splits the host from the port. So "user@host" fails on "@"
    // and "a:b:c" fails on the port's second colon.
    const auto colon = authority.find(':');
    const auto host = authority.substr(0, colon);
    // A host may not start with a dot or a hyphen. Dots, hyphens and digits elsewhere are accepted
    // without further checks.
    if (host.empty() || host.front() == '.' || host.front() == '-' ||
        !std::ranges::all_of(
            host, [](char c) { return is_alpha(c) || is_digit(c) || c == '.' || c == '-'; })) {
        return false;
    }
    if (colon == std::string_view::npos) {
        return true;
    }
    const auto port = authority.substr(colon + 1);
    return !port.empty() && port.size() <= 5 && std::ranges::all_of(port, is_digit);
}

// A path's characters: unreserved, sub-delimiters, ":", "@", "/" and percent escapes.
bool is_plain_path(std::string_view path) {
    // "?" and "#" are not allowed, so a URL with a query or a fragment is refused.
    constexpr std::string_view allowed = "-._~!$&'()*+,;=:@/";
    for (std::size_t i = 0; i < path.size(); ++i) {
        const char c = path[i];
        if (c == '%') {
            const auto hex = [](char h) {
                return is_digit(h) || (h >= 'a' && h <= 'f') || (h >= 'A' && h <= 'F');
            };
            // A percent sign needs two hex digits after it: "%2F" passes, while "%2" at the end or
            // "%zz" fails. The i += 2 then skips over the two digits.
            if (i + 2 >= path.size() || !hex(path[i + 1]) || !hex(path[i + 2])) {
                return false;
            }
            i += 2;
        } else if (!is_alpha(c) && !is_digit(c) && allowed.find(c) == std::string_view::npos) {
            return false;
        }
    }
    return true;
}

// Refuses arguments that are neither absent nor an object, and members other than `allowed`,
// in the bridge's words. True when they pass.
bool only_members(const json& args, std::string_view command,
                  std::initializer_list<std::string_view> allowed, shell::Reply& reply) {
    // No arguments at all (null) counts as an empty object.
    if (args.is_null()) {
        return true;
    }
    if (!args.is_object()) {
        reply.reject("invalid arguments of command `" + std::string(command) +
                     "`: expected an object, got " + std::string(shell::json_kind(args)));
        return false;
    }
    for (const auto& [name, value] : args.items()) {
        if (std::ranges::find(allowed, name) == allowed.end()) {
            reply.reject(shell::argument_error(command, name, "unknown argument"));
            return false;
        }
    }
    return true;
}

// An optional member: absent and null are the same.
const json* optional_member(const json& args, std::string_view key) {
    // Also copes with non-object arguments, which only_members lets through only when null.
    if (!args.is_object()) {
        return nullptr;
    }
    const auto found = args.find(key);
    return found == args.end() || found->is_null() ? nullptr : &*found;
}

// Takes a json predicate such as &json::is_string. An absent value passes; a present value of the
// wrong kind rejects the reply and returns true.
bool wrong_kind(const json* value, bool (json::*is_kind)() const noexcept, std::string_view command,
                std::string_view key, std::string_view expected, shell::Reply& reply) {
    if (value == nullptr || ((*value).*is_kind)()) {
        return false;
    }
    reply.reject(shell::argument_error(
        command, key,
        "expected " + std::string(expected) + ", got " + std::string(shell::json_kind(*value))));
    return true;
}

// Moves the reply into shared ownership so that work posted to the worker can still answer after
// the invocation has returned.
std::shared_ptr<shell::Reply> shared(shell::Reply reply) {
    return std::make_shared<shell::Reply>(std::move(reply));
}

}  // namespace

// 8 to 128 bytes of printable ASCII, with no spaces or controls.
bool is_valid_provider_key(std::string_view key) {
    return key.size() >= 8 && key.size() <= 128 &&
           std::ranges::all_of(key, [](char c) { return c > ' ' && c < 0x7F; });
}

bool is_valid_service_url(std::string_view url) {
    if (url.size() > max_service_url_bytes) {
        return false;
    }
    std::string_view rest;
    if (url.starts_with("https://")) {
        rest = url.substr(8);
    } else if (url.starts_with("http://")) {
        rest = url.substr(7);
    } else {
        return false;
    }
    const auto slash = rest.find('/');
    const auto authority = rest.substr(0, slash);
    const auto path = slash == std::string_view::npos ? std::string_view{} : rest.substr(slash);
    return is_plain_authority(authority) && is_plain_path(path);
}

SourceSettings read_source_settings(const std::filesystem::path& file) {
    SourceSettings settings;
    std::string text;
    // Any failure while reading, including a file over max_settings_bytes, falls back to
    // default-constructed settings.
    try {
        text = backup::read_file_bounded(file, max_settings_bytes);
    } catch (const std::exception&) {
        return settings;
    }
    // Parses without exceptions. Broken JSON gives a discarded value that is not an object, so it
    // leaves the defaults.
    const auto value = json::parse(text, nullptr, false);
    if (!value.is_object()) {
        return settings;
    }
    const auto source = value.value("source", std::string());
    if (source == "provider") {
        settings.source = SourceKind::provider;
    } else if (source == "service") {
        settings.source = SourceKind::service;
    }
    // A stored URL is checked again, as if the page had sent it. An invalid one is ignored and the
    // default stays.
    const auto url = value.find("serviceUrl");
    if (url != value.end() && url->is_string() &&
        is_valid_service_url(url->get_ref<const std::string&>())) {
        settings.service_url = url->get<std::string>();
    }
    return settings;
}

// Exceptions from the atomic write propagate. save_settings runs inside posted work, and
// set_source maps them to its own message.
void write_source_settings(const std::filesystem::path& file, const SourceSettings& settings) {
    const json value{{"source", source_word(settings.source)},
                     {"serviceUrl", settings.service_url}};
    backup::write_file_atomically(file, value.dump(2) + "\n");
}

// --- The sources --------------------------------------------------------------------------

struct StatsSources::State : std::enable_shared_from_this<State> {
    // own_source is constructed from options after options is initialised; this relies on the
    // members' declaration order.
    explicit State(StatsSourcesOptions chosen)
        : options(std::move(chosen)), own_source(options.own_source) {}

    StatsSourcesOptions options;
    stats::OwnSource own_source;
    // Only its work touches what follows.
    TaskThread worker;
    std::optional<SourceSettings> settings;
    std::unique_ptr<platform::KeyStore> key_store;
    std::optional<platform::KeptKey> known_key;  // once read or stored

    // With no data folder given, the path is empty and the settings file name is used relative to
    // the working directory.
    [[nodiscard]] std::filesystem::path folder() const {
        return options.data_folder ? *options.data_folder : std::filesystem::path();
    }

    // Reads the file once, on first use. Later reads see only what save_settings has cached.
    const SourceSettings& current_settings() {
        if (!settings) {
            settings = read_source_settings(folder() / std::string(source_settings_file_name));
        }
        return *settings;
    }

    // Writes before caching, so a failed write leaves the cached settings as they were.
    void save_settings(SourceSettings chosen) {
        write_source_settings(folder() / std::string(source_settings_file_name), chosen);
        settings = std::move(chosen);
    }

    // The key store is created lazily, on the worker, from the factory in the options.
    platform::KeyStore& store() {
        if (!key_store) {
            key_store = options.make_key_store(folder());
        }
        return *key_store;
    }

    // A key found is remembered for the run; none found is looked for again next time, since
    // the keyring may have been slow or locked.
    const std::optional<platform::KeptKey>& kept_key() {
        if (!known_key) {
            known_key = store().read();
        }
        return known_key;
    }

    // The key itself never leaves the worker. Only its last four characters do: a key "abcdefgh12"
    // shows "gh12".
    json state() {
        const auto& chosen = current_settings();
        const auto& kept = kept_key();
        json key_state{{"kept", kept.has_value()}, {"place", nullptr}, {"lastFour", nullptr}};
        if (kept) {
            key_state["place"] = platform::key_place_word(kept->place);
            const auto& text = kept->key;
            key_state["lastFour"] =
                text.substr(text.size() - std::min<std::size_t>(4, text.size()));
        }
        return json{{"source", source_word(chosen.source)},
                    {"serviceUrl", chosen.service_url},
                    {"defaultServiceUrl", std::string(stats::default_backend_base_url)},
                    {"environmentOverride", stats::backend_url_overridden()},
                    {"key", std::move(key_state)},
                    {"keyring", platform::keyring_state_word(store().keyring_state())}};
    }

    // Runs `work` on the worker; its exceptions become the reply's rejection, and a plain
    // return is answered with the state.
    void answer_with_state(std::shared_ptr<shell::Reply> reply, std::function<void()> work) {
        // The task holds State through shared_from_this, so a task still queued keeps State alive.
        worker.post([self = shared_from_this(), reply = std::move(reply), work = std::move(work)] {
            try {
                work();
                reply->resolve(self->state().dump());
            } catch (const std::exception& error) {
                reply->reject(error.what());
            }
        });
    }

    // Runs on the worker. With no choice made, it uses the default fetch; with a service, it uses
    // the saved URL; with the provider, it needs a kept key.
    void fetch(const stats::StatsQuery& query, std::function<void(Outcome)> done) {
        const auto& chosen = current_settings();
        switch (chosen.source) {
            case SourceKind::none:
                stats::fetch_stats_async(query, {}, std::move(done));
                return;
            case SourceKind::service:
                stats::fetch_stats_from_async(chosen.service_url, query, {}, std::move(done));
                return;
            case SourceKind::provider:
                break;
        }
        const auto& kept = kept_key();
        if (!kept) {
            done(Outcome::rejected(std::string(stats::no_key_message)));
            return;
        }
        own_source.fetch(query, kept->key, std::move(done));
    }

    // Only the five source commands arrive here, so the final else handles test_key_command.
    void handle(std::string_view name, shell::Invocation& invocation) {
        const json& args = invocation.args;
        auto& reply = invocation.reply;
        if (name == state_command || name == forget_key_command) {
            if (!only_members(args, name, {}, reply)) {
                return;
            }
            if (name == state_command) {
                answer_with_state(shared(std::move(reply)), [] {});
            } else {
                // Clears the cached key before forgetting, so a later read goes back to the key
                // store.
                answer_with_state(shared(std::move(reply)), [this] {
                    known_key.reset();
                    store().forget();
                });
            }
        } else if (name == set_source_command) {
            set_source(args, reply);
        } else if (name == store_key_command) {
            store_key(args, reply);
        } else {
            test_key(args, reply);
        }
    }

    // Every check runs on the caller's thread, before anything is posted. Only the settings change
    // runs on the worker.
    void set_source(const json& args, shell::Reply& reply) {
        if (!only_members(args, set_source_command, {"source", "serviceUrl"}, reply)) {
            return;
        }
        auto source = shell::string_argument(args, set_source_command, "source", reply);
        if (!source) {
            return;
        }
        if (*source != "provider" && *source != "service") {
            reply.reject(shell::argument_error(set_source_command, "source",
                                               R"(expected "provider" or "service")"));
            return;
        }
        const json* url = optional_member(args, "serviceUrl");
        if (wrong_kind(url, &json::is_string, set_source_command, "serviceUrl", "a string",
                       reply)) {
            return;
        }
        // A URL is allowed only with "service". Leaving it out keeps the URL saved earlier; for
        // example, switching back to "service" reuses it.
        if (url != nullptr && *source == "provider") {
            reply.reject(shell::argument_error(set_source_command, "serviceUrl",
                                               R"(only with the source "service")"));
            return;
        }
        if (url != nullptr && !is_valid_service_url(url->get_ref<const std::string&>())) {
            reply.reject(std::string(bad_service_url_message));
            return;
        }
        const SourceKind kind = *source == "provider" ? SourceKind::provider : SourceKind::service;
        std::optional<std::string> address;
        if (url != nullptr) {
            address = url->get<std::string>();
        }
        // Starts from the current settings, so a source change without a URL keeps service_url
        // unchanged.
        answer_with_state(shared(std::move(reply)), [this, kind, address] {
            SourceSettings chosen = current_settings();
            chosen.source = kind;
            if (address) {
                chosen.service_url = *address;
            }
            try {
                save_settings(std::move(chosen));
            } catch (const std::exception&) {
                // Any write failure becomes the fixed French message, which the reply's rejection
                // then carries.
                throw std::runtime_error(std::string(settings_write_failed_message));
            }
        });
    }

    void store_key(const json& args, shell::Reply& reply) {
        if (!only_members(args, store_key_command, {"key", "allowPrivateFile"}, reply)) {
            return;
        }
        const json* allow = optional_member(args, "allowPrivateFile");
        if (wrong_kind(allow, &json::is_boolean, store_key_command, "allowPrivateFile", "a boolean",
                       reply)) {
            return;
        }
        auto key = shell::string_argument(args, store_key_command, "key", reply);
        if (!key) {
            return;
        }
        if (!is_valid_provider_key(*key)) {
            reply.reject(std::string(bad_key_message));
            return;
        }
        // An absent or null allowPrivateFile means false.
        const bool allow_file = allow != nullptr && allow->get<bool>();
        // Caches the stored key together with the place the store reports, so the state shows the
        // new place without another read.
        answer_with_state(shared(std::move(reply)), [this, given = std::move(*key), allow_file] {
            const auto place = store().store(given, allow_file);
            known_key = platform::KeptKey{.key = given, .place = place};
        });
    }

    // Tests the given key, or the kept key when none is given, without storing either. The reply
    // is resolved with the test's outcome, its message and any retry delay.
    void test_key(const json& args, shell::Reply& reply) {
        if (!only_members(args, test_key_command, {"key"}, reply)) {
            return;
        }
        const json* given = optional_member(args, "key");
        if (wrong_kind(given, &json::is_string, test_key_command, "key", "a string", reply)) {
            return;
        }
        if (given != nullptr && !is_valid_provider_key(given->get_ref<const std::string&>())) {
            reply.reject(std::string(bad_key_message));
            return;
        }
        std::optional<std::string> key;
        if (given != nullptr) {
            key = given->get<std::string>();
        }
        // Posted even when a key was given, because a fallback to the kept key must read it on the
        // worker.
        worker.post(
            [self = shared_from_this(), reply = shared(std::move(reply)), key = std::move(key)] {
                std::string tried;
                if (key) {
                    tried = *key;
                } else if (const auto& kept = self->kept_key()) {
                    tried = kept->key;
                } else {
                    reply->reject(std::string(stats::no_key_message));
                    return;
                }
                self->own_source.test_key(tried, [reply](const stats::KeyTest& test) {
                    json answer{{"outcome", stats::key_test_word(test.outcome)},
                                {"message", test.message}};
                    if (test.retry_after_seconds) {
                        answer["retryAfterSeconds"] = *test.retry_after_seconds;
                    }
                    reply->resolve(answer.dump());
                });
            });
    }
};

// Creates the shared State. The handler from command_handler and every posted task each hold their
// own reference to it.
StatsSources::StatsSources(StatsSourcesOptions options)
    : state_(std::make_shared<State>(std::move(options))) {}

// Work not yet run holds the state; it goes with the sources.
StatsSources::~StatsSources() { state_->worker.stop(); }

// When the environment overrides the backend URL, the settings and the key are skipped and the
// default fetch starts at once, on the caller's thread. Otherwise the choice is read on the
// worker.
void StatsSources::fetch(const stats::StatsQuery& query, std::function<void(Outcome)> done) {
    if (stats::backend_url_overridden()) {
        stats::fetch_stats_async(query, {}, std::move(done));
        return;
    }
    state_->worker.post([state = state_, query, done = std::move(done)]() mutable {
        state->fetch(query, std::move(done));
    });
}

// Claims all five source commands even when the caller is not the main window, so no later handler
// in the chain answers them.
shell::CommandHandler StatsSources::command_handler() {
    return [state = state_](std::string_view name, shell::Invocation& invocation,
                            shell::Runtime& runtime) {
        if (!is_source_command(name)) {
            return false;
        }
        if (from_main_window(name, invocation, runtime)) {
            state->handle(name, invocation);
        }
        return true;
    };
}

}  // namespace velkor::app
