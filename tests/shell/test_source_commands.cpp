// The choice of the statistics' source and the player's key, through the bridge's commands, with
// the real key store of the system (here with no Secret Service: no session bus) and the own
// source against a fake fortnite-api.com over TLS on loopback.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/command_handler.h"
#include "app/source_commands.h"
#include "platform/key_store.h"
#include "shell/bridge.h"
#include "shell/runtime.h"
#include "shell/shell_fakes.h"
#include "shell/worker_pool.h"
#include "support/fake_fortnite_api.h"
#include "support/temp_dir.h"
#include "support/test_tls.h"

namespace velkor {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;

// The one key the fake provider accepts; its last four characters, "WXYZ", are what the state
// reports as lastFour.
constexpr const char* good_key = "fa-good-key-WXYZ";

// Function-local statics: one folder and one certificate set are made on first call and shared by
// every test, by the fake server and by the options' CA file. The folder is declared first so it
// is destroyed after the certificates written into it.
const test::TestCertificates& certificates() {
    static const test::TempDir folder;
    static const test::TestCertificates made(folder.path(), "sources");
    return made;
}

// Sets an environment variable (or unsets it, for nullopt) for one scope.
class ScopedVariable {
  public:
    // The previous value is copied into a string before apply(), since a later setenv may
    // invalidate the pointer getenv returned.
    ScopedVariable(const char* name, const std::optional<std::string>& value) : name_(name) {
        if (const char* current = std::getenv(name)) {
            previous_ = current;
        }
        apply(value);
    }
    ScopedVariable(const ScopedVariable&) = delete;
    ScopedVariable& operator=(const ScopedVariable&) = delete;
    // Restores the earlier value, or unsets the variable when none was set before.
    ~ScopedVariable() { apply(previous_); }

  private:
    // setenv's last argument 1 overwrites any existing value.
    void apply(const std::optional<std::string>& value) const {
        if (value) {
            setenv(name_, value->c_str(), 1);
        } else {
            unsetenv(name_);
        }
    }
    // Only the pointer is kept, so the name must outlive the object; every caller here passes a
    // literal.
    const char* name_;
    std::optional<std::string> previous_;
};

// lstat reports a symlink's own mode instead of its target's; masking with 07777 drops the
// file-type bits so 0700 or 0600 compare as exact permissions. A failed call is recorded by
// EXPECT_EQ and yields 0.
mode_t mode_of(const fs::path& path) {
    struct stat status {};
    EXPECT_EQ(::lstat(path.c_str(), &status), 0) << path;
    return status.st_mode & 07777;
}

// Members are built in declaration order before the constructor's body runs, so the environment is
// already changed and the fake server and worker pool are up when start() builds the sources;
// destruction runs in reverse, handler and sources first, the environment restored last.
class SourceCommandsTest : public ::testing::Test {
  protected:
    SourceCommandsTest() { start(); }

    // A new program start over the same data folder.
    void start() {
        // Each start() builds a fresh StatsSources over the same data folder, so calling it again
        // inside a test stands for a restart of the program.
        app::StatsSourcesOptions options;
        options.data_folder = std::make_shared<fs::path>(data_folder_);
        options.make_key_store = [](const fs::path& folder) {
            return platform::make_key_store({.data_folder = folder.string(), .time_bound = 2s});
        };
        options.own_source.base_url = fake_.base_url();
        options.own_source.ca_file = certificates().ca().string();
        options.own_source.spacing = 0ms;
        // The old instance is destroyed before the new one is built, so two never exist over the
        // same folder at once.
        sources_.reset();
        sources_ = std::make_unique<app::StatsSources>(std::move(options));
        // The handler is taken from the new instance; the old one must not be used after a
        // restart.
        handler_ = sources_->command_handler();
    }

    // Commands come from the "main" window by default; tests pass another window name to check the
    // refusals.
    std::string call(std::string_view name, json args = json::object(),
                     std::string_view window = "main") {
        return testing::call_command(handler_, loop_, runtime_, name, std::move(args), window);
    }
    // A rejection is not JSON, so a refused state request throws here instead of returning.
    json state() { return json::parse(call("stats_source_state")); }

    // Blocks on the future until the callback runs; the callback holds the promise by reference,
    // which stays valid because get() does not return before set_value.
    Outcome fetch(const std::string& name) {
        std::promise<Outcome> promise;
        auto outcome = promise.get_future();
        sources_->fetch(stats::StatsQuery::by_name(name),
                        [&promise](Outcome result) { promise.set_value(std::move(result)); });
        return outcome.get();
    }

    // No Secret Service can answer: no session bus, no display to start one from.
    ScopedVariable no_bus_{"DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/velkor-bus"};
    // Without DISPLAY nothing can be started to provide a session bus either.
    ScopedVariable no_display_{"DISPLAY", std::nullopt};
    // Unset so a value in the developer's environment cannot redirect fetches; one test sets it in
    // an inner scope.
    ScopedVariable no_override_{"VELKOR_BACKEND_URL", std::nullopt};
    // root_ must come before data_folder_, which is built from it.
    test::TempDir root_;
    // The folder is not created here; tests check that it appears only once a key is stored.
    fs::path data_folder_ = root_ / "com.velkor.app";
    // The fake counts requests and records each key it sees.
    test::TableFortniteApi fake_{certificates(), good_key};
    testing::ManualLoop loop_;
    shell::WorkerPool pool_{2};
    shell::ShellRuntime runtime_{loop_, pool_, [] { return false; }};
    std::unique_ptr<app::StatsSources> sources_;
    shell::CommandHandler handler_;
};

// Every source command sent from another window gets the ACL refusal, even with valid arguments,
// and nothing is written or requested.
TEST_F(SourceCommandsTest, OnlyTheMainWindowsPageMayUseThem) {
    for (const char* name : {"stats_source_state", "set_stats_source", "store_provider_key",
                             "forget_provider_key", "test_provider_key"}) {
        EXPECT_EQ(call(name, {{"key", good_key}, {"source", "provider"}}, "other"),
                  std::string("rejected: Command ") + name + " not allowed by ACL");
    }
    // fetch_stats is not among this handler's commands, so it answers "not served".
    EXPECT_EQ(call("fetch_stats"), "not served");
    EXPECT_FALSE(fs::exists(data_folder_));
    EXPECT_EQ(fake_.calls(), 0);
}

// Every malformed request is refused with a message naming the argument, and none of them creates
// the data folder or reaches the provider.
TEST_F(SourceCommandsTest, ArgumentsAreCheckedBeforeAnythingIsDone) {
    struct Case {
        std::string command;
        json args;
        std::string refusal;
    };
    // The key must have 8 to 128 printable characters with no space: "short" has 5, the run of 'k'
    // has 129, and the cases with a space, a tab or non-ASCII bytes are all refused the same way.
    const std::string bad_key =
        "rejected: La clé doit compter de 8 à 128 caractères "
        "imprimables, sans espace.";
    // Any address that is_valid_service_url refuses gets this fixed message.
    const std::string bad_url = "rejected: " + std::string(app::bad_service_url_message);
    const std::vector<Case> cases = {
        {"stats_source_state",
         {{"x", 1}},
         "rejected: invalid argument `x` of command `stats_source_state`: unknown argument"},
        {"forget_provider_key", json::array(),
         "rejected: invalid arguments of command `forget_provider_key`: expected an object, got "
         "an array"},
        {"set_stats_source", json::object(),
         "rejected: invalid argument `source` of command `set_stats_source`: the argument is "
         "missing"},
        {"set_stats_source",
         {{"source", "epic"}},
         R"(rejected: invalid argument `source` of command `set_stats_source`: expected "provider" or "service")"},
        {"set_stats_source",
         {{"source", "provider"}, {"serviceUrl", "https://a.example"}},
         R"(rejected: invalid argument `serviceUrl` of command `set_stats_source`: only with the source "service")"},
        {"set_stats_source",
         {{"source", "service"}, {"serviceUrl", 3}},
         "rejected: invalid argument `serviceUrl` of command `set_stats_source`: expected a "
         "string, got a number"},
        {"set_stats_source",
         {{"source", "service"}, {"serviceUrl", "file:///etc/passwd"}},
         bad_url},
        {"store_provider_key", {{"key", "short"}}, bad_key},
        {"store_provider_key", {{"key", "with a space"}}, bad_key},
        {"store_provider_key", {{"key", std::string(129, 'k')}}, bad_key},
        {"store_provider_key", {{"key", "cl\xC3\xA9-accentu\xC3\xA9\x65"}}, bad_key},
        {"store_provider_key", {{"key", "tab\there-key"}}, bad_key},
        {"store_provider_key",
         {{"key", 12345678}},
         "rejected: invalid argument `key` of command `store_provider_key`: expected a string, "
         "got a number"},
        {"store_provider_key",
         {{"key", good_key}, {"allowPrivateFile", "yes"}},
         "rejected: invalid argument `allowPrivateFile` of command `store_provider_key`: "
         "expected a boolean, got a string"},
        {"store_provider_key",
         {{"key", good_key}, {"place", "keyring"}},
         "rejected: invalid argument `place` of command `store_provider_key`: unknown argument"},
        {"test_provider_key", {{"key", "short"}}, bad_key},
    };
    // A failure prints the command and its arguments.
    for (const auto& [command, args, refusal] : cases) {
        EXPECT_EQ(call(command, args), refusal) << command << " " << args.dump();
    }
    EXPECT_FALSE(fs::exists(data_folder_));
    EXPECT_EQ(fake_.calls(), 0);
}

// Accepted: http or https with a host, an optional port and a path with well-formed percent
// escapes. Refused: other schemes, no host, user info, a query, a fragment, a bad port, spaces,
// broken escapes, surrounding whitespace or a newline, and an address over 2,100 characters.
TEST_F(SourceCommandsTest, ServiceAddressesArePlainHttpOrigins) {
    const std::vector<std::pair<std::string, bool>> cases = {
        {"https://api.velkor.app", true},
        {"http://127.0.0.1:8787", true},
        {"https://stats.example.org/velkor/v2", true},
        {"http://[::1]:8080/", true},
        {"https://h.example/a%20b", true},
        {"ftp://h.example", false},
        {"https://", false},
        {"https://user:pw@h.example", false},
        {"https://h.example?x=1", false},
        {"https://h.example/#top", false},
        {"https://h.example:99999x", false},
        {"https://h example", false},
        {"https://h.example/%zz", false},
        {"https://h.example/a%2", false},
        {" https://h.example", false},
        {"HTTPS://h.example\n", false},
        {"https://" + std::string(2'100, 'a'), false},
    };
    for (const auto& [url, valid] : cases) {
        EXPECT_EQ(app::is_valid_service_url(url), valid) << url;
    }
}

// First start: nothing chosen, no key. A key is kept in the private file only with the
// player's consent when no keyring answers; the choice survives a restart; forgetting takes
// the key out of every place.
TEST_F(SourceCommandsTest, KeepsTheChoiceAndTheKeyAcrossARestartAndForgetsTheKey) {
    // On first start no source is chosen, the default service address is offered, no key is kept,
    // and the keyring is unavailable since no session bus answers.
    EXPECT_EQ(state(), json::parse(R"({"source":"none","serviceUrl":"https://api.velkor.app",
        "defaultServiceUrl":"https://api.velkor.app","environmentOverride":false,
        "key":{"kept":false,"place":null,"lastFour":null},"keyring":"unavailable"})"));
    // Without allowPrivateFile, a missing keyring refuses the key ("No keyring is available in
    // this session") and writes nothing.
    EXPECT_EQ(call("store_provider_key", {{"key", good_key}}),
              "rejected: Aucun trousseau n’est disponible dans cette session.");
    EXPECT_FALSE(fs::exists(data_folder_ / "fortnite-api.key"));

    // With consent the key goes to the private file, and only its last four characters are
    // reported back.
    const auto stored =
        json::parse(call("store_provider_key", {{"key", good_key}, {"allowPrivateFile", true}}));
    EXPECT_EQ(stored["key"],
              json::parse(R"({"kept":true,"place":"private-file","lastFour":"WXYZ"})"));
    // The folder is owner-only (0700) and the key file owner read-write (0600); the file holds
    // exactly the key, with no newline.
    EXPECT_EQ(mode_of(data_folder_), 0700U);
    EXPECT_EQ(mode_of(data_folder_ / "fortnite-api.key"), 0600U);
    EXPECT_EQ(test::read_file(data_folder_ / "fortnite-api.key"), good_key);

    EXPECT_EQ(json::parse(call("set_stats_source", {{"source", "provider"}}))["source"],
              "provider");
    // After a restart the choice and the key are both read back from the folder.
    start();
    const auto restarted = state();
    EXPECT_EQ(restarted["source"], "provider");
    EXPECT_EQ(restarted["key"]["lastFour"], "WXYZ");
    // The fetch goes to the provider with the stored key, seen exactly once.
    const Outcome answer = fetch("Corbeau Rouge");
    ASSERT_TRUE(answer.ok()) << answer.message();
    EXPECT_EQ(json::parse(answer.json())["data"]["account"]["name"], "Corbeau Rouge");
    EXPECT_EQ(fake_.keys_seen(), std::vector<std::string>{good_key});

    // Forgetting removes the key file, and the restart below shows nothing else still holds the
    // key.
    EXPECT_EQ(json::parse(call("forget_provider_key"))["key"]["kept"], false);
    EXPECT_FALSE(fs::exists(data_folder_ / "fortnite-api.key"));
    start();
    EXPECT_EQ(state()["key"]["kept"], false);
    // With no key the fetch fails before any request: the count stays at the one earlier fetch.
    EXPECT_EQ(fetch("Corbeau Rouge").message(), stats::no_key_message);
    EXPECT_EQ(fake_.calls(), 1);
    // The settings file holds the choice, never the key.
    const auto settings = test::read_file(data_folder_ / "stats-source.json");
    EXPECT_EQ(json::parse(settings), json::parse(R"({"source":"provider",
        "serviceUrl":"https://api.velkor.app"})"));
}

// With no argument and no stored key the test is refused; a key given as argument is tried without
// being stored; a refused key is an outcome, not a rejection; after storing, the no-argument form
// uses the stored key. keys_seen shows one request per test.
TEST_F(SourceCommandsTest, TestingAKeyAsksTheProviderOnceAndSaysWhatItThinks) {
    EXPECT_EQ(call("test_provider_key"), "rejected: " + std::string(stats::no_key_message));
    EXPECT_EQ(
        json::parse(call("test_provider_key", {{"key", good_key}})),
        json::parse(R"({"outcome":"accepted","message":"Clé acceptée par fortnite-api.com."})"));
    const auto refused = json::parse(call("test_provider_key", {{"key", "another-key-0000"}}));
    EXPECT_EQ(refused["outcome"], "refused");
    call("store_provider_key", {{"key", good_key}, {"allowPrivateFile", true}});
    EXPECT_EQ(json::parse(call("test_provider_key"))["outcome"], "accepted");
    EXPECT_EQ(fake_.keys_seen(),
              (std::vector<std::string>{good_key, "another-key-0000", good_key}));
}

// VELKOR_BACKEND_URL decides whatever was chosen; else the chosen service's address is asked.
TEST_F(SourceCommandsTest, TheVariableComesFirstThenTheChosenService) {
    // The server answers on its own thread, so the recorded targets are guarded by the mutex.
    std::vector<std::string> seen;
    std::mutex mutex;
    // A second local server stands in for the chosen service: every GET gets the same body and its
    // target is recorded.
    const test::LoopbackHttpServer service([&](httplib::Server& server) {
        server.Get(".*", [&](const httplib::Request& request, httplib::Response& response) {
            const std::lock_guard lock(mutex);
            seen.push_back(request.target);
            response.set_content(R"({"from":"service"})", "application/json");
        });
    });
    // A key is kept and the provider chosen, so without the variable the fetch would go to the
    // fake provider.
    call("store_provider_key", {{"key", good_key}, {"allowPrivateFile", true}});
    call("set_stats_source", {{"source", "provider"}});
    {
        // Set only in this scope, so the next fetch no longer sees it.
        const ScopedVariable override("VELKOR_BACKEND_URL", service.url() + "/env");
        EXPECT_EQ(fetch("Corbeau Rouge").json(), R"({"from":"service"})");
        EXPECT_EQ(state()["environmentOverride"], true);
    }
    call("set_stats_source", {{"source", "service"}, {"serviceUrl", service.url() + "/chosen"}});
    EXPECT_EQ(fetch("Corbeau Rouge").json(), R"({"from":"service"})");
    // Each request is the base address's path plus /v1/stats/ and the name, its space encoded as
    // %20.
    EXPECT_EQ(seen, (std::vector<std::string>{"/env/v1/stats/Corbeau%20Rouge",
                                              "/chosen/v1/stats/Corbeau%20Rouge"}));
    // Neither fetch reached the provider although it is the source chosen first.
    EXPECT_EQ(fake_.calls(), 0);
}

// The key goes to the provider and to its file, nowhere else: not to the error stream, not to
// any other file of the data folder, not into a rejection.
TEST_F(SourceCommandsTest, TheKeyAppearsNowhereElse) {
    // Standard error is redirected into a file for the whole sequence, so anything written to it
    // can be searched for the key.
    const auto log_path = root_ / "stderr.log";
    // A duplicate of the original descriptor, used to restore standard error afterwards.
    const int saved = ::dup(STDERR_FILENO);
    const int log = ::open(log_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(log, 0);
    ::dup2(log, STDERR_FILENO);
    std::vector<std::string> answers;
    answers.push_back(call("store_provider_key", {{"key", good_key}}));
    answers.push_back(call("store_provider_key", {{"key", good_key}, {"allowPrivateFile", true}}));
    answers.push_back(call("set_stats_source", {{"source", "provider"}}));
    answers.push_back(call("stats_source_state"));
    answers.push_back(call("test_provider_key"));
    answers.push_back(call("test_provider_key", {{"key", "refused-key-7777"}}));
    // Each fetch's answer is kept, as JSON on success or as the failure message otherwise.
    for (const char* name : {"Corbeau Rouge", "Inconnu", "Prive", "Cle Refusee", "Panne"}) {
        const Outcome outcome = fetch(name);
        answers.push_back(outcome.ok() ? outcome.json() : outcome.message());
    }
    // Flushes the C stream before the descriptor is restored, so anything it still holds goes to
    // the log and not to the terminal.
    static_cast<void>(std::fflush(stderr));
    ::dup2(saved, STDERR_FILENO);
    ::close(saved);
    ::close(log);
    // Neither the stored key nor the refused test key may show up in any command's answer or fetch
    // result.
    for (const auto& answer : answers) {
        EXPECT_EQ(answer.find(good_key), std::string::npos) << answer;
        EXPECT_EQ(answer.find("refused-key-7777"), std::string::npos) << answer;
    }
    EXPECT_EQ(test::read_file(log_path).find(good_key), std::string::npos);
    // Every other regular file under the data folder, such as the settings file, is searched; only
    // the key file may hold the key.
    for (const auto& entry : fs::recursive_directory_iterator(data_folder_)) {
        if (entry.is_regular_file() && entry.path().filename() != "fortnite-api.key") {
            EXPECT_EQ(test::read_file(entry.path()).find(good_key), std::string::npos)
                << entry.path();
        }
    }
}

}  // namespace
}  // namespace velkor
