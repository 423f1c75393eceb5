/*
 * HTTPS test servers that answer like the two statistics providers, built on FakeProviderBase,
 * which owns the loopback server, counts each request by kind with its arrival time, and produces
 * the slow, delayed, unreadable and oversized answers both fakes share. Each fake registers its
 * routes in its constructor and only then starts the server; handlers run on the server's worker
 * threads, so counts, renames and tokens sit behind mutexes. FakeEpic answers its data routes only
 * for bearer tokens issued by its own token route, and both fakes turn account ids back into names
 * through fake_account_id and fake_account_name, with Renames taking precedence.
 */
#pragma once

// Loopback stand-ins for the two statistics providers, speaking their documented requests and
// answers. The player name picks the scenario:
//   "Corbeau Rouge"  success (the committed provider fixtures)
//   "Inconnu"        unknown account          "Prive"     private statistics
//   "Debutant"       never played             "Limite"    429 with Retry-After: 7
//   "Panne"          500                      "Lent"      answers after the call bound
//   "Illisible"      200 with a non-JSON body "Enorme"    200 with a 5 MiB body
//   "Retard*"        success after `delay`
// Every other name is a success with the fixture's figures under that name.

#include <httplib.h>
#include <openssl/evp.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <vector>

#include "support/loopback_http_server.h"
#include "support/test_tls.h"

namespace velkor::test {

// Read and parsed afresh for every request, so each handler edits its own copy of the fixture.
inline std::string fixture(const std::string& name) {
    return read_file(std::filesystem::path(VELKOR_SOURCE_DIR) / "tests/fixtures/backend" / name);
}

// Only ASCII A to Z is folded; other bytes, UTF-8 accented letters included, are left as they are,
// so "Prive" matches "prive" but an accented spelling would not.
inline std::string lowered(std::string text) {
    for (auto& c : text) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return text;
}

// The fakes' account ids: a player's folded name in hex, padded to Epic's 32 digits, so that a
// scenario name reached by id is still that scenario.
inline std::string fake_account_id(const std::string& name) {
    static constexpr char hex_digits[] = "0123456789abcdef";
    std::string id;
    // Only the first 16 bytes are used, giving at most 32 digits; names sharing their first 16
    // folded bytes therefore share one id. For example "ab" gives 6162 followed by 28 zeros.
    for (const char c : lowered(name).substr(0, 16)) {
        const auto byte = static_cast<unsigned char>(c);
        id += hex_digits[byte >> 4];
        id += hex_digits[byte & 15];
    }
    // The zero padding ends in 00 pairs, which fake_account_name reads as the end of the name.
    id.resize(32, '0');
    return id;
}

// Reads two hex digits at a time and stops at the first 00 byte, ignoring an odd trailing digit.
// The name comes back folded, since the id was built from lowered text, so an id made from "Prive"
// gives "prive".
inline std::string fake_account_name(const std::string& id) {
    std::string name;
    for (std::size_t at = 0; at + 1 < id.size(); at += 2) {
        const auto byte = std::stoi(id.substr(at, 2), nullptr, 16);
        if (byte == 0) break;
        name += static_cast<char>(byte);
    }
    return name;
}

// Accounts renamed since their first answer, by id.
class Renames {
  public:
    // Later lookups by this id answer with the new name; the mutex lets a test rename while
    // handler threads are reading.
    void rename(const std::string& id, std::string name) {
        const std::lock_guard lock(mutex_);
        names_[id] = std::move(name);
    }
    // otherwise is returned when no rename has been recorded for the id.
    std::string name_of(const std::string& id, std::string otherwise) const {
        const std::lock_guard lock(mutex_);
        const auto found = names_.find(id);
        return found == names_.end() ? otherwise : found->second;
    }

  private:
    mutable std::mutex mutex_;
    std::map<std::string, std::string> names_;
};

class FakeProviderBase {
  public:
    // The server gets 32 worker threads, so concurrent requests from the service reach the
    // handlers in parallel.
    explicit FakeProviderBase(const TestCertificates& certificates)
        : server_(https_server(certificates, {.worker_threads = 32, .tcp_nodelay = true})) {}
    virtual ~FakeProviderBase() = default;
    FakeProviderBase(const FakeProviderBase&) = delete;
    FakeProviderBase& operator=(const FakeProviderBase&) = delete;

    [[nodiscard]] std::string base_url() const { return server_->url(); }
    // Requests of one kind ("stats", "lookup", "token", ...), or all of them.
    int calls(const std::string& kind = "") const {
        std::lock_guard lock(mutex_);
        // Only counted kinds are summed, so notes never add to the total.
        if (kind.empty()) {
            int total = 0;
            for (const auto& [name, count] : calls_) total += count;
            return total;
        }
        // Counted kinds are looked up first and notes second, so a note such as "stats-epic" can
        // be asked for like a kind; a kind never seen gives 0.
        const auto found = calls_.find(kind);
        if (found != calls_.end()) return found->second;
        const auto noted = notes_.find(kind);
        return noted == notes_.end() ? 0 : noted->second;
    }
    // Arrivals are cleared too, so a later rate check sees only requests made after the reset.
    void reset_calls() {
        std::lock_guard lock(mutex_);
        calls_.clear();
        notes_.clear();
        arrivals_.clear();
    }
    // When each request arrived, for checks of the rate the provider sees.
    std::vector<std::chrono::steady_clock::time_point> arrivals() const {
        std::lock_guard lock(mutex_);
        return arrivals_;
    }

    // delay holds names starting with "retard"; slow holds "lent", longer than the one-second call
    // bound the harness settings use.
    std::chrono::milliseconds delay{200};
    std::chrono::milliseconds slow{3'000};
    Renames renames;

  protected:
    // Each counted request also records one arrival time, whereas note records none.
    void count(const std::string& kind) {
        std::lock_guard lock(mutex_);
        ++calls_[kind];
        arrivals_.push_back(std::chrono::steady_clock::now());
    }
    // A finer kind of a request already counted: no second arrival.
    void note(const std::string& kind) {
        std::lock_guard lock(mutex_);
        ++notes_[kind];
    }
    // Subclasses add their routes here and then call start, which both constructors do in that
    // order.
    httplib::Server& routes() { return server_->routes(); }
    void start() { server_->start(); }

    // Common scenarios; true when the response is written.
    bool scenario(const std::string& name, httplib::Response& response) {
        // The hold cases return false so the caller goes on to write its normal answer after the
        // pause.
        const auto key = lowered(name);
        if (key == "lent") {
            server_->hold(slow);
        } else if (key.starts_with("retard")) {
            server_->hold(delay);
        } else if (key == "illisible") {
            response.set_content("<html>maintenance</html>", "text/html");
            return true;
        } else if (key == "enorme") {
            // 5u << 20 is 5,242,880 spaces before "{}", so the body is valid JSON that is simply
            // very large.
            response.set_content(std::string(5u << 20, ' ') + "{}", "application/json");
            return true;
        }
        return false;
    }

  private:
    mutable std::mutex mutex_;
    std::map<std::string, int> calls_;
    std::map<std::string, int> notes_;
    std::vector<std::chrono::steady_clock::time_point> arrivals_;
    // Last, so that it stops, and its handlers end, before the counts they write go.
    std::unique_ptr<LoopbackHttpServer> server_;
};

class FakeFortniteApi final : public FakeProviderBase {
  public:
    FakeFortniteApi(const TestCertificates& certificates, std::string key)
        : FakeProviderBase(certificates), key_(std::move(key)) {
        // Both stats routes count as "stats", while the note records the account type, for example
        // "stats-psn"; it is recorded before the parameters are validated.
        routes().Get("/v2/stats/br/v2",
                     [this](const httplib::Request& request, httplib::Response& response) {
                         count("stats");
                         note("stats-" + request.get_param_value("accountType"));
                         answer(request, response);
                     });
        // The route accepts upper-case hex, which fake_account_name also decodes.
        routes().Get(R"(/v2/stats/br/v2/([0-9a-fA-F]+))",
                     [this](const httplib::Request& request, httplib::Response& response) {
                         count("stats");
                         note("stats-by-id");
                         answer_by_id(request, response);
                     });
        start();
    }

    static constexpr const char* corbeau_id = "0f3a9c1e5b7d4e2a9c8b6d4f2a1e3c5b";

  private:
    // The body repeats the status next to the error text.
    static void error(httplib::Response& response, int status, const std::string& text) {
        response.status = status;
        response.set_content(nlohmann::json{{"status", status}, {"error", text}}.dump(),
                             "application/json");
    }

    void answer(const httplib::Request& request, httplib::Response& response) {
        // The key is compared with the whole header value verbatim, and before every scenario, so
        // a wrong key turns every name into a 401.
        if (request.get_header_value("Authorization") != key_) {
            return error(response, 401, "Invalid API key");
        }
        const auto account_type = request.get_param_value("accountType");
        if ((account_type != "epic" && account_type != "psn" && account_type != "xbl") ||
            request.get_param_value("timeWindow") != "lifetime") {
            return error(response, 400, "unexpected parameters");
        }
        const auto name = request.get_param_value("name");
        const auto key = lowered(name);
        if (key == "inconnu") return error(response, 404, "the requested account does not exist");
        if (key == "prive")
            return error(response, 403, "the requested account's stats are not public");
        if (key == "debutant") {
            return error(response, 404, "the requested profile didnt play any match yet");
        }
        if (key == "limite") {
            response.set_header("X-Ratelimit-Remaining", "0");
            response.set_header("Retry-After", "7");
            return error(response, 429, "rate limited");
        }
        if (key == "panne") return error(response, 500, "internal error");
        // The shared scenarios are reached only after the provider-specific names above.
        if (scenario(name, response)) return;
        auto payload = nlohmann::json::parse(fixture("fortnite-api-stats.json"));
        // Other names keep the caller's spelling, not the lowered key.
        if (key != "corbeau rouge") payload["data"]["account"]["name"] = name;
        response.set_content(payload.dump(), "application/json");
    }

    void answer_by_id(const httplib::Request& request, httplib::Response& response) {
        if (request.get_header_value("Authorization") != key_) {
            return error(response, 401, "Invalid API key");
        }
        // An id lookup carrying name or accountType is refused, so the service's id route must
        // send neither.
        if (request.has_param("accountType") || request.has_param("name")) {
            return error(response, 400, "unexpected parameters");
        }
        const std::string id = request.matches[1];
        // A recorded rename wins, then this fake's fixed success id, then hex decoding; for
        // example 6162 followed by 28 zeros names "ab".
        const auto name =
            renames.name_of(id, id == corbeau_id ? "Corbeau Rouge" : fake_account_name(id));
        const auto key = lowered(name);
        if (key == "inconnu") return error(response, 404, "the requested account does not exist");
        // By id only the unknown and private cases fail; every other name, "limite" and "panne"
        // included, gets the fixture.
        if (key == "prive")
            return error(response, 403, "the requested account's stats are not public");
        auto payload = nlohmann::json::parse(fixture("fortnite-api-stats.json"));
        // The whole account object is replaced, so the answer carries only id and name.
        payload["data"]["account"] = {{"id", id}, {"name", name}};
        response.set_content(payload.dump(), "application/json");
    }

    std::string key_;
};

// FakeEpic accepts these values and epic_credentials hands the same ones to the service, so grants
// succeed only when both sides use one EpicAccount.
struct EpicAccount {
    std::string account_id = "9e9e9e9e9e9e4e9e9e9e9e9e9e9e9e9e";
    std::string device_id = "d3v1ced3v1ce4d3v1ced3v1ced3v1ce0";
    std::string secret = "device-secret-for-tests";
    std::string client_id = "3f69e56c7649492c8cc29f1af08a8a12";
    std::string client_secret = "client-secret-for-tests";
};

class FakeEpic final : public FakeProviderBase {
  public:
    FakeEpic(const TestCertificates& certificates, EpicAccount account)
        : FakeProviderBase(certificates), account_(std::move(account)) {
        // Counted before any check, so refused grants still appear in calls("token").
        routes().Post("/account/api/oauth/token",
                      [this](const httplib::Request& request, httplib::Response& response) {
                          count("token");
                          token(request, response);
                      });
        routes().Get(R"(/account/api/public/account/displayName/(.+))",
                     [this](const httplib::Request& request, httplib::Response& response) {
                         count("lookup");
                         // Every data route counts its request before checking the token, so
                         // refused calls are counted as well.
                         if (authorised(request, response)) lookup(request, response);
                     });
        routes().Get(R"(/account/api/public/account/([0-9a-f]{32}))",
                     [this](const httplib::Request& request, httplib::Response& response) {
                         count("lookup-by-id");
                         if (authorised(request, response)) lookup_by_id(request, response);
                     });
        routes().Get(R"(/account/api/public/account/lookup/externalAuth/(\w+)/displayName/(.+))",
                     [this](const httplib::Request& request, httplib::Response& response) {
                         // The kind carries the platform word from the path, such as "lookup-psn",
                         // before that word is validated.
                         count("lookup-" + std::string(request.matches[1]));
                         if (authorised(request, response)) lookup_console(request, response);
                     });
        routes().Get(R"(/statsproxy/api/statsv2/account/([^/]+))",
                     [this](const httplib::Request& request, httplib::Response& response) {
                         count("stats");
                         if (authorised(request, response)) stats(request, response);
                     });
        routes().Get(R"(/api/v1/games/fortnite/trackprogress/([^/]+))",
                     [this](const httplib::Request& request, httplib::Response& response) {
                         count("progress");
                         if (!authorised(request, response)) return;
                         // Only this fake's fixed success id gets the progress fixture; any other
                         // account gets an empty array unless progress_for_everyone is set.
                         const bool known = request.matches[1] == corbeau_id;
                         if (!progress_for_everyone.empty()) {
                             response.set_content(progress_for_everyone, "application/json");
                         } else {
                             response.set_content(known ? fixture("epic-trackprogress.json") : "[]",
                                                  "application/json");
                         }
                     });
        routes().Get(R"(/api/v1/games/fortnite/tracks/activeBy/(.+))",
                     [this](const httplib::Request& request, httplib::Response& response) {
                         count("tracks");
                         if (authorised(request, response)) {
                             // Every account gets the same tracks fixture.
                             response.set_content(fixture("epic-tracks.json"), "application/json");
                         }
                     });
        start();
    }

    // The next authorised call finds its token expired (1014), as after a restart of Epic's
    // session store; the service must log in again and retry once.
    void expire_current_tokens() {
        // Only access tokens are dropped; refresh tokens stay valid, so the service can renew with
        // refresh_token as well as with device_auth.
        std::lock_guard lock(tokens_mutex_);
        live_tokens_.clear();
    }
    // Every token handed out from now on is refused at once (a session killed elsewhere).
    std::atomic<bool> kill_every_session{false};
    // While set, every grant is refused with the invalid-credentials error, even a correct one;
    // atomic because handler threads read it.
    std::atomic<bool> refuse_grants{false};
    // Set before the first request: the ranked progress every account gets (benchmarks).
    std::string progress_for_everyone;

    // A different fixed id from FakeFortniteApi's; each fake recognises only its own.
    static constexpr const char* corbeau_id = "5b0e7c2a91d44f3c8a6e2d1f0b9c7a34";

  private:
    // The error name and number go into both headers and body.
    static void epic_error(httplib::Response& response, int status, const std::string& code,
                           int numeric, const std::string& message,
                           const nlohmann::json& vars = nlohmann::json::array()) {
        response.status = status;
        response.set_header("X-Epic-Error-Code", std::to_string(numeric));
        response.set_header("X-Epic-Error-Name", code);
        response.set_content(nlohmann::json{{"errorCode", code},
                                            {"errorMessage", message},
                                            {"messageVars", vars},
                                            {"numericErrorCode", numeric},
                                            {"originatingService", "fake"},
                                            {"intent", "prod"}}
                                 .dump(),
                             "application/json");
    }

    std::string basic() const {
        const std::string plain = account_.client_id + ":" + account_.client_secret;
        // EVP_EncodeBlock writes a terminating NUL after the Base64 text, hence the extra byte,
        // which the resize drops; for 5 input bytes that is 4 * ((5 + 2) / 3) + 1 = 9 bytes
        // holding 8 characters.
        std::string encoded(4 * ((plain.size() + 2) / 3) + 1, '\0');
        const int length = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(encoded.data()),
                                           reinterpret_cast<const unsigned char*>(plain.data()),
                                           static_cast<int>(plain.size()));
        encoded.resize(static_cast<std::size_t>(length));
        return "basic " + encoded;
    }

    void token(const httplib::Request& request, httplib::Response& response) {
        // Both sides are lowered, so the case of the scheme and also of the Base64 text is
        // ignored.
        if (lowered(request.get_header_value("Authorization")) != lowered(basic())) {
            return epic_error(response, 400, "errors.com.epicgames.common.oauth.invalid_client",
                              1011, "bad client");
        }
        const auto grant = request.get_param_value("grant_type");
        // A grant type other than device_auth or refresh_token stays unaccepted and gets the
        // invalid-credentials error.
        bool accepted = false;
        if (grant == "device_auth") {
            accepted = request.get_param_value("account_id") == account_.account_id &&
                       request.get_param_value("device_id") == account_.device_id &&
                       request.get_param_value("secret") == account_.secret;
        } else if (grant == "refresh_token") {
            std::lock_guard lock(tokens_mutex_);
            // Refresh tokens are only ever added, so any refresh token issued earlier is accepted.
            accepted = refresh_tokens_.contains(request.get_param_value("refresh_token"));
        }
        if (!accepted || refuse_grants) {
            return epic_error(response, 400,
                              "errors.com.epicgames.account.invalid_account_credentials", 18031,
                              "Sorry the account credentials you are using are invalid");
        }
        // Held while numbering so concurrent grants get distinct tokens; the third grant, for
        // example, issues "eg1~fake3" and "eg1~fakerefresh3".
        std::lock_guard lock(tokens_mutex_);
        const auto number = std::to_string(++issued_);
        const std::string access = "eg1~fake" + number;
        const std::string refresh = "eg1~fakerefresh" + number;
        // Under kill_every_session the access token is never recorded, so its first use fails with
        // 1014, while its refresh token still works and yields another dead token.
        if (!kill_every_session) live_tokens_.insert(access);
        refresh_tokens_.insert(refresh);
        // Tokens are never expired by time here; only expire_current_tokens drops them.
        response.set_content(nlohmann::json{{"access_token", access},
                                            {"expires_in", 7200},
                                            {"expires_at", "2026-09-14T20:02:11.000Z"},
                                            {"token_type", "bearer"},
                                            {"refresh_token", refresh},
                                            {"refresh_expires", 28800},
                                            {"account_id", account_.account_id},
                                            {"client_id", account_.client_id},
                                            {"client_service", "prod-fn"},
                                            {"displayName", "velkor-service"}}
                                 .dump(),
                             "application/json");
    }

    bool authorised(const httplib::Request& request, httplib::Response& response) {
        const auto header = request.get_header_value("Authorization");
        std::lock_guard lock(tokens_mutex_);
        // Unlike the token route, the lower-case "bearer " prefix is required exactly; the 7
        // characters of that prefix are cut off before the lookup.
        if (!header.starts_with("bearer ") || !live_tokens_.contains(header.substr(7))) {
            epic_error(response, 401, "errors.com.epicgames.common.oauth.invalid_token", 1014,
                       "Sorry the authorization token is invalid");
            return false;
        }
        return true;
    }

    // key must already be lowered.
    static std::string id_for(const std::string& key) {
        if (key == "corbeau rouge") return corbeau_id;
        return fake_account_id(key);
    }

    static void not_found(httplib::Response& response, const std::string& name) {
        epic_error(response, 404, "errors.com.epicgames.account.account_not_found", 18007,
                   "Sorry, we couldn't find an account for " + name, nlohmann::json::array({name}));
    }

    void lookup_by_id(const httplib::Request& request, httplib::Response& response) {
        const std::string id = request.matches[1];
        // The same order as the other fake's id route: a recorded rename, then the fixed id, then
        // hex decoding.
        const auto name =
            renames.name_of(id, id == corbeau_id ? "Corbeau Rouge" : fake_account_name(id));
        // An id whose first byte pair is 00 decodes to an empty name and is reported as not found,
        // under the id rather than a name.
        if (lowered(name) == "inconnu" || name.empty()) return not_found(response, id);
        response.set_content(
            nlohmann::json{
                {"id", id}, {"displayName", name}, {"externalAuths", nlohmann::json::object()}}
                .dump(),
            "application/json");
    }

    // "Corbeau PS" is Corbeau Rouge's console name; "Console seule" an account without an Epic
    // display name; "Inconnu" no one.
    void lookup_console(const httplib::Request& request, httplib::Response& response) {
        const std::string platform = request.matches[1];
        const std::string name = request.matches[2];
        const auto key = lowered(name);
        // Only case-insensitive lookups on psn or xbl are accepted.
        if (request.get_param_value("caseInsensitive") != "true" ||
            (platform != "psn" && platform != "xbl")) {
            return epic_error(response, 400, "errors.com.epicgames.common.bad_request", 1001,
                              "bad request");
        }
        if (key == "inconnu") {
            response.set_content("[]", "application/json");
            return;
        }
        // "corbeau ps" resolves to this fake's fixed success id and gains its display name; any
        // other console name gets the hex id of that name and no displayName.
        nlohmann::json account = {
            {"id", key == "corbeau ps" ? corbeau_id : id_for(key)},
            {"externalAuths", {{platform, {{"type", platform}, {"externalDisplayName", name}}}}}};
        if (key == "corbeau ps") account["displayName"] = "Corbeau Rouge";
        response.set_content(nlohmann::json::array({account}).dump(), "application/json");
    }

    void lookup(const httplib::Request& request, httplib::Response& response) {
        const std::string name = request.matches[1];
        const auto key = lowered(name);
        if (key == "inconnu") {
            return epic_error(response, 404, "errors.com.epicgames.account.account_not_found",
                              18007, "Sorry, we couldn't find an account for " + name,
                              nlohmann::json::array({name}));
        }
        // The success name is returned in its canonical spelling; any other name keeps the
        // spelling it was asked with.
        response.set_content(
            nlohmann::json{{"id", id_for(key)},
                           {"displayName", key == "corbeau rouge" ? "Corbeau Rouge" : name},
                           {"externalAuths", nlohmann::json::object()}}
                .dump(),
            "application/json");
    }

    void stats(const httplib::Request& request, httplib::Response& response) {
        const std::string id = request.matches[1];
        // Stats decode the id directly and do not consult renames.
        const std::string key = id == corbeau_id ? "corbeau rouge" : fake_account_name(id);
        if (key == "prive") {
            // A private account gets 204 with no body at all.
            response.status = 204;
            return;
        }
        if (key == "debutant") {
            // A player who never played gets an empty stats object spanning from 0 to the largest
            // 64-bit time.
            response.set_content(nlohmann::json{{"startTime", 0},
                                                {"endTime", 9223372036854775807LL},
                                                {"stats", nlohmann::json::object()},
                                                {"accountId", id}}
                                     .dump(),
                                 "application/json");
            return;
        }
        if (key == "limite") {
            response.set_header("Retry-After", "7");
            return epic_error(response, 429, "errors.com.epicgames.common.throttled", 1041,
                              "Operation access is limited by throttling policy, please try "
                              "again in 7 second(s).",
                              nlohmann::json::array({"7"}));
        }
        if (key == "panne") {
            return epic_error(response, 500, "errors.com.epicgames.common.server_error", 1000,
                              "Sorry an error occurred and we were unable to resolve it "
                              "(tracking id: [fake])");
        }
        // A scenario that only this route knows.
        if (key == "interdit") {
            return epic_error(response, 403, "errors.com.epicgames.common.missing_permission", 1023,
                              "Sorry your login does not posses the permissions",
                              nlohmann::json::array({"fortnite:stats", "READ"}));
        }
        // "illisible", "enorme", "lent" and the "retard" names reach the shared scenarios here
        // through their hex ids.
        if (scenario(key, response)) return;
        auto payload = nlohmann::json::parse(fixture("epic-stats.json"));
        payload["accountId"] = id;
        response.set_content(payload.dump(), "application/json");
    }

    EpicAccount account_;
    // Guards live_tokens_, refresh_tokens_ and issued_, which concurrent handlers all touch.
    std::mutex tokens_mutex_;
    std::set<std::string> live_tokens_;
    std::set<std::string> refresh_tokens_;
    int issued_ = 0;
};

}  // namespace velkor::test
