// The app's own source against a fake fortnite-api.com over TLS on loopback, trusted through a
// test CA made for the run.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/http_status.h"
#include "core/own_source.h"
#include "support/fake_fortnite_api.h"
#include "support/fortnite_api_table.h"
#include "support/temp_dir.h"
#include "support/test_tls.h"

namespace {

using namespace std::chrono_literals;
using velkor::Outcome;
using velkor::stats::KeyTest;
using velkor::stats::OwnSource;
using velkor::stats::OwnSourceOptions;
using velkor::stats::StatsQuery;
using velkor::test::TableFortniteApi;

constexpr const char* good_key = "fa-good-key-1234";

const velkor::test::TestCertificates& certificates() {
    static const velkor::test::TempDir folder;
    static const velkor::test::TestCertificates made(folder.path(), "own-source");
    return made;
}

// The source's clock: the real one, moved forward by the test.
class TestClock {
  public:
    void advance(std::chrono::steady_clock::duration by) { offset_ += by.count(); }
    [[nodiscard]] std::chrono::steady_clock::time_point now() const {
        return std::chrono::steady_clock::now() +
               std::chrono::steady_clock::duration(offset_.load());
    }

  private:
    std::atomic<std::chrono::steady_clock::rep> offset_{0};
};

OwnSourceOptions options_for(const TableFortniteApi& fake, const TestClock& clock) {
    OwnSourceOptions options;
    options.base_url = fake.base_url() + "/";
    options.ca_file = certificates().ca().string();
    options.limits.connect_timeout = 2s;
    options.limits.total_timeout = 5s;
    options.spacing = 0ms;
    options.now = [&clock] { return clock.now(); };
    return options;
}

Outcome fetch(OwnSource& source, const StatsQuery& query, const std::string& key = good_key) {
    std::promise<Outcome> promise;
    auto outcome = promise.get_future();
    source.fetch(query, key, [&promise](Outcome result) { promise.set_value(std::move(result)); });
    return outcome.get();
}

Outcome fetch(OwnSource& source, const std::string& name, const std::string& key = good_key) {
    return fetch(source, StatsQuery::by_name(name), key);
}

KeyTest test_key(OwnSource& source, const std::string& key) {
    std::promise<KeyTest> promise;
    auto outcome = promise.get_future();
    source.test_key(key, [&promise](KeyTest result) { promise.set_value(std::move(result)); });
    return outcome.get();
}

std::string describe(const Outcome& outcome) {
    return (outcome.ok() ? "resolved " : "rejected ") + outcome.json();
}

const std::string unreachable_text(velkor::stats::backend_unreachable_message);
const std::string key_text(velkor::stats::key_refused_message);

// The shared table, as the page gets it: the service's answer, or the text fetch_stats gives.
TEST(OwnSource, AnswersAsTheSharedTableSays) {
    const TableFortniteApi fake(certificates(), good_key);
    const TestClock clock;
    OwnSource source(options_for(fake, clock));
    for (const auto& item : velkor::test::fortnite_api_table()) {
        SCOPED_TRACE(item.name);
        const Outcome outcome = fetch(source, item.name);
        if (item.app_text.empty()) {
            ASSERT_TRUE(outcome.ok()) << describe(outcome);
            EXPECT_EQ(velkor::test::without_fetch_time(outcome.json()),
                      velkor::test::without_fetch_time(item.velkor.body));
        } else {
            ASSERT_FALSE(outcome.ok()) << describe(outcome);
            EXPECT_EQ(outcome.message(), item.app_text);
        }
    }
    EXPECT_EQ(fake.calls(), static_cast<int>(velkor::test::fortnite_api_table().size()));
}

TEST(OwnSource, SendsTheBareKeyAndAsksByIdOrOnThePlatform) {
    const TableFortniteApi fake(certificates(), good_key);
    const TestClock clock;
    OwnSource source(options_for(fake, clock));
    EXPECT_TRUE(fetch(source, StatsQuery::by_id("x", "0F3A9C1E5B7D4E2A9C8B6D4F2A1E3C5B")).ok());
    EXPECT_FALSE(fetch(source, StatsQuery::by_name("Nom Xbox", velkor::stats::Platform::xbl)).ok());
    EXPECT_EQ(
        fake.targets(),
        (std::vector<std::string>{
            "/v2/stats/br/v2/0F3A9C1E5B7D4E2A9C8B6D4F2A1E3C5B?timeWindow=lifetime&image=none",
            "/v2/stats/br/v2?name=Nom%20Xbox&accountType=xbl&timeWindow=lifetime&image=none"}));
    EXPECT_EQ(fake.keys_seen(), (std::vector<std::string>{good_key, good_key}));
    // An id that is none never reaches the provider.
    const Outcome bad = fetch(source, StatsQuery::by_id("x", "../../v1/admin"));
    EXPECT_EQ(bad.message(), velkor::stats::bad_account_id_message);
    EXPECT_EQ(fake.calls(), 2);
}

TEST(OwnSource, ARefusedKeyGivesTheKeyText) {
    const TableFortniteApi fake(certificates(), good_key);
    const TestClock clock;
    OwnSource source(options_for(fake, clock));
    const Outcome outcome = fetch(source, "Corbeau Rouge", "not-the-key");
    EXPECT_FALSE(outcome.ok());
    EXPECT_EQ(outcome.message(), key_text);
    EXPECT_EQ(outcome.message().find("not-the-key"), std::string::npos);
    // Nothing of a refusal is kept: the right key gets the answer at once.
    EXPECT_TRUE(fetch(source, "Corbeau Rouge").ok());
    EXPECT_EQ(fake.calls(), 2);
}

// An answer is reused for a minute, a player who does not exist for five.
TEST(OwnSource, ReusesAnAnswerForAMinuteAndANotFoundForFive) {
    const TableFortniteApi fake(certificates(), good_key);
    TestClock clock;
    OwnSource source(options_for(fake, clock));
    const Outcome first = fetch(source, "Corbeau Rouge");
    ASSERT_TRUE(first.ok()) << describe(first);
    ASSERT_FALSE(fetch(source, "Inconnu").ok());
    // Names are asked without regard to case.
    EXPECT_EQ(fetch(source, "corbeau ROUGE").json(), first.json());
    EXPECT_FALSE(fetch(source, "INCONNU").ok());
    EXPECT_EQ(fake.calls(), 2);
    clock.advance(61s);
    EXPECT_TRUE(fetch(source, "Corbeau Rouge").ok());
    EXPECT_FALSE(fetch(source, "Inconnu").ok());
    EXPECT_EQ(fake.calls(), 3);
    clock.advance(240s);
    EXPECT_FALSE(fetch(source, "Inconnu").ok());
    EXPECT_EQ(fake.calls(), 4);
}

TEST(OwnSource, ManyAskingForOnePlayerMakeOneCall) {
    TableFortniteApi fake(certificates(), good_key);
    fake.delay_ms = 300;
    const TestClock clock;
    OwnSource source(options_for(fake, clock));
    constexpr int askers = 6;
    std::vector<std::future<Outcome>> outcomes;
    outcomes.reserve(askers);
    for (int i = 0; i < askers; ++i) {
        outcomes.push_back(
            std::async(std::launch::async, [&source] { return fetch(source, "Corbeau Rouge"); }));
    }
    std::vector<std::string> answers;
    for (auto& outcome : outcomes) {
        const Outcome result = outcome.get();
        EXPECT_TRUE(result.ok()) << describe(result);
        answers.push_back(result.json());
    }
    EXPECT_EQ(fake.calls(), 1);
    EXPECT_EQ(std::count(answers.begin(), answers.end(), answers.front()), askers);
}

// Calls are spaced at the provider's pace: one whose turn is too far off is refused at once,
// saying when to come back, and never reaches the provider.
TEST(OwnSource, KeepsThePaceAndRefusesACallWhoseTurnIsTooFarOff) {
    const TableFortniteApi fake(certificates(), good_key);
    TestClock clock;
    auto options = options_for(fake, clock);
    options.spacing = 20s;
    options.max_wait = 5s;
    OwnSource source(std::move(options));
    EXPECT_TRUE(fetch(source, "Corbeau Rouge").ok());
    const Outcome refused = fetch(source, "Sans Trio");
    EXPECT_EQ(refused.message(),
              "Limite de requêtes de fortnite-api.com atteinte. Réessayez dans 20 secondes. "
              "(code HTTP 429 Too Many Requests)");
    EXPECT_EQ(fake.calls(), 1);
    clock.advance(20s);
    EXPECT_TRUE(fetch(source, "Sans Trio").ok());
    EXPECT_EQ(fake.calls(), 2);
}

// After the provider's 429 no call is made until its Retry-After has run.
TEST(OwnSource, HoldsEveryCallWhileTheProvidersRetryAfterRuns) {
    const TableFortniteApi fake(certificates(), good_key);
    TestClock clock;
    OwnSource source(options_for(fake, clock));
    EXPECT_FALSE(fetch(source, "Limite").ok());
    const Outcome held = fetch(source, "Corbeau Rouge");
    EXPECT_FALSE(held.ok());
    EXPECT_NE(held.message().find("Réessayez dans 7 secondes."), std::string::npos)
        << held.message();
    const KeyTest test = test_key(source, good_key);
    EXPECT_EQ(test.outcome, KeyTest::Outcome::rate_limited);
    EXPECT_EQ(test.retry_after_seconds, 7);
    EXPECT_EQ(fake.calls(), 1);
    clock.advance(8s);
    EXPECT_TRUE(fetch(source, "Corbeau Rouge").ok());
    EXPECT_EQ(fake.calls(), 2);
}

TEST(OwnSource, TestingAKeySaysAcceptedRefusedOrUnreachable) {
    const TableFortniteApi fake(certificates(), good_key);
    const TestClock clock;
    OwnSource source(options_for(fake, clock));
    const KeyTest accepted = test_key(source, good_key);
    EXPECT_EQ(accepted.outcome, KeyTest::Outcome::accepted);
    EXPECT_EQ(accepted.message, "Clé acceptée par fortnite-api.com.");
    const KeyTest refused = test_key(source, "wrong-key-5678");
    EXPECT_EQ(refused.outcome, KeyTest::Outcome::refused);
    EXPECT_EQ(refused.message.find("wrong-key-5678"), std::string::npos);
    EXPECT_EQ(fake.keys_seen(), (std::vector<std::string>{good_key, "wrong-key-5678"}));

    std::string closed_url;
    {
        const TableFortniteApi gone(certificates(), good_key);
        closed_url = gone.base_url();
    }
    auto options = options_for(fake, clock);
    options.base_url = closed_url;
    OwnSource nowhere(std::move(options));
    EXPECT_EQ(test_key(nowhere, good_key).outcome, KeyTest::Outcome::unreachable);
    EXPECT_EQ(fetch(nowhere, "Corbeau Rouge").message(), unreachable_text);
}

// Only the provider, over TLS it can verify: an unknown certificate or a plain http address
// never gets the key.
TEST(OwnSource, NeverSendsTheKeyOverUnverifiedOrPlainConnections) {
    const TableFortniteApi fake(certificates(), good_key);
    const TestClock clock;
    auto untrusted = options_for(fake, clock);
    untrusted.ca_file.reset();
    OwnSource source(std::move(untrusted));
    EXPECT_EQ(fetch(source, "Corbeau Rouge").message(), unreachable_text);

    std::atomic<int> plain_calls{0};
    const velkor::test::LoopbackHttpServer plain([&plain_calls](httplib::Server& server) {
        server.Get(".*", [&plain_calls](const httplib::Request&, httplib::Response& response) {
            ++plain_calls;
            response.set_content("{}", "application/json");
        });
    });
    auto plain_options = options_for(fake, clock);
    plain_options.base_url = plain.url();
    OwnSource plain_source(std::move(plain_options));
    EXPECT_EQ(fetch(plain_source, "Corbeau Rouge").message(), unreachable_text);
    EXPECT_EQ(plain_calls, 0);
    EXPECT_EQ(fake.calls(), 0);
}

}  // namespace
