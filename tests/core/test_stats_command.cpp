// fetch_stats against a real HTTP backend on loopback (cpp-httplib).

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "core/http_status.h"
#include "core/stats_command.h"
#include "support/loopback_http_server.h"

namespace {

using namespace std::chrono_literals;
using velkor::Outcome;
using velkor::stats::backend_base_url;
using velkor::stats::fetch_stats;
using velkor::stats::reason_phrase;
using velkor::stats::RequestLimits;
using velkor::stats::stats_request_url;
using velkor::test::LoopbackHttpServer;

// It names no setting the player cannot reach: the variable is for the terminal's log only.
const std::string unreachable_message =
    "Impossible de joindre le service de statistiques. Vérifiez votre connexion ou changez de "
    "source dans Réglages.";
// Unlike the other texts, it never gets a " (code HTTP ...)" suffix below. It is expected whenever
// a body is empty, not JSON, too deep, too long, cut short or stopped by a time bound, whatever
// the status.
const std::string decode_error_message = "error decoding response body";
// The keys are the backend's: the text sends the user nowhere to change one.
const std::string api_key_message =
    "Le service de statistiques ne parvient pas à joindre son fournisseur pour le moment. "
    "Réessayez plus tard.";
// Expected only for a 401 whose reason is "no-provider-key"; a 403 with the same reason gets
// api_key_message.
const std::string service_without_key_message =
    "Ce service Velkor n’a pas de clé de fournisseur de statistiques : son administrateur doit en "
    "configurer une, ou choisissez « Ma clé fortnite-api.com » dans Réglages.";
// The base text for a 404 with no recognised reason. Like every status text below, it is followed
// by " (code HTTP <status> <reason phrase>)".
const std::string not_found_message =
    "Ce profil Epic Games est introuvable ou ses statistiques sont privées.";
// Chosen for a 404 whose reason member is exactly the string "private".
const std::string private_message =
    "Les statistiques de ce joueur sont privées. Pour les rendre publiques, le joueur doit "
    "autoriser l’affichage public de ses statistiques dans les réglages du jeu.";
// Chosen for a 404 whose reason member is exactly the string "unknown".
const std::string unknown_message =
    "Aucun compte ne porte ce nom sur cette plateforme. Vérifiez l’orthographe du nom et la "
    "plateforme choisie.";
const std::string rate_limited_message =
    "Limite de requêtes atteinte. Réessayez dans quelques minutes.";
// Expected for 503 and 599, whatever the error member says.
const std::string incident_message =
    "Le fournisseur de statistiques rencontre un incident temporaire. Réessayez dans quelques "
    "minutes.";
// Used for a failing status whose body has no text error member: an empty object, a number in
// error, or an array body.
const std::string unknown_answer_message = "Réponse inconnue du service Fortnite";

// Production limits with other time bounds.
RequestLimits time_bounds(std::chrono::milliseconds connect, std::chrono::milliseconds total) {
    // Starts from a default RequestLimits, so the body bound, low-speed bound and address check
    // keep the values the program uses; only the two time bounds change.
    RequestLimits limits;
    limits.connect_timeout = connect;
    limits.total_timeout = total;
    return limits;
}

// Generous enough for a loaded machine, short enough that a hang fails fast.
const RequestLimits test_limits = time_bounds(2'000ms, 5'000ms);

// Sets VELKOR_BACKEND_URL (or unsets it, for nullopt) for one scope.
class ScopedBackendUrl {
  public:
    // previous_ is copied out before apply runs, since setenv may invalidate the pointer getenv
    // returned. When the variable was unset, previous_ stays empty and the destructor unsets it
    // again.
    explicit ScopedBackendUrl(const std::optional<std::string>& value) {
        if (const char* current = std::getenv(url_variable)) {
            previous_ = current;
        }
        apply(value);
    }
    // Not copyable: each copy would restore the saved value at its own scope end.
    ScopedBackendUrl(const ScopedBackendUrl&) = delete;
    ScopedBackendUrl& operator=(const ScopedBackendUrl&) = delete;
    ~ScopedBackendUrl() { apply(previous_); }

  private:
    static constexpr const char* url_variable = "VELKOR_BACKEND_URL";
    // setenv and unsetenv change the whole process's environment, so every thread sees the setting
    // until the destructor runs.
    static void apply(const std::optional<std::string>& value) {
        if (value) {
            setenv(url_variable, value->c_str(), 1);
        } else {
            unsetenv(url_variable);
        }
    }
    std::optional<std::string> previous_;
};

std::string describe(const Outcome& outcome) {
    return (outcome.ok() ? "resolved " : "rejected ") + outcome.json();
}

void expect_resolved(const Outcome& outcome, const std::string& json) {
    EXPECT_TRUE(outcome.ok()) << describe(outcome);
    EXPECT_EQ(outcome.json(), json);
}

void expect_rejected(const Outcome& outcome, const std::string& message) {
    EXPECT_FALSE(outcome.ok()) << describe(outcome);
    EXPECT_EQ(outcome.message(), message);
}

// A directory under the system's temporary folder, removed with its contents at scope end.
class TemporaryDirectory {
  public:
    // The process id and the steady clock's tick count make the name differ between test processes
    // run at the same time. create_directories throws if the folder cannot be made.
    TemporaryDirectory()
        : path_(std::filesystem::temp_directory_path() /
                ("velkor-stats-" + std::to_string(::getpid()) + "-" +
                 std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()))) {
        std::filesystem::create_directories(path_);
    }
    TemporaryDirectory(const TemporaryDirectory&) = delete;
    TemporaryDirectory& operator=(const TemporaryDirectory&) = delete;
    ~TemporaryDirectory() { std::filesystem::remove_all(path_); }

    // Writes `content` to `relative` below the directory and returns the file's path.
    [[nodiscard]] std::filesystem::path write(const std::string& relative,
                                              const std::string& content) const {
        // relative may hold slashes, as in "v1/stats/p"; its parent folders are made first.
        auto file = path_ / relative;
        std::filesystem::create_directories(file.parent_path());
        // The temporary stream is closed at the end of this statement, so the file is complete
        // when its path is returned.
        std::ofstream(file) << content;
        return file;
    }
    [[nodiscard]] const std::filesystem::path& path() const { return path_; }

  private:
    std::filesystem::path path_;
};

// What the backend saw of the requests made to it.
class RequestLog {
  public:
    // Called from the server's handler threads, hence the lock. Names go into a set, so the tests
    // compare which headers appeared across all requests, not how often.
    void record(const httplib::Request& request) {
        const std::lock_guard lock(mutex_);
        targets_.push_back(request.target);
        for (const auto& [name, value] : request.headers) {
            header_names_.insert(name);
        }
    }
    // Returns copies taken under the lock, so the caller's vector no longer changes when requests
    // arrive.
    std::vector<std::string> targets() const {
        const std::lock_guard lock(mutex_);
        return targets_;
    }
    std::set<std::string> header_names() const {
        const std::lock_guard lock(mutex_);
        return header_names_;
    }

  private:
    // mutable so the const accessors can lock it.
    mutable std::mutex mutex_;
    std::vector<std::string> targets_;
    std::set<std::string> header_names_;
};

// The log is captured by reference and must outlive the server. Every GET path answers 200 with
// the same small JSON, so the tests learn only whether a request came and what it asked for.
LoopbackHttpServer recording_backend(RequestLog& log) {
    return LoopbackHttpServer([&log](httplib::Server& server) {
        server.Get(".*", [&log](const httplib::Request& request, httplib::Response& response) {
            log.record(request);
            response.set_content(R"({"ok":true})", "application/json");
        });
    });
}

// ---------------------------------------------------------------------------------------------

TEST(StatsRequestUrl, JoinsBaseAndPercentEncodedName) {
    // Expected: slashes at the end of the base collapse before "/v1/stats/" is added, a path in
    // the base is kept, and an empty base leaves a path alone. Letters, digits and "-._~" pass
    // unchanged. Every other byte, including "/", "%" and bytes from 0x7F up, becomes "%" followed
    // by two uppercase hex digits.
    struct Case {
        std::string base, name, url;
    };
    const std::vector<Case> cases = {
        {"http://h", "A b/\xC3\xA9!", "http://h/v1/stats/A%20b%2F%C3%A9%21"},
        {"http://h///", "x", "http://h/v1/stats/x"},
        {"http://h/api/", "x", "http://h/api/v1/stats/x"},
        {"http://h", "", "http://h/v1/stats/"},
        {"", "x", "/v1/stats/x"},
        {"http://h", "AZaz09-._~", "http://h/v1/stats/AZaz09-._~"},
        {"http://h", "%+?#&=:@\x7F\xFF", "http://h/v1/stats/%25%2B%3F%23%26%3D%3A%40%7F%FF"},
    };
    for (const auto& [base, name, url] : cases) {
        EXPECT_EQ(stats_request_url(base, name), url) << base << " + " << name;
    }
}

// A name query adds "?platform=" only when a platform is chosen, and a "?" inside the name is
// encoded so it cannot start a query. An id query goes to "/v1/stats/id/<id>" and ignores name and
// platform, as the three-field case shows. The base's double slash becomes one.
TEST(StatsRequestUrl, AsksByIdOrByNameOnTheChosenPlatform) {
    using velkor::stats::Platform;
    using velkor::stats::StatsQuery;
    const std::string id = "0f3a9c1e5b7d4e2a9c8b6d4f2a1e3c5b";
    struct Case {
        StatsQuery query;
        std::string url;
    };
    const std::vector<Case> cases = {
        {StatsQuery::by_name("A b"), "http://h/v1/stats/A%20b"},
        {StatsQuery::by_name("A b", Platform::psn), "http://h/v1/stats/A%20b?platform=psn"},
        {StatsQuery::by_name("A b", Platform::xbl), "http://h/v1/stats/A%20b?platform=xbl"},
        {StatsQuery::by_name("?platform=psn"), "http://h/v1/stats/%3Fplatform%3Dpsn"},
        // By id the name and the platform play no part: the id names the account everywhere.
        {{"A b", id, Platform::psn}, "http://h/v1/stats/id/" + id},
        {StatsQuery::by_id("", id), "http://h/v1/stats/id/" + id},
    };
    for (const auto& [query, url] : cases) {
        EXPECT_EQ(stats_request_url("http://h//", query), url) << url;
    }
}

// The table is expected to return "<unknown status code>" for codes it lacks, 200 and 306 among
// them, and to hold exactly 52 codes between 100 and 999.
TEST(ReasonPhrase, ComesFromTheFixedTableElseUnknown) {
    const std::vector<std::pair<long, std::string_view>> cases = {
        {100, "Continue"},
        {103, "Early Hints"},
        {200, "<unknown status code>"},
        {306, "<unknown status code>"},
        {308, "Permanent Redirect"},
        {419, "<unknown status code>"},
        {420, "<unknown status code>"},
        {427, "<unknown status code>"},
        {430, "<unknown status code>"},
        {431, "Request Header Fields Too Large"},
        {451, "Unavailable For Legal Reasons"},
        {509, "<unknown status code>"},
        {511, "Network Authentication Required"},
    };
    for (const auto& [status, phrase] : cases) {
        EXPECT_EQ(reason_phrase(status), phrase) << status;
    }
    // Counting every code from 100 to 999 catches an entry added or removed anywhere, not just at
    // the codes listed.
    int known = 0;
    for (long status = 100; status <= 999; ++status) {
        known += reason_phrase(status) != "<unknown status code>" ? 1 : 0;
    }
    EXPECT_EQ(known, 52);
}

// Unset gives the default base. A set value, even empty or with trailing slashes, comes back byte
// for byte if it is valid UTF-8; a value that is not valid UTF-8 falls back to the default.
TEST(BackendBaseUrl, TakesValidUtf8VariableUnchangedElseDefault) {
    struct Case {
        std::optional<std::string> variable;
        std::string base;
    };
    const std::vector<Case> cases = {
        {std::nullopt, "https://api.velkor.app"},
        {"", ""},
        {"http://exemple.fr/\xC3\xA9t\xC3\xA9//", "http://exemple.fr/\xC3\xA9t\xC3\xA9//"},
        {"http://exemple.fr/\xFF", "https://api.velkor.app"},
        {"http://exemple.fr/\xED\xA0\x80", "https://api.velkor.app"},
    };
    for (const auto& [variable, base] : cases) {
        // Declared inside the loop so each case's value is undone before the next one is set.
        const ScopedBackendUrl scoped(variable);
        EXPECT_EQ(backend_base_url(), base) << variable.value_or("(unset)");
    }
}

// The base suffix changes from case to case, so the first case also shows that extra slashes are
// dropped before sending. The log records each request target as the server received it.
TEST(FetchStats, SendsEncodedNameUnchangedAndNoHeadersOfItsOwn) {
    RequestLog log;
    const auto backend = recording_backend(log);
    struct Case {
        std::string base_suffix, name, target;
    };
    // "." and ".." are unreserved and sent as they are: they must stay a segment of their own.
    const std::vector<Case> cases = {
        {"///", "A b/\xC3\xA9!", "/v1/stats/A%20b%2F%C3%A9%21"},
        {"", "", "/v1/stats/"},
        {"", ".", "/v1/stats/."},
        {"/", "..", "/v1/stats/.."},
    };
    for (const auto& [suffix, name, target] : cases) {
        const ScopedBackendUrl scoped(backend.url() + suffix);
        expect_resolved(fetch_stats(name, test_limits), R"({"ok":true})");
    }

    std::vector<std::string> expected_targets;
    for (const auto& c : cases) {
        expected_targets.push_back(c.target);
    }
    // Targets are kept in call order, so equality also shows one request per call and no retries.
    EXPECT_EQ(log.targets(), expected_targets);
    // Host and Accept are libcurl's; the rest are httplib's notes on the connection.
    const std::set<std::string> expected_headers = {"Host",        "Accept",     "REMOTE_ADDR",
                                                    "REMOTE_PORT", "LOCAL_ADDR", "LOCAL_PORT"};
    // Any header fetch_stats added, such as a user agent or an authorization header, would appear
    // in this set and fail the comparison.
    EXPECT_EQ(log.header_names(), expected_headers);
}

// The refused ids are: empty, one character short, a path, the valid id with a query appended, and
// one whose last character is outside hex. Each gets bad_account_id_message before any request, so
// the log holds only the two valid queries; the valid uppercase id is sent as written.
TEST(FetchStats, AsksByIdAndRefusesAnIdThatIsNoneWithoutAnyRequest) {
    using velkor::stats::StatsQuery;
    RequestLog log;
    const auto backend = recording_backend(log);
    const ScopedBackendUrl scoped(backend.url());
    const std::string id = "0F3A9C1E5B7D4E2A9C8B6D4F2A1E3C5B";
    expect_resolved(fetch_stats(StatsQuery::by_id("Ancien nom", id), test_limits),
                    R"({"ok":true})");
    expect_resolved(
        fetch_stats(StatsQuery::by_name("Nom Xbox", velkor::stats::Platform::xbl), test_limits),
        R"({"ok":true})");
    const std::vector<std::string> bad_ids = {"", "0F3A9C1E5B7D4E2A9C8B6D4F2A1E3C5",
                                              "../../admin/x", id + "?platform=psn",
                                              "0F3A9C1E5B7D4E2A9C8B6D4F2A1E3C5Z"};
    for (const auto& bad : bad_ids) {
        expect_rejected(fetch_stats(StatsQuery::by_id("x", bad), test_limits),
                        std::string(velkor::stats::bad_account_id_message));
    }
    EXPECT_EQ(log.targets(), (std::vector<std::string>{"/v1/stats/id/" + id,
                                                       "/v1/stats/Nom%20Xbox?platform=xbl"}));
}

// The variable changes between calls, and each request lands on the server it named at that
// moment, so the base URL is not kept from one call to the next: first gets two requests, second
// gets one.
TEST(FetchStats, ReadsBaseUrlAnewAtEveryCall) {
    RequestLog first_log;
    RequestLog second_log;
    const auto first = recording_backend(first_log);
    const auto second = recording_backend(second_log);
    for (const auto* backend : {&first, &second, &first}) {
        const ScopedBackendUrl scoped(backend->url());
        expect_resolved(fetch_stats("p", test_limits), R"({"ok":true})");
    }
    EXPECT_EQ(first_log.targets().size(), 2U);
    EXPECT_EQ(second_log.targets().size(), 1U);
}

TEST(FetchStats, NeverRequestsAnUnusableBaseUrl) {
    RequestLog log;
    const auto backend = recording_backend(log);
    // Were the file: URL read, its JSON would come back as an answer.
    const TemporaryDirectory files;
    ASSERT_TRUE(std::filesystem::exists(files.write("v1/stats/p", R"({"leaked":true})")));
    const std::string port = std::to_string(backend.port());
    const std::vector<std::string> bases = {
        "",
        "/relative",
        "127.0.0.1:" + port,
        "localhost:" + port,
        "file://" + files.path().string(),
        "ftp://127.0.0.1:" + port,
        "gopher://127.0.0.1:" + port,
    };
    for (const auto& base : bases) {
        const ScopedBackendUrl scoped(base);
        SCOPED_TRACE(base);
        expect_rejected(fetch_stats("p", test_limits), unreachable_message);
    }
    EXPECT_TRUE(log.targets().empty());
}

// ---------------------------------------------------------------------------------------------

std::string nested_arrays(std::size_t depth) {
    // Depth 3 gives "[[[]]]". The answer table expects depth 127 to pass and depth 128 to fail to
    // decode.
    return std::string(depth, '[') + std::string(depth, ']');
}

// One row of the answer table. The server picks a row by the path after /v1/stats/, so names must
// be unique; they use only characters the URL encoding leaves unchanged.
struct AnswerCase {
    std::string name;  // the account name, which picks the backend's answer
    int status;
    std::string body;
    bool resolved;
    std::string text;  // the JSON the page receives, or the rejection text
};

// Expected: any 2xx with a JSON body resolves, even one carrying an error member, and an empty
// body fails to decode whatever the status. A failing status adds " (code HTTP <status> <phrase>)"
// to a text chosen by status and reason. For statuses without a text of their own, a text error
// member is shown as sent, the empty one included; anything else gives unknown_answer_message.
TEST(FetchStats, TurnsEachBackendAnswerIntoOneOutcome) {
    // Resolved bodies come back re-serialised. In "sorted", object keys are ordered and a repeated
    // key keeps its last value, so b ends as {"e":1,"f":2}. In "integers", in-range 64-bit values
    // keep their text, -9223372036854775809 becomes -9223372036854775808 and 18446744073709551617
    // becomes 18446744073709551616. Any text after the first value fails to decode.
    const std::vector<AnswerCase> cases = {
        {"sorted", 200, R"({"b":1,"a":{"d":[{"y":1,"x":2}],"c":3},"b":{"f":0,"e":1,"f":2}})", true,
         R"({"a":{"c":3,"d":[{"x":2,"y":1}]},"b":{"e":1,"f":2}})"},
        {"null", 200, "null", true, "null"},
        {"error-member", 200, R"({"error":"x"})", true, R"({"error":"x"})"},
        {"created", 201, R"([1,"a"])", true, R"([1,"a"])"},
        {"empty-200", 200, "", false, decode_error_message},
        {"empty-204", 204, "", false, decode_error_message},
        {"json-404", 404, R"({"error":"pas ici"})", false,
         not_found_message + " (code HTTP 404 Not Found)"},
        {"html-404", 404, "<html><body>Not Found</body></html>", false, decode_error_message},
        {"private-404", 404, R"({"error":"x","reason":"private"})", false,
         private_message + " (code HTTP 404 Not Found)"},
        {"unknown-404", 404, R"({"reason":"unknown"})", false,
         unknown_message + " (code HTTP 404 Not Found)"},
        // Only the two words the backend uses count; anything else is a 404 that says nothing.
        {"other-reason-404", 404, R"({"reason":"Private"})", false,
         not_found_message + " (code HTTP 404 Not Found)"},
        {"reason-not-text-404", 404, R"({"reason":["private"]})", false,
         not_found_message + " (code HTTP 404 Not Found)"},
        // A reason means nothing beside another status.
        {"reason-400", 400, R"({"error":"Nom invalide","reason":"private"})", false,
         "Nom invalide (code HTTP 400 Bad Request)"},
        {"401", 401, "{}", false, api_key_message + " (code HTTP 401 Unauthorized)"},
        // A service without a provider key of its own says so; only its 401 means that.
        {"401-no-key", 401, R"({"error":"x","reason":"no-provider-key"})", false,
         service_without_key_message + " (code HTTP 401 Unauthorized)"},
        {"403-no-key", 403, R"({"error":"x","reason":"no-provider-key"})", false,
         api_key_message + " (code HTTP 403 Forbidden)"},
        {"403", 403, R"({"error":"cl\u00e9"})", false,
         api_key_message + " (code HTTP 403 Forbidden)"},
        {"400-text", 400, R"({"error":"Nom invalide"})", false,
         "Nom invalide (code HTTP 400 Bad Request)"},
        {"400-empty-text", 400, R"({"error":""})", false, " (code HTTP 400 Bad Request)"},
        {"400-number", 400, R"({"error":42})", false,
         unknown_answer_message + " (code HTTP 400 Bad Request)"},
        {"418", 418, "{}", false, unknown_answer_message + " (code HTTP 418 I'm a teapot)"},
        {"402", 402, R"({"error":"Quota \u00e9puis\u00e9"})", false,
         "Quota \xC3\xA9puis\xC3\xA9 (code HTTP 402 Payment Required)"},
        // Only an object has members: an array body has no `error`.
        {"428", 428, R"(["error"])", false,
         unknown_answer_message + " (code HTTP 428 Precondition Required)"},
        {"429", 429, "{}", false, rate_limited_message + " (code HTTP 429 Too Many Requests)"},
        {"503", 503, R"({"error":"x"})", false,
         incident_message + " (code HTTP 503 Service Unavailable)"},
        {"599", 599, "{}", false, incident_message + " (code HTTP 599 <unknown status code>)"},
        // A 3xx without Location is a final answer like any other.
        {"300", 300, R"({"error":"Choisissez"})", false,
         "Choisissez (code HTTP 300 Multiple Choices)"},
        // httplib's own status line says "Internal Server Error" here; it is never used.
        {"999", 999, R"({"error":"x"})", false, "x (code HTTP 999 <unknown status code>)"},
        {"depth-127", 200, nested_arrays(127), true, nested_arrays(127)},
        {"depth-128", 200, nested_arrays(128), false, decode_error_message},
        {"trailing", 200, R"({"a":1} {"b":2})", false, decode_error_message},
        {"trailing-404", 404, R"({"error":"x"}x)", false, decode_error_message},
        {"bad-utf8", 200, "{\"a\":\"\xC3\x28\"}", false, decode_error_message},
        {"integers", 200,
         "[9223372036854775807,-9223372036854775808,18446744073709551615,"
         "-9223372036854775809,18446744073709551617,0.1]",
         true,
         "[9223372036854775807,-9223372036854775808,18446744073709551615,"
         "-9223372036854775808,18446744073709551616,0.1]"},
    };
    // by_name points into cases, which no longer changes. Both are declared before the server, so
    // they outlive the handler that reads them from the server's threads.
    std::map<std::string, const AnswerCase*> by_name;
    for (const auto& c : cases) {
        by_name[c.name] = &c;
    }
    const LoopbackHttpServer backend([&by_name](httplib::Server& server) {
        server.Get("/v1/stats/(.*)",
                   [&by_name](const httplib::Request& request, httplib::Response& response) {
                       // matches[1] is the capture after /v1/stats/ in the path as sent; it equals
                       // the row's name because the names need no encoding.
                       const AnswerCase& answer = *by_name.at(request.matches[1].str());
                       response.status = answer.status;
                       // A body starting with "<" goes out as text/html, like a real error page;
                       // its row still expects a decode error.
                       const bool html = answer.body.starts_with('<');
                       response.set_content(answer.body, html ? "text/html" : "application/json");
                   });
    });
    const ScopedBackendUrl scoped(backend.url());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Outcome outcome = fetch_stats(c.name, test_limits);
        EXPECT_EQ(outcome.ok(), c.resolved) << describe(outcome);
        // json() holds the rejection text for failed outcomes too, so one comparison covers both
        // kinds.
        EXPECT_EQ(outcome.json(), c.text);
    }
}

// ---------------------------------------------------------------------------------------------

TEST(FetchStats, FollowsRedirectsWithinBoundsAndOnlyToHttp) {
    // Expected: a redirect to another loopback server, which itself redirects once, resolves with
    // the final body re-sorted. A relative Location resolves against the current path, turning
    // "relative" into /v1/stats/gone. Ten hops arrive and eleven do not. A loop, a file: or ftp:
    // target, and a redirect whose target stalls past the total bound are each refused as
    // unreachable.
    const TemporaryDirectory files;
    const auto leaked_file = files.write("answer.json", R"({"leaked":true})");
    const LoopbackHttpServer other([](httplib::Server& server) {
        server.Get("/moved", [](const httplib::Request&, httplib::Response& response) {
            response.set_redirect("/final", 308);
        });
        server.Get("/final", [](const httplib::Request&, httplib::Response& response) {
            response.set_content(R"({"z":1,"y":2})", "application/json");
        });
    });
    const LoopbackHttpServer stalled([](httplib::Server& server, const LoopbackHttpServer& self) {
        server.Get(".*", [&self](const httplib::Request&, httplib::Response& response) {
            self.hold(10s);
            response.set_content("{}", "application/json");
        });
    });
    const LoopbackHttpServer backend([&](httplib::Server& server) {
        server.Get("/v1/stats/elsewhere", [&](const httplib::Request&, httplib::Response& r) {
            r.set_redirect(other.url() + "/moved", 307);
        });
        server.Get("/v1/stats/relative", [](const httplib::Request&, httplib::Response& r) {
            r.set_redirect("gone", 302);
        });
        server.Get("/v1/stats/gone", [](const httplib::Request&, httplib::Response& r) {
            r.status = 404;
            r.set_content(R"({"error":"x"})", "application/json");
        });
        // /v1/stats/N redirects N times before answering.
        server.Get(R"(/v1/stats/(\d+))", [](const httplib::Request& request, httplib::Response& r) {
            // Redirects from N to N-1 until 0 answers, so fetch_stats("10") takes ten hops and
            // "11" takes eleven.
            const int hops = std::stoi(request.matches[1].str());
            if (hops == 0) {
                r.set_content(R"({"arrived":true})", "application/json");
            } else {
                r.set_redirect("/v1/stats/" + std::to_string(hops - 1), 301);
            }
        });
        server.Get("/v1/stats/loop", [](const httplib::Request&, httplib::Response& r) {
            r.set_redirect("/v1/stats/loop", 302);
        });
        server.Get("/v1/stats/to-file", [&](const httplib::Request&, httplib::Response& r) {
            r.set_redirect("file://" + leaked_file.string(), 302);
        });
        server.Get("/v1/stats/to-ftp", [&](const httplib::Request&, httplib::Response& r) {
            r.set_redirect("ftp://127.0.0.1:" + std::to_string(other.port()) + "/x", 302);
        });
        // The redirect's head arrives; the response whose body counts never does.
        server.Get("/v1/stats/to-stalled", [&](const httplib::Request&, httplib::Response& r) {
            r.set_redirect(stalled.url() + "/x", 302);
        });
    });
    const ScopedBackendUrl scoped(backend.url());
    // The 1 s total bound is well under the stalled server's 10 s hold, so the to-stalled call
    // ends on it.
    const RequestLimits short_limits = time_bounds(2'000ms, 1'000ms);

    expect_resolved(fetch_stats("elsewhere", test_limits), R"({"y":2,"z":1})");
    expect_rejected(fetch_stats("relative", test_limits),
                    not_found_message + " (code HTTP 404 Not Found)");
    expect_resolved(fetch_stats("10", test_limits), R"({"arrived":true})");
    for (const std::string name : {"11", "loop", "to-file", "to-ftp"}) {
        SCOPED_TRACE(name);
        expect_rejected(fetch_stats(name, test_limits), unreachable_message);
    }
    expect_rejected(fetch_stats("to-stalled", short_limits), unreachable_message);
}

TEST(FetchStats, RefusedConnectionIsUnreachable) {
    // The server lives only inside the block, so its port no longer has this test's listener when
    // the call is made.
    std::string closed_url;
    {
        const LoopbackHttpServer gone([](httplib::Server&) {});
        closed_url = gone.url();
    }
    const ScopedBackendUrl scoped(closed_url);
    expect_rejected(fetch_stats("p", test_limits), unreachable_message);
}

// Expected: a total bound that fires before any response head gives unreachable_message, and one
// that fires mid-body gives a decode error. A body that ends short of its announced length is also
// a decode error, even within the normal bounds.
TEST(FetchStats, TimeBoundEndsRequestBeforeHeadAsUnreachableAndDuringBodyAsDecodeError) {
    const LoopbackHttpServer backend([](httplib::Server& server, const LoopbackHttpServer& self) {
        server.Get("/v1/stats/silent", [&self](const httplib::Request&, httplib::Response& r) {
            self.hold(10s);
            r.set_content("{}", "application/json");
        });
        server.Get("/v1/stats/stalls-body", [&self](const httplib::Request&, httplib::Response& r) {
            // Announces 100 bytes, sends "[1," and then holds 10 s, so the client has a head and a
            // partial body when the 1 s bound fires.
            r.set_content_provider(
                100, "application/json",
                [&self](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                    if (offset == 0) {
                        return sink.write("[1,", 3);
                    }
                    self.hold(10s);
                    return false;
                });
        });
        server.Get("/v1/stats/cut-body", [](const httplib::Request&, httplib::Response& r) {
            r.set_content_provider(100, "application/json",
                                   [](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                       // Returns true after writing "[1," at offset 0 and false on
                                       // the next call at offset 3, so the server stops with 97 of
                                       // the 100 announced bytes unsent.
                                       return offset == 0 && sink.write("[1,", 3);
                                   });
        });
    });
    const ScopedBackendUrl scoped(backend.url());
    const RequestLimits short_limits = time_bounds(2'000ms, 1'000ms);
    expect_rejected(fetch_stats("silent", short_limits), unreachable_message);
    expect_rejected(fetch_stats("stalls-body", short_limits), decode_error_message);
    expect_rejected(fetch_stats("cut-body", test_limits), decode_error_message);
}

// Sixteen calls run on their own threads against a server that holds each request 50 ms, so the
// calls overlap. Each answer echoes its own name, showing that no call receives another's result.
TEST(FetchStats, CallsOnSeveralThreadsEachGetTheirOwnAnswer) {
    constexpr std::size_t call_count = 16;
    const LoopbackHttpServer backend(
        [](httplib::Server& server) {
            server.Get("/v1/stats/(.*)", [](const httplib::Request& request, httplib::Response& r) {
                // Held long enough that the calls overlap.
                std::this_thread::sleep_for(50ms);
                const std::string name = request.matches[1].str();
                if (name.ends_with('7')) {
                    r.status = 404;
                }
                r.set_content(R"({"name":")" + name + R"("})", "application/json");
            });
        },
        call_count);
    const ScopedBackendUrl scoped(backend.url());

    // One slot per thread, written only by its own thread; joining before reading makes the writes
    // visible without a lock.
    std::vector<std::optional<Outcome>> outcomes(call_count);
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < call_count; ++i) {
        threads.emplace_back([&outcomes, i] {
            outcomes[i] = fetch_stats("player" + std::to_string(i), test_limits);
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    for (std::size_t i = 0; i < call_count; ++i) {
        SCOPED_TRACE(i);
        ASSERT_TRUE(outcomes[i].has_value());
        // For i below 16, only i = 7 gives a name ending in 7, the one the server answers with
        // 404.
        if (i % 10 == 7) {
            expect_rejected(*outcomes[i], not_found_message + " (code HTTP 404 Not Found)");
        } else {
            expect_resolved(*outcomes[i], R"({"name":"player)" + std::to_string(i) + R"("})");
        }
    }
}

// ---------------------------------------------------------------------------------------------

// A backend body is read up to a bound, announced length or not; a longer one is left unread
// and the call fails as a body that does not decode.
TEST(FetchStats, RefusesABodyLongerThanTheBoundWhetherAnnouncedOrNot) {
    // sized-N sends exactly N bytes: "[" plus N-2 spaces plus "]". So sized-4096 sits on the bound
    // and resolves as "[]", while sized-4097 is one byte over and must fail to decode.
    constexpr std::size_t body_bound = 4'096;
    // Set on the server's handler thread and polled on the test thread, hence atomic.
    std::atomic<bool> chunked_client_left{false};
    const LoopbackHttpServer backend([&](httplib::Server& server) {
        server.Get(R"(/v1/stats/sized-(\d+))",
                   [](const httplib::Request& request, httplib::Response& r) {
                       const auto length = std::stoul(request.matches[1].str());
                       r.set_content("[" + std::string(length - 2, ' ') + "]", "application/json");
                   });
        // No Content-Length: only counting in the write callback can stop this one.
        server.Get("/v1/stats/chunked", [&](const httplib::Request&, httplib::Response& r) {
            r.set_chunked_content_provider(
                "application/json", [&](std::size_t offset, httplib::DataSink& sink) {
                    // After the opening "[", each piece is 1 KiB of spaces, so the body only
                    // closes past 256 MiB.
                    const std::string piece = offset == 0 ? "[" : std::string(1'024, ' ');
                    // Far more than the socket buffers hold: the server sees the client
                    // leave long before the end.
                    if (offset > (std::size_t{256} << 20U)) {
                        // The comma expression calls done() and yields true, so success is
                        // reported only if the closing bracket was written.
                        return sink.write("]", 1) && (sink.done(), true);
                    }
                    if (!sink.write(piece.data(), piece.size())) {
                        chunked_client_left = true;
                        return false;
                    }
                    return true;
                });
        });
    });
    const ScopedBackendUrl scoped(backend.url());
    RequestLimits limits = test_limits;
    limits.max_body_bytes = body_bound;

    expect_resolved(fetch_stats("sized-" + std::to_string(body_bound), limits), "[]");
    expect_rejected(fetch_stats("sized-" + std::to_string(body_bound + 1), limits),
                    decode_error_message);
    expect_rejected(fetch_stats("chunked", limits), decode_error_message);
    // The server notices once the socket buffers between them are full.
    for (int i = 0; i < 1'000 && !chunked_client_left; ++i) {
        std::this_thread::sleep_for(10ms);
    }
    EXPECT_TRUE(chunked_client_left);
    // The bound the program uses lets the backend's answers through and stops a flood early.
    EXPECT_EQ(RequestLimits{}.max_body_bytes, std::size_t{8} << 20U);
}

// A server that sends its head and then a byte now and then holds nothing for long: below the
// low-speed bound the transfer ends, well before the total time bound.
TEST(FetchStats, ATricklingServerIsCutOffByTheLowSpeedBound) {
    // Set on the server's thread: trickle_finished only if all 60 bytes went out.
    std::atomic<bool> client_left{false};
    std::atomic<bool> trickle_finished{false};
    const LoopbackHttpServer backend([&](httplib::Server& server, const LoopbackHttpServer& self) {
        server.Get("/v1/stats/trickle", [&](const httplib::Request&, httplib::Response& r) {
            r.set_chunked_content_provider(
                "application/json", [&](std::size_t offset, httplib::DataSink& sink) {
                    if (offset >= 60) {  // 60 bytes over 12 s, if the client stays
                        trickle_finished = true;
                        sink.done();
                        return true;
                    }
                    // One byte every 200 ms is 5 bytes per second, far below the default bound of
                    // 1024 bytes per second. With low_speed_time at 1 s, the call is expected to
                    // end about a second in, long before the 30 s total bound or the 12 s the
                    // trickle needs.
                    self.hold(200ms);
                    if (!sink.write(offset == 0 ? "[" : " ", 1)) {
                        client_left = true;
                        return false;
                    }
                    return true;
                });
        });
        // The 15 s hold is under the 30 s total bound, so only the 1 s low-speed bound can end
        // this call early.
        server.Get("/v1/stats/silent", [&self](const httplib::Request&, httplib::Response& r) {
            self.hold(15s);
            r.set_content("{}", "application/json");
        });
    });
    const ScopedBackendUrl scoped(backend.url());
    RequestLimits limits = test_limits;
    limits.total_timeout = 30s;
    limits.low_speed_time = 1s;
    expect_rejected(fetch_stats("trickle", limits), decode_error_message);
    EXPECT_FALSE(trickle_finished);
    // A server that never answers is cut off the same way, before any head: unreachable.
    expect_rejected(fetch_stats("silent", limits), unreachable_message);
    EXPECT_EQ(RequestLimits{}.low_speed_bytes_per_second, 1'024);
    EXPECT_EQ(RequestLimits{}.low_speed_time, 10s);
}

// The backend may send the host elsewhere, but only on its own scheme and only to an internal
// address (loopback, private, link-local) when it is internal itself. Here 127.0.0.2 stands in
// for a public backend and 127.0.0.1 for the user's internal services.
TEST(FetchStats, RedirectsStayOnTheSchemeAndOffInternalAddressesFromAPublicBackend) {
    RequestLog internal_log;
    const LoopbackHttpServer internal = recording_backend(internal_log);
    const LoopbackHttpServer public_elsewhere(
        [](httplib::Server& server) {
            server.Get(".*", [](const httplib::Request&, httplib::Response& r) {
                r.set_content(R"({"elsewhere":true})", "application/json");
            });
        },
        8, "127.0.0.2");
    // Returns a server setup whose every GET answers 302 to target; target is copied into each
    // lambda, so it outlives this call.
    const auto redirects_to = [](const std::string& target) {
        return [target](httplib::Server& server) {
            server.Get(".*", [target](const httplib::Request&, httplib::Response& r) {
                r.set_redirect(target, 302);
            });
        };
    };
    const std::string internal_address = "http://127.0.0.1:" + std::to_string(internal.port());
    const std::string internal_by_name = "http://localhost:" + std::to_string(internal.port());
    const LoopbackHttpServer public_to_internal(redirects_to(internal_address + "/x"), 8,
                                                "127.0.0.2");
    const LoopbackHttpServer public_to_internal_name(redirects_to(internal_by_name + "/x"), 8,
                                                     "127.0.0.2");
    const LoopbackHttpServer public_to_public(redirects_to(public_elsewhere.url() + "/x"), 8,
                                              "127.0.0.2");
    const LoopbackHttpServer internal_to_internal(redirects_to(internal_address + "/x"));

    RequestLimits limits = test_limits;
    limits.is_internal_address = [](std::string_view address) { return address != "127.0.0.2"; };
    struct Case {
        const LoopbackHttpServer* backend;
        std::optional<std::string> answer;  // nothing: refused as unreachable
    };
    const std::vector<Case> cases = {
        {&public_to_internal, std::nullopt},
        {&public_to_internal_name, std::nullopt},
        {&public_to_public, R"({"elsewhere":true})"},
        // A backend the user runs on their own machine keeps working.
        {&internal_to_internal, R"({"ok":true})"},
    };
    for (const auto& [backend, answer] : cases) {
        SCOPED_TRACE(backend->url());
        const ScopedBackendUrl scoped(backend->url());
        const Outcome outcome = fetch_stats("p", limits);
        if (answer) {
            expect_resolved(outcome, *answer);
        } else {
            expect_rejected(outcome, unreachable_message);
        }
    }
    // Only the internal backend's own redirect reached the internal service.
    EXPECT_EQ(internal_log.targets(), std::vector<std::string>{"/x"});
}

}  // namespace
