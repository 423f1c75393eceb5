// The service end to end in this process: real HTTP on loopback towards it, real HTTPS from it
// to the fake providers (test CA) for every provider outcome and the limits; the cache, single
// flight and stale answers around a provider in this process, on the test's clock.

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <thread>
#include <vector>

#include "backend/https_client.h"
#include "backend/provider_terms.h"
#include "support/backend_harness.h"
#include "support/fake_fortnite_api.h"
#include "support/scripted_provider.h"

namespace velkor::backend {
namespace {

using namespace std::chrono_literals;
using test::EpicAccount;
using test::FakeEpic;
using test::FakeFortniteApi;
using test::InProcessBackend;

// Every test in this file shares one certificate set, and its CA is the one the service is told to
// trust.
const test::TestCertificates& certificates() { return test::program_certificates("backend"); }

// Percent-encodes the name so that spaces and non-ASCII letters make a valid request path.
std::string stats_path(const std::string& name) { return "/v1/stats/" + percent_encode(name); }

// Dereferences the result and parses the body; it returns the "error" member, or an empty string
// when the body has none. A body that is not JSON throws.
std::string error_of(const httplib::Result& result) {
    return nlohmann::json::parse(result->body).value("error", "");
}

// Every reply, success or error, must carry the JSON content type with utf-8, the wildcard CORS
// origin, and a non-empty body that parses as JSON.
void expect_json_reply(const httplib::Result& result) {
    ASSERT_TRUE(result);
    EXPECT_EQ(result->get_header_value("Content-Type"), "application/json; charset=utf-8");
    EXPECT_EQ(result->get_header_value("Access-Control-Allow-Origin"), "*");
    EXPECT_FALSE(result->body.empty());
    EXPECT_TRUE(nlohmann::json::accept(result->body));
}

// One provider outcome: the name the fake reacts to, and the status, error text and Retry-After
// the service must return for it.
struct OutcomeCase {
    std::string name;
    int status;
    std::string_view error;  // empty for 200
    // Compared with get_header_value, which returns an empty string when the header is absent, so
    // an empty value here means "no Retry-After".
    std::string retry_after;
};

// Built once and returned by reference; callers copy the list and append the outcomes specific to
// their provider.
const std::vector<OutcomeCase>& shared_outcomes() {
    static const std::vector<OutcomeCase> cases = {
        {"Corbeau Rouge", 200, {}, {}},         {"Inconnu", 404, texts::not_found, {}},
        {"Prive", 404, texts::not_found, {}},   {"Panne", 502, texts::upstream_error, {}},
        {"Lent", 504, texts::timeout, {}},      {"Illisible", 502, texts::unreadable, {}},
        {"Enorme", 502, texts::unreadable, {}},
    };
    return cases;
}

// The provider's 429 pauses every later call to it, so it comes last.
void check_outcomes(const InProcessBackend& backend, std::vector<OutcomeCase> cases) {
    cases.push_back({"Limite", 429, texts::rate_limited, "7"});
    // Retry-After is checked on every case, so only the rate-limited case may carry one.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto result = backend.get(stats_path(c.name));
        expect_json_reply(result);
        EXPECT_EQ(result->status, c.status);
        if (c.status != 200) {
            EXPECT_EQ(error_of(result), c.error);
        }
        EXPECT_EQ(result->get_header_value("Retry-After"), c.retry_after);
    }
}

// A 500 ms call timeout against a fake that takes 2 s turns "Lent" into a 504. For this provider
// "Debutant" is a 404; the Epic fixture expects a 200 instead.
TEST(FortniteApiProvider, EveryOutcomeMapsToItsReply) {
    FakeFortniteApi fake(certificates(), "fa-key");
    auto settings = test::test_settings(certificates());
    test::point_at(settings, fake);
    settings.provider_call_timeout = 500ms;
    fake.slow = 2s;
    const InProcessBackend backend(settings, test::fortnite_api_credentials("fa-key"));
    auto cases = shared_outcomes();
    cases.push_back({"Debutant", 404, texts::not_found, {}});
    check_outcomes(backend, cases);

    const auto answer = nlohmann::json::parse(backend.get(stats_path("Corbeau Rouge"))->body);
    EXPECT_EQ(answer["data"]["provider"], "fortnite-api");
    // The expected value is computed exactly as written, 610 / (480 - 20) = 610 / 460; "Corbeau
    // Rouge" comes from the cache here.
    EXPECT_DOUBLE_EQ(answer["data"]["stats"]["solo"]["kd"].get<double>(), 610.0 / (480 - 20));
}

// The fake accepts only "the-real-key": the service must map the refusal to 401 and never echo the
// key it sent.
TEST(FortniteApiProvider, RefusedKeyGives401) {
    FakeFortniteApi fake(certificates(), "the-real-key");
    auto settings = test::test_settings(certificates());
    test::point_at(settings, fake);
    const InProcessBackend backend(settings, test::fortnite_api_credentials("a-wrong-key"));
    const auto result = backend.get(stats_path("Corbeau Rouge"));
    expect_json_reply(result);
    EXPECT_EQ(result->status, 401);
    EXPECT_EQ(error_of(result), texts::credentials_refused);
    EXPECT_EQ(result->body.find("a-wrong-key"), std::string::npos);
}

// The table of fortnite-api.com answers the app's own source is held to as well, through the
// whole service: the same request, the same answers and failures.
TEST(FortniteApiProvider, AnswersAsTheSharedTableSays) {
    // Bodies are compared with the fetch time removed, since that time differs on each run.
    const test::TableFortniteApi fake(certificates(), "fa-key");
    auto settings = test::test_settings(certificates());
    settings.endpoints.fortnite_api = fake.base_url();
    const InProcessBackend backend(settings, test::fortnite_api_credentials("fa-key"));
    for (const auto& item : test::fortnite_api_table()) {
        SCOPED_TRACE(item.name);
        const auto result = backend.get(stats_path(item.name));
        expect_json_reply(result);
        EXPECT_EQ(result->status, item.velkor.status);
        EXPECT_EQ(test::without_fetch_time(result->body),
                  test::without_fetch_time(item.velkor.body));
        EXPECT_EQ(result->get_header_value("Retry-After"), item.retry_after);
    }
    // Each table row reaches the fake exactly once in total, so no row is answered from the cache
    // or fetched twice.
    EXPECT_EQ(fake.calls(), static_cast<int>(test::fortnite_api_table().size()));
}

// With only the system store, the TLS handshake with the fake fails before any request is sent, so
// the fake counts zero calls and the service answers 502.
TEST(FortniteApiProvider, UntrustedCertificateIsUnreachable) {
    FakeFortniteApi fake(certificates(), "fa-key");
    auto settings = test::test_settings(certificates());
    test::point_at(settings, fake);
    settings.endpoints.extra_ca_file.clear();  // the system store does not know the test CA
    const InProcessBackend backend(settings, test::fortnite_api_credentials("fa-key"));
    const auto result = backend.get(stats_path("Corbeau Rouge"));
    expect_json_reply(result);
    EXPECT_EQ(result->status, 502);
    EXPECT_EQ(fake.calls(), 0);
}

// Members are initialised in declaration order: account before fake, and fake before the settings
// lambda that points at it. Moving a member above the ones it reads would use it uninitialised.
struct EpicFixture : ::testing::Test {
    EpicAccount account;
    FakeEpic fake{certificates(), account};
    Settings settings = [this] {
        auto chosen = test::test_settings(certificates());
        test::point_at(chosen, fake);
        chosen.provider_call_timeout = 500ms;
        return chosen;
    }();
    Credentials credentials = [this] {
        Credentials chosen;
        chosen.epic = test::epic_credentials(account);
        return chosen;
    }();
};

// For this provider a player with no matches is a 200 with an empty stats object, not a 404.
TEST_F(EpicFixture, EveryOutcomeMapsToItsReply) {
    fake.slow = 2s;
    const InProcessBackend backend(settings, credentials);
    const auto never = backend.get(stats_path("Debutant"));
    ASSERT_EQ(never->status, 200);
    EXPECT_EQ(nlohmann::json::parse(never->body)["data"]["stats"], nlohmann::json::object());

    // A lower-case request still returns the account's name in its canonical case, together with
    // the ranked data.
    const auto answer = nlohmann::json::parse(backend.get(stats_path("corbeau rouge"))->body);
    EXPECT_EQ(answer["data"]["account"]["name"], "Corbeau Rouge");
    EXPECT_EQ(answer["ranked"]["modes"][0]["currentDivision"]["divisionName"], "Or II");

    auto cases = shared_outcomes();
    cases.push_back({"Interdit", 403, texts::forbidden, {}});
    check_outcomes(backend, cases);
    EXPECT_EQ(fake.calls("token"), 1);  // one login serves every call
}

// After the fake drops its tokens, the next call is refused once, a new login follows, and the
// call succeeds: two token requests in total.
TEST_F(EpicFixture, ExpiredTokenIsRenewedAndTheCallRetriedOnce) {
    const InProcessBackend backend(settings, credentials);
    ASSERT_EQ(backend.get(stats_path("Premier"))->status, 200);
    fake.expire_current_tokens();
    const auto result = backend.get(stats_path("Second"));
    EXPECT_EQ(result->status, 200);
    EXPECT_EQ(fake.calls("token"), 2);
}

// Every session is killed, so the service logs in, looks up, logs in again, looks up again, then
// gives up with 401: two of each, and no loop.
TEST_F(EpicFixture, TokenRefusedEvenAfterRenewalGives401) {
    fake.kill_every_session = true;
    const InProcessBackend backend(settings, credentials);
    const auto result = backend.get(stats_path("Corbeau Rouge"));
    expect_json_reply(result);
    EXPECT_EQ(result->status, 401);
    EXPECT_EQ(fake.calls("token"), 2);
    EXPECT_EQ(fake.calls("lookup"), 2);
}

// When the grant is refused, no lookup is attempted at all.
TEST_F(EpicFixture, RefusedDeviceAuthGives401) {
    fake.refuse_grants = true;
    const InProcessBackend backend(settings, credentials);
    const auto result = backend.get(stats_path("Corbeau Rouge"));
    EXPECT_EQ(result->status, 401);
    EXPECT_EQ(error_of(result), texts::credentials_refused);
    EXPECT_EQ(fake.calls("lookup"), 0);
}

// The service's own behaviour around a provider in this process, on a clock of the test's.
struct ScriptedFixture : ::testing::Test {
    // The tests move this clock by hand; the backend reads time only through clock.function().
    test::FakeClock clock;
    // Set by start() and valid only while the backend it returned is alive; using it before
    // start() dereferences null.
    test::ScriptedProvider* provider = nullptr;  // owned by the backend

    std::unique_ptr<InProcessBackend> start(const Settings& settings) {
        auto owned = std::make_unique<test::ScriptedProvider>();
        provider = owned.get();
        return std::make_unique<InProcessBackend>(settings, std::move(owned), clock.function());
    }
};

// The second request differs only in letter case and is served from the first entry. The 404 for
// "Inconnu" is cached the same way, so only two provider calls are made in total.
TEST_F(ScriptedFixture, AnswersAnd404sAreCachedByFoldedName) {
    const auto backend = start(test::plain_settings());
    provider->script("Inconnu", ProviderStatus::not_found);
    ASSERT_EQ(backend->get(stats_path("Corbeau Rouge"))->status, 200);
    const auto again = backend->get(stats_path("CORBEAU ROUGE"));
    EXPECT_EQ(again->status, 200);
    EXPECT_EQ(provider->calls(), 1);
    ASSERT_EQ(backend->get(stats_path("Inconnu"))->status, 404);
    ASSERT_EQ(backend->get(stats_path("inconnu"))->status, 404);
    EXPECT_EQ(provider->calls(), 2);  // Corbeau Rouge and Inconnu, once each
}

// Fresh life is 1 s. Advancing 1.1 s makes the entry stale, so the next request asks the provider
// again (call 2) and gets a timeout.
TEST_F(ScriptedFixture, StaleAnswerStandsInForAFailingProvider) {
    auto settings = test::plain_settings();
    settings.cache.fresh = 1s;
    const auto backend = start(settings);
    const auto first = backend->get(stats_path("Retard stale"));
    ASSERT_EQ(first->status, 200);
    clock.advance(1100ms);
    provider->script("Retard stale", ProviderStatus::timeout);
    const auto stale = backend->get(stats_path("Retard stale"));
    ASSERT_EQ(stale->status, 200);
    EXPECT_EQ(stale->body, first->body);
    // At least 1 s has passed on the test clock, so Age is at least 1, and the stale header names
    // the failure it covered.
    EXPECT_GE(std::stoi(stale->get_header_value("Age")), 1);
    EXPECT_EQ(stale->get_header_value("X-Velkor-Stale"), "provider-timeout");
    EXPECT_EQ(provider->calls(), 2);
    // Past its stale life an answer no longer stands in.
    clock.advance(std::chrono::duration_cast<Duration>(settings.cache.stale));
    EXPECT_EQ(backend->get(stats_path("Retard stale"))->status, 504);
}

// The provider holds its answer, so the first request's call stays open while the other 99 arrive
// and join it.
TEST_F(ScriptedFixture, ConcurrentRequestsForOneNameShareOneProviderCall) {
    auto backend = start(test::plain_settings());
    provider->hold();
    std::vector<std::thread> clients;
    std::atomic<int> ok{0};
    for (int i = 0; i < 100; ++i) {
        clients.emplace_back([&] {
            const auto result = backend->get(stats_path("Retard partage"));
            if (result && result->status == 200) ++ok;
        });
    }
    // Every request is in: one runs the call, the 99 others joined it.
    const auto give_up = std::chrono::steady_clock::now() + 10s;
    // Spins until the service counts 99 joined requests or 10 s pass; after a give-up the release
    // still happens, and the final counts show the shortfall.
    while (backend->counters().coalesced < 99 && std::chrono::steady_clock::now() < give_up) {
        std::this_thread::yield();
    }
    // The release is run through on_service_thread rather than directly from the test thread.
    backend->on_service_thread([&] { provider->release(); });
    for (auto& client : clients) client.join();
    EXPECT_EQ(ok, 100);
    // The provider's own count and the service's counter must both show a single call for all 100
    // requests.
    EXPECT_EQ(provider->calls(), 1);
    EXPECT_EQ(backend->counters().provider_calls, 1U);
}

// The pace places one fetch within its two seconds here: the next ones from the same address
// wait for their turn, one more is refused at once.
TEST(Limits, FetchesBeyondThePaceWaitTheirTurnOrAreRefused) {
    FakeFortniteApi fake(certificates(), "fa-key");
    auto settings = test::test_settings(certificates());
    test::point_at(settings, fake);
    settings.fortnite_api_rate = 0.75;  // slots 1.47 s apart
    // Each fetch gets its own name, so no request joins another; three fit within the pace and the
    // fourth is refused at once.
    fake.delay = 300ms;                 // the first fetch still runs when the fourth comes
    const InProcessBackend backend(settings, test::fortnite_api_credentials("fa-key"));
    std::vector<std::thread> clients;
    std::vector<int> statuses(4);
    std::vector<std::string> retry(4);
    for (int i = 0; i < 4; ++i) {
        clients.emplace_back([&, i] {
            const auto result = backend.get(stats_path("Retard " + std::to_string(i)));
            // Each thread writes only its own index, so no lock is needed; the vectors are read
            // only after join.
            statuses[static_cast<std::size_t>(i)] = result->status;
            retry[static_cast<std::size_t>(i)] = result->get_header_value("Retry-After");
        });
        std::this_thread::sleep_for(20ms);  // in order, so the fourth is the one refused
    }
    for (auto& client : clients) client.join();
    EXPECT_EQ(statuses, (std::vector<int>{200, 200, 200, 429}));
    EXPECT_EQ(retry[3], "2");
    EXPECT_EQ(fake.calls(), 3);
    const auto arrivals = fake.arrivals();
    ASSERT_EQ(arrivals.size(), 3U);
    // The third fetch began at least two slots after the first: 2 × 1400 ms = 2800 ms.
    EXPECT_GE(arrivals[2] - arrivals[0], 2 * 1400ms);
}

// At one provider call a second, one fetch runs at a time. An address with a fetch running and
// two more waiting in its line asks for a name a user then asks for too: the user's own turn
// comes as soon as that running fetch ends (it has had none yet), while the flooder's line
// would serve the name third, after its own bound. The shared name is fetched at the user's
// turn, for both of them; the flooder's other name waits in its line and is refused there.
TEST(Limits, JoiningAnotherAddressFetchWaitsOnlyForOwnTurn) {
    FakeFortniteApi fake(certificates(), "fa-key");
    auto settings = test::test_settings(certificates());
    test::point_at(settings, fake);
    // Loopback is a trusted proxy here, so the address in X-Forwarded-For counts as the client's
    // address.
    settings.fortnite_api_rate = 1;
    settings.trusted_proxies = {"127.0.0.1"};
    // A request waits 4 s for its turn, then has 3 s for the call.
    settings.request_deadline = 7s;
    settings.provider_call_timeout = 3s;
    // A 2.5 s provider delay keeps the flooder's first fetch running while the other three
    // requests line up 150 ms apart.
    fake.delay = 2500ms;
    const InProcessBackend backend(settings, test::fortnite_api_credentials("fa-key"));
    struct Ask {
        std::string who;
        std::string address;
        std::string name;
        int expected;
    };
    const std::vector<Ask> asks = {
        {"flooder, running", "198.51.100.1", "Retard a1", 200},
        {"flooder, in line", "198.51.100.1", "Retard a2", 429},
        {"flooder, shared name", "198.51.100.1", "Retard partage", 200},
        {"user, shared name", "203.0.113.5", "Retard partage", 200},
    };
    std::vector<int> statuses(asks.size());
    std::vector<std::thread> clients;
    for (std::size_t i = 0; i < asks.size(); ++i) {
        clients.emplace_back([&, i] {
            // backend.client() gives each thread its own connection, each sending its own
            // forwarded address.
            auto client = backend.client();
            const auto result =
                client.Get(stats_path(asks[i].name), {{"X-Forwarded-For", asks[i].address}});
            // 0 records a request that got no answer at all.
            statuses[i] = result ? result->status : 0;
        });
        std::this_thread::sleep_for(150ms);  // in line in this order
    }
    for (auto& client : clients) client.join();
    for (std::size_t i = 0; i < asks.size(); ++i) {
        EXPECT_EQ(statuses[i], asks[i].expected) << asks[i].who;
    }
    // Only "Retard a1" and the shared name reach the fake; the refused "Retard a2" never does.
    EXPECT_EQ(fake.calls("stats"), 2);
}

TEST(Limits, ProviderRateLimitPausesEveryCallToIt) {
    FakeFortniteApi fake(certificates(), "fa-key");
    auto settings = test::test_settings(certificates());
    test::point_at(settings, fake);
    const InProcessBackend backend(settings, test::fortnite_api_credentials("fa-key"));
    // The fake answers "Limite" with a 429; that answer pauses the provider for every later name.
    ASSERT_EQ(backend.get(stats_path("Limite"))->status, 429);
    const auto paused = backend.get(stats_path("Corbeau Rouge"));
    EXPECT_EQ(paused->status, 429);
    // The pause started with the first 429 and a second may have passed since, so 6 or 7 remains.
    const int retry_after = std::stoi(paused->get_header_value("Retry-After"));
    EXPECT_GE(retry_after, 6);
    EXPECT_LE(retry_after, 7);
    // The paused request for a different name was refused without calling the fake.
    EXPECT_EQ(fake.calls(), 1);
}

TEST(Limits, EachClientAddressHasItsBucket) {
    FakeFortniteApi fake(certificates(), "fa-key");
    auto settings = test::test_settings(certificates());
    test::point_at(settings, fake);
    // 60 per minute refills one request a second, on top of a burst of 3.
    settings.client_per_minute = 60;
    settings.client_burst = 3;
    settings.trusted_proxies = {"127.0.0.1"};
    const InProcessBackend backend(settings, test::fortnite_api_credentials("fa-key"));
    auto client = backend.client();
    const auto from = [&](const std::string& address) {
        return client.Get("/v1/stats/Corbeau", {{"X-Forwarded-For", address}});
    };
    // All requests ask for the same name, so after the first every answer comes from the cache;
    // the fake sees one call.
    for (int i = 0; i < 3; ++i) EXPECT_EQ(from("198.51.100.7")->status, 200);
    const auto refused = from("198.51.100.7");
    expect_json_reply(refused);
    EXPECT_EQ(refused->status, 429);
    // The next token arrives within a second, so Retry-After is 1.
    EXPECT_EQ(refused->get_header_value("Retry-After"), "1");
    // A different address starts with its own full bucket.
    EXPECT_EQ(from("198.51.100.8")->status, 200);
    EXPECT_EQ(fake.calls(), 1);
}

// One subscriber usually holds a whole /64, and the connection cap counts it so: rotating its
// interface ids, or writing one address several ways, wins no more requests than one IPv4
// client gets.
TEST(Limits, ASlash64HasTheBudgetOfOneIPv4Client) {
    FakeFortniteApi fake(certificates(), "fa-key");
    auto settings = test::test_settings(certificates());
    test::point_at(settings, fake);
    // One request a minute after a burst of 3: in each case the first three succeed and the last
    // three are refused. If the six addresses in a case counted apart, all six would be 200.
    settings.client_per_minute = 1;
    settings.client_burst = 3;
    settings.trusted_proxies = {"127.0.0.1"};
    const InProcessBackend backend(settings, test::fortnite_api_credentials("fa-key"));
    auto client = backend.client();
    struct Case {
        std::string what;
        std::vector<std::string> addresses;  // one request from each
    };
    const std::vector<Case> cases = {
        {"one IPv4 client", std::vector<std::string>(6, "198.51.100.7")},
        {"a /64 rotating its interface ids",
         {"2001:db8:a:1::1", "2001:db8:a:1::2", "2001:db8:a:1:5ee:d:be:ef",
          "2001:db8:a:1:ffff:ffff:ffff:ffff", "2001:db8:a:1:1::", "2001:db8:a:1:8000::42"}},
        {"one IPv6 address written several ways",
         {"2001:db8:b:2::7", "2001:DB8:B:2::7", "2001:db8:b:2:0:0:0:7", "2001:0db8:000b:0002::7",
          "2001:db8:b:2:0::0:7", "2001:Db8:b:2::0:7"}},
        {"an IPv4 client written as IPv6",
         {"198.51.100.9", "::ffff:198.51.100.9", "::FFFF:198.51.100.9", "198.51.100.9",
          "::ffff:c633:6409", "198.51.100.9"}},
    };
    // The four cases use different addresses or /64s from one another, so one case does not drain
    // the bucket of another.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<int> statuses;
        for (const auto& address : c.addresses) {
            const auto result = client.Get("/v1/stats/Corbeau", {{"X-Forwarded-For", address}});
            statuses.push_back(result ? result->status : 0);
        }
        EXPECT_EQ(statuses, (std::vector<int>{200, 200, 200, 429, 429, 429}));
    }
    // The next /64 is another subscriber.
    EXPECT_EQ(client.Get("/v1/stats/Corbeau", {{"X-Forwarded-For", "2001:db8:a:2::1"}})->status,
              200);
}

TEST(Routes, OtherPathsMethodsAndMissingProvider) {
    // No credentials are given: a well-formed stats path reaches the missing-provider 401, while
    // bad paths are rejected before that.
    const InProcessBackend backend(test::test_settings(certificates()), Credentials{});
    auto client = backend.client();
    struct Case {
        httplib::Result result;
        int status;
        std::string_view error;
    };
    const std::vector<std::pair<std::string, int>> paths = {
        {"/", 404},
        {"/v1/stats/a/b", 404},
        {"/v1/stats/", 404},
        {"/v1/stats/%FF", 400},
        {"/v1/stats/Corbeau", 401},
    };
    for (const auto& [path, status] : paths) {
        SCOPED_TRACE(path);
        const auto result = client.Get(path);
        expect_json_reply(result);
        EXPECT_EQ(result->status, status);
    }
    // The 401 for a missing provider carries its own error text.
    EXPECT_EQ(error_of(client.Get("/v1/stats/Corbeau")), texts::no_provider);
    const auto posted = client.Post("/v1/stats/Corbeau", "", "text/plain");
    expect_json_reply(posted);
    // A POST to a valid path is a 405 that names GET as the only allowed method.
    EXPECT_EQ(posted->status, 405);
    EXPECT_EQ(posted->get_header_value("Allow"), "GET");
}

// Raw bytes to the service; the whole answer until it closes.
std::string exchange(int port, const std::string& bytes) {
    // Opens a plain TCP connection to loopback; an empty return means the connect itself failed.
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return {};
    }
    (void)::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    std::string answer;
    std::array<char, 4096> chunk{};
    // Reads until the peer closes or recv fails. The call therefore returns only when the service
    // closes the connection, after its answer or its read timeout.
    for (;;) {
        const auto count = ::recv(fd, chunk.data(), chunk.size(), 0);
        if (count <= 0) break;
        answer.append(chunk.data(), static_cast<std::size_t>(count));
    }
    ::close(fd);
    return answer;
}

TEST(Routes, MalformedRequestsGetJsonErrorsAndTheServiceGoesOn) {
    FakeFortniteApi fake(certificates(), "fa-key");
    auto settings = test::test_settings(certificates());
    test::point_at(settings, fake);
    settings.request_read_timeout = 300ms;
    settings.idle_timeout = 1s;
    const InProcessBackend backend(settings, test::fortnite_api_credentials("fa-key"));
    // A 9000-byte header value, used to exceed the service's header bound.
    const std::string big_header = "X-Filler: " + std::string(9000, 'a') + "\r\n";
    struct Case {
        std::string bytes;
        std::string status_line;
    };
    // Oversized head or target gives 431; a NUL byte, raw non-UTF-8 bytes, an unknown method and
    // protocol, percent-encoded bytes that are not valid UTF-8 once decoded, or a header line
    // without a colon each give 400.
    const std::vector<Case> cases = {
        {"GET /v1/stats/x HTTP/1.1\r\nHost: a\r\n" + big_header + "\r\n", "HTTP/1.1 431"},
        {"GET /v1/stats/" + std::string(9000, 'x') + " HTTP/1.1\r\nHost: a\r\n\r\n",
         "HTTP/1.1 431"},
        {std::string("GET /v1/stats/a\0b HTTP/1.1\r\nHost: a\r\n\r\n", 40), "HTTP/1.1 400"},
        {"GET /v1/stats/\xff\xfe HTTP/1.1\r\nHost: a\r\nConnection: close\r\n\r\n", "HTTP/1.1 400"},
        {"BREW /v1/stats/x HTCPCP/1.0\r\n\r\n", "HTTP/1.1 400"},
        {"GET /v1/stats/%E9t%E9 HTTP/1.1\r\nHost: a\r\nConnection: close\r\n\r\n", "HTTP/1.1 400"},
        {"GET /v1/stats/x HTTP/1.1\r\nHost: a\r\nBad Header\r\n\r\n", "HTTP/1.1 400"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.bytes.substr(0, 40));
        const auto answer = exchange(backend.port(), c.bytes);
        EXPECT_TRUE(answer.starts_with(c.status_line)) << answer.substr(0, 80);
        EXPECT_NE(answer.find("application/json; charset=utf-8"), std::string::npos);
        EXPECT_NE(answer.find("{\"error\":"), std::string::npos);
    }
    // A client that sends half a head and stalls is dropped after the read bound.
    const auto start = std::chrono::steady_clock::now();
    // Half a request head, then silence: with a 300 ms read bound the service must close within 3
    // s without writing anything.
    const auto stalled = exchange(backend.port(), "GET /v1/stats/x HTTP/1.1\r\nHost:");
    EXPECT_LT(std::chrono::steady_clock::now() - start, 3s);
    EXPECT_TRUE(stalled.empty());
    // After all the bad connections, a normal request is still served.
    EXPECT_EQ(backend.get(stats_path("Corbeau Rouge"))->status, 200);
}

std::size_t count_of(const std::string& text, std::string_view part) {
    std::size_t count = 0;
    // Each search restarts one character past the last match, so overlapping occurrences are
    // counted too.
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
    return count;
}

TEST(Routes, RequestsAreBoundedWholeAndFramedOneWay) {
    // No credentials and the path "/", so a request that passes framing ends in a 404 instead of
    // reaching a provider.
    const InProcessBackend backend(test::test_settings(certificates()), Credentials{});
    const std::string head = "GET / HTTP/1.1\r\nHost: a\r\n";
    const std::string chunked = head + "Transfer-Encoding: chunked\r\n\r\n";
    std::string many_extensions = chunked;
    // 40 chunks of one data byte each, every chunk carrying a 1000-byte extension: about 40 KB of
    // extensions around 40 bytes of data.
    for (int i = 0; i < 40; ++i) many_extensions += "1;e=" + std::string(1000, 'x') + "\r\na\r\n";
    many_extensions += "0\r\n\r\n";
    // A body that is itself a request: read as one, it would be answered as a second request.
    const std::string smuggled = "0\r\n\r\nGET /v1/stats/x HTTP/1.1\r\nHost: a\r\n\r\n";
    struct Case {
        std::string what;
        std::string bytes;
        std::string status_line;
    };
    // The first four cases exceed a size bound on extensions, trailer or body and get 413. The
    // last three frame the body ambiguously and get 400.
    const std::vector<Case> cases = {
        {"one long chunk extension",
         chunked + "1;e=" + std::string(300'000, 'x') + "\r\na\r\n0\r\n\r\n", "HTTP/1.1 413"},
        {"many chunk extensions", many_extensions, "HTTP/1.1 413"},
        {"long trailer", chunked + "0\r\nX-T: " + std::string(20'000, 'x') + "\r\n\r\n",
         "HTTP/1.1 413"},
        {"long body", head + "Content-Length: 20000\r\n\r\n" + std::string(20'000, 'x'),
         "HTTP/1.1 413"},
        {"chunked then identity", head + "Transfer-Encoding: chunked, identity\r\n\r\n" + smuggled,
         "HTTP/1.1 400"},
        {"unknown coding", head + "Transfer-Encoding: xchunked\r\n\r\n" + smuggled, "HTTP/1.1 400"},
        {"two coding fields",
         head + "Transfer-Encoding: identity\r\nTransfer-Encoding: chunked\r\n\r\n" + smuggled,
         "HTTP/1.1 400"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto answer = exchange(backend.port(), c.bytes);
        EXPECT_TRUE(answer.starts_with(c.status_line)) << answer.substr(0, 80);
        // Exactly one status line: the smuggled GET after the body must never be answered as a
        // second request.
        EXPECT_EQ(count_of(answer, "HTTP/1.1 "), 1U);
        EXPECT_NE(answer.find("{\"error\":"), std::string::npos);
    }
    // Within the bounds, a chunked request is still one request.
    const auto small = exchange(backend.port(), head + "Connection: close\r\n" +
                                                    "Transfer-Encoding: chunked\r\n\r\n" +
                                                    "1;e=x\r\na\r\n0\r\n\r\n");
    EXPECT_TRUE(small.starts_with("HTTP/1.1 404")) << small.substr(0, 80);
}

// Fortnite-api's fake names each account after the name asked for.
TEST(FortniteApiProvider, DottedCapitalIAndDotlessIAreTwoPlayers) {
    FakeFortniteApi fake(certificates(), "fa-key");
    auto settings = test::test_settings(certificates());
    test::point_at(settings, fake);
    const InProcessBackend backend(settings, test::fortnite_api_credentials("fa-key"));
    const auto account_name = [&](const std::string& name) {
        const auto result = backend.get(stats_path(name));
        return result && result->status == 200
                   ? nlohmann::json::parse(result->body)["data"]["account"]["name"]
                   : nlohmann::json();
    };
    // The dotted capital and the dotless small i fold to different names, so two provider calls
    // are made.
    EXPECT_EQ(account_name("İpek"), "İpek");
    EXPECT_EQ(account_name("ıpek"), "ıpek");
    EXPECT_EQ(fake.calls("stats"), 2);
    // Still one player whatever the case of the other letters.
    EXPECT_EQ(account_name("İPEK"), "İpek");
    EXPECT_EQ(fake.calls("stats"), 2);
}

// Twenty addresses (behind the trusted proxy) each ask for new names as fast as they can; one
// more address asks for one name. At the provider's own rate, the flood fills the pace's two
// seconds at once.
TEST(Limits, OneAddressFloodDelaysThatAddressFirst) {
    FakeFortniteApi fake(certificates(), "fa-key");
    auto settings = test::test_settings(certificates());
    test::point_at(settings, fake);
    // Three calls a second; with 60 flooding threads the pace is full almost at once.
    settings.fortnite_api_rate = 3;
    settings.trusted_proxies = {"127.0.0.1"};
    fake.delay = 50ms;
    const InProcessBackend backend(settings, test::fortnite_api_credentials("fa-key"));
    // Warms the cache before the flood so the victim's first request can be a hit.
    ASSERT_EQ(backend.get(stats_path("Retard deja vu"))->status, 200);
    std::atomic<bool> flooding{true};
    std::atomic<int> flood_requests{0};
    std::vector<std::thread> flood;
    for (int address = 1; address <= 20; ++address) {
        for (int worker = 0; worker < 3; ++worker) {
            // Each of the 20 × 3 = 60 threads asks for a new name every round, so its requests are
            // never cache hits; each reads flooding once per round.
            flood.emplace_back([&, address, worker] {
                auto client = backend.client();
                const httplib::Headers from = {
                    {"X-Forwarded-For", "198.51.100." + std::to_string(address)}};
                for (int i = 0; flooding; ++i) {
                    client.Get(stats_path("Retard " + std::to_string(address) + "-" +
                                          std::to_string(worker) + "-" + std::to_string(i)),
                               from);
                    ++flood_requests;
                    std::this_thread::sleep_for(
                        20ms);  // a flood, not a busy loop on the test machine
                }
            });
        }
    }
    // One second of flood before the victim asks, so its uncached request has to compete for the
    // pace.
    std::this_thread::sleep_for(1s);
    auto victim = backend.client();
    const httplib::Headers from_victim = {{"X-Forwarded-For", "203.0.113.5"}};
    const auto cached = victim.Get(stats_path("Retard deja vu"), from_victim);
    const auto fresh = victim.Get(stats_path("Retard victime"), from_victim);
    // The flood stops only after both victim requests have been answered, so the victim's fetch
    // ran during the flood.
    flooding = false;
    for (auto& thread : flood) thread.join();
    ASSERT_TRUE(cached);
    EXPECT_EQ(cached->status, 200);
    ASSERT_TRUE(fresh);
    EXPECT_EQ(fresh->status, 200);
    // More than 60 requests means the 60 threads averaged more than one request each, so the flood
    // was really running.
    EXPECT_GT(flood_requests, 60);
}

}  // namespace
}  // namespace velkor::backend

namespace velkor::backend {
namespace {

// Players by account id, console names and private profiles, for each provider against its
// fake: what differs between them is only which fake and which calls it counts.
struct ProviderCase {
    // Shown in traces so a failure names its provider.
    std::string label;
    // A factory, so each test makes its own fresh fake with zero call counts.
    std::function<std::unique_ptr<test::FakeProviderBase>()> fake;
    // Called anew for each backend, giving credentials that match the fake's account or key.
    std::function<Credentials()> credentials;
    std::string corbeau_id;
    // Joined with "psn" or "xbl" to form the name of the fake's counter, for example "lookup-psn".
    std::string console_lookup;  // the fake's count of console-name lookups, by platform
};

// Rebuilt on every call; no fake exists until a test calls c.fake().
std::vector<ProviderCase> provider_cases() {
    return {
        {"fortnite-api", [] { return std::make_unique<FakeFortniteApi>(certificates(), "fa-key"); },
         [] { return test::fortnite_api_credentials("fa-key"); }, FakeFortniteApi::corbeau_id,
         "stats-"},
        {"epic", [] { return std::make_unique<FakeEpic>(certificates(), EpicAccount{}); },
         [] {
             Credentials credentials;
             credentials.epic = test::epic_credentials(EpicAccount{});
             return credentials;
         },
         FakeEpic::corbeau_id, "lookup-"},
    };
}

// Settings point at the given fake; adjust runs last, so it can override any test default, and an
// empty adjust is skipped.
std::unique_ptr<InProcessBackend> backend_for(const ProviderCase& c,
                                              const test::FakeProviderBase& fake,
                                              const std::function<void(Settings&)>& adjust = {}) {
    auto settings = test::test_settings(certificates());
    test::point_at(settings, fake);
    if (adjust) adjust(settings);
    return std::make_unique<InProcessBackend>(settings, c.credentials());
}

// Parses the body and returns data.account; a body without it yields null, which then fails the
// comparison.
nlohmann::json account_of(const httplib::Result& result) {
    return nlohmann::json::parse(result->body)["data"]["account"];
}

TEST(PlayersById, AnswerNamesTheAccountAsItIsCalledNow) {
    for (const auto& c : provider_cases()) {
        SCOPED_TRACE(c.label);
        const auto fake = c.fake();
        // Every request asks the provider, as a later refresh would.
        const auto backend = backend_for(c, *fake, [](Settings& s) { s.cache.fresh = 0s; });
        const auto first = backend->get("/v1/stats/id/" + c.corbeau_id);
        ASSERT_EQ(first->status, 200);
        EXPECT_EQ(account_of(first),
                  (nlohmann::json{{"id", c.corbeau_id}, {"name", "Corbeau Rouge"}}));
        fake->renames.rename(c.corbeau_id, "Corbeau Noir");
        // The id is sent in upper case, yet the answer gives it exactly as the fake has it.
        std::string upper = c.corbeau_id;
        for (auto& digit : upper) digit = static_cast<char>(std::toupper(digit));
        const auto renamed = backend->get("/v1/stats/id/" + upper);
        ASSERT_EQ(renamed->status, 200);
        EXPECT_EQ(account_of(renamed),
                  (nlohmann::json{{"id", c.corbeau_id}, {"name", "Corbeau Noir"}}));
        // Only the name changed; the statistics are identical to those before the rename.
        EXPECT_EQ(nlohmann::json::parse(renamed->body)["data"]["stats"],
                  nlohmann::json::parse(first->body)["data"]["stats"]);
    }
}

TEST(PlayersById, AnIdIsCachedLikeAName) {
    for (const auto& c : provider_cases()) {
        SCOPED_TRACE(c.label);
        const auto fake = c.fake();
        const auto backend = backend_for(c, *fake);
        ASSERT_EQ(backend->get("/v1/stats/id/" + c.corbeau_id)->status, 200);
        // Taken after the first request, so an unchanged count shows the second was answered from
        // the cache.
        const int calls = fake->calls();
        ASSERT_EQ(backend->get("/v1/stats/id/" + c.corbeau_id)->status, 200);
        EXPECT_EQ(fake->calls(), calls);
    }
}

TEST(PrivateProfiles, A404SaysWhetherThePlayerHidesTheirStatisticsOrIsUnknown) {
    struct Case {
        std::string path;
        std::string reason;
    };
    // Hidden and unknown players, asked by name, by id and on a platform; each gives a 404 with
    // the matching reason.
    const std::vector<Case> cases = {
        {stats_path("Prive"), "private"},
        {stats_path("Inconnu"), "unknown"},
        {"/v1/stats/id/" + test::fake_account_id("Prive"), "private"},
        {"/v1/stats/id/" + test::fake_account_id("Inconnu"), "unknown"},
        {stats_path("Inconnu") + "?platform=psn", "unknown"},
    };
    for (const auto& c : provider_cases()) {
        const auto fake = c.fake();
        const auto backend = backend_for(c, *fake);
        for (const auto& k : cases) {
            SCOPED_TRACE(c.label + " " + k.path);
            // The second answer comes from the cache, reason and all.
            int calls_after_first = 0;
            for (int round = 0; round < 2; ++round) {
                const auto result = backend->get(k.path);
                expect_json_reply(result);
                EXPECT_EQ(result->status, 404);
                const auto body = nlohmann::json::parse(result->body);
                EXPECT_EQ(body.value("reason", ""), k.reason);
                EXPECT_EQ(body.value("error", ""), texts::not_found);
                // Counted after round 0 only, so round 1 must add no calls; the reason survives
                // caching.
                if (round == 0) calls_after_first = fake->calls();
            }
            EXPECT_EQ(fake->calls(), calls_after_first);
        }
    }
}

TEST(ConsoleNames, LookedUpOnTheirPlatformAndCachedApart) {
    for (const auto& c : provider_cases()) {
        SCOPED_TRACE(c.label);
        const auto fake = c.fake();
        const auto backend = backend_for(c, *fake);
        // Each platform triggers exactly one lookup on its own counter, and both resolve to the
        // same account.
        for (const std::string platform : {"psn", "xbl"}) {
            const auto result = backend->get(stats_path("Corbeau PS") + "?platform=" + platform);
            ASSERT_EQ(result->status, 200) << platform;
            EXPECT_EQ(account_of(result)["id"], c.corbeau_id) << platform;
            EXPECT_EQ(fake->calls(c.console_lookup + platform), 1) << platform;
        }
        // The same name without a platform is an Epic name: a third player for the cache.
        ASSERT_EQ(backend->get(stats_path("Corbeau PS"))->status, 200);
        // The two platforms and the plain Epic name are three separate cache entries, hence three
        // stats calls.
        EXPECT_EQ(fake->calls("stats"), 3);
        // Case folding plus a platform hits the psn entry, so the count stays at 3.
        ASSERT_EQ(backend->get(stats_path("CORBEAU PS") + "?platform=psn")->status, 200);
        EXPECT_EQ(fake->calls("stats"), 3);
    }
}

TEST(Routes, AccountIdsAndPlatformsAreCheckedBeforeAnyProvider) {
    const InProcessBackend backend(test::test_settings(certificates()), Credentials{});
    // 32 hex characters: this length and the hex alphabet are what the cases below vary.
    const std::string id = "5b0e7c2a91d44f3c8a6e2d1f0b9c7a34";
    // 401: well formed, and no provider is configured here.
    const std::vector<std::pair<std::string, int>> cases = {
        {"/v1/stats/id/" + id, 401},
        {"/v1/stats/id/5B0E7C2A91D44F3C8A6E2D1F0B9C7A34", 401},
        {"/v1/stats/id/" + id.substr(1), 400},
        {"/v1/stats/id/" + id + "0", 400},
        {"/v1/stats/id/" + id.substr(1) + "g", 400},
        {"/v1/stats/id/" + id.substr(2) + "%41", 400},
        {"/v1/stats/id/", 400},
        {"/v1/stats/id/" + id + "/x", 404},
        {"/v1/stats/id", 401},  // a player named "id"
        {"/v1/stats/Corbeau?platform=psn", 401},
        {"/v1/stats/Corbeau?platform=xbl", 401},
        {"/v1/stats/Corbeau?other=1", 401},
        {"/v1/stats/Corbeau?platform=PSN", 400},
        {"/v1/stats/Corbeau?platform=epic", 400},
        {"/v1/stats/Corbeau?platform=", 400},
        {"/v1/stats/Corbeau?platform", 400},
        {"/v1/stats/Corbeau?platform=psn&platform=xbl", 400},
    };
    for (const auto& [path, status] : cases) {
        SCOPED_TRACE(path);
        const auto result = backend.get(path);
        expect_json_reply(result);
        EXPECT_EQ(result->status, status);
    }
}

}  // namespace
}  // namespace velkor::backend
