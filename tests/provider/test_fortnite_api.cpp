// fortnite-api.com's requests and the table of its answers against what Velkor replies.

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "provider/answer_builder.h"
#include "provider/fortnite_api.h"
#include "provider/http_text.h"
#include "provider/provider_result.h"
#include "support/fortnite_api_table.h"

namespace {

using namespace std::chrono_literals;
namespace fortnite_api = velkor::provider::fortnite_api;
using velkor::provider::ProviderStatus;

// Used only with texts the parser accepts, since the optional is read without a check.
std::chrono::system_clock::time_point instant(const char* iso) {
    return *velkor::provider::parse_iso_instant(iso);
}

TEST(FortniteApiRequest, AsksByNameOnItsPlatformOrByIdWithTheBareKey) {
    struct Case {
        fortnite_api::Player player;
        std::string url;
    };
    // Names are percent-encoded byte by byte, so '&', '=' and '#' stay inside the name rather than
    // adding parameters, and the UTF-8 bytes of 'é' become %C3%A9. With an account id, the id
    // becomes a path segment instead.
    const std::vector<Case> cases = {
        {{.name = "Corbeau Rouge", .account_type = "epic", .account_id = ""},
         "https://f/v2/stats/br/v2?name=Corbeau%20Rouge&accountType=epic&timeWindow=lifetime&"
         "image=none"},
        {{.name = "a&accountType=psn#", .account_type = "xbl", .account_id = ""},
         "https://f/v2/stats/br/v2?name=a%26accountType%3Dpsn%23&accountType=xbl&timeWindow="
         "lifetime&image=none"},
        {{.name = "\xC3\xA9t\xC3\xA9", .account_type = "psn", .account_id = ""},
         "https://f/v2/stats/br/v2?name=%C3%A9t%C3%A9&accountType=psn&timeWindow=lifetime&"
         "image=none"},
        // By id, the name and the platform play no part.
        {{.name = "Ancien",
          .account_type = "psn",
          .account_id = "0f3a9c1e5b7d4e2a9c8b6d4f2a1e3c5b"},
         "https://f/v2/stats/br/v2/"
         "0f3a9c1e5b7d4e2a9c8b6d4f2a1e3c5b?timeWindow=lifetime&image=none"},
    };
    for (const auto& [player, url] : cases) {
        const auto request = fortnite_api::stats_request("https://f", player, "k3y-value");
        EXPECT_EQ(request.url, url);
        // The key is passed as the only header, exactly as given, with no scheme word before it.
        ASSERT_EQ(request.headers.size(), 1U);
        EXPECT_EQ(request.headers[0].first, "Authorization");
        EXPECT_EQ(request.headers[0].second, "k3y-value");
    }
}

// Every case of the shared table: the library's reading of the provider's answer, turned into
// the service's reply, is the reply the table gives.
TEST(FortniteApiAnswers, EachProviderAnswerGivesTheTablesReply) {
    for (const auto& item : velkor::test::fortnite_api_table()) {
        SCOPED_TRACE(item.name);
        const auto& headers = item.provider.headers;
        // A header the table lacks becomes empty text, which interpret treats like an absent
        // header. The clock is real, so fetch-time fields can differ from the table's.
        const auto result =
            fortnite_api::interpret({.status = item.provider.status,
                                     .body = item.provider.body,
                                     .retry_after = headers.value("Retry-After", ""),
                                     .ratelimit_reset = headers.value("X-Ratelimit-Reset", "")},
                                    std::chrono::system_clock::now());
        const auto reply = velkor::provider::reply_for_failure(result);
        EXPECT_EQ(reply.status, item.velkor.status);
        // Fetch times depend on the moment of the run, so both bodies are compared without them.
        EXPECT_EQ(velkor::test::without_fetch_time(reply.body),
                  velkor::test::without_fetch_time(item.velkor.body));
        const auto retry = reply.headers.find("Retry-After");
        // A reply without Retry-After matches a table entry whose wait is empty.
        EXPECT_EQ(retry == reply.headers.end() ? "" : retry->second, item.retry_after);
    }
}

// Without Retry-After the wait comes from X-Ratelimit-Reset, rounded up, and is never less
// than a second.
TEST(FortniteApiAnswers, RateLimitWaitsComeFromRetryAfterElseTheReset) {
    const auto now = instant("2026-09-12T20:41:09Z") + 200ms;
    struct Case {
        std::string retry_after, reset;
        std::chrono::seconds wait;
    };
    // With now at 20:41:09.200: a reset at 20:41:19 is 9.8 s away, rounded up to 10 s. At 19.500
    // the fraction is dropped when read, so it also gives 10 s. A Retry-After of "0" falls back to
    // the reset, 59.8 s, giving 60 s. A past, unreadable, negative or missing value gives the 1 s
    // floor.
    const std::vector<Case> cases = {
        {"7", "2026-09-12T20:45:00Z", 7s},
        {"", "2026-09-12T20:41:19Z", 10s},
        {"", "2026-09-12T20:41:19.500Z", 10s},
        {"0", "2026-09-12T20:42:09Z", 60s},
        {"", "2026-09-12T20:41:00Z", 1s},
        {"soon", "tomorrow", 1s},
        {"-3", "", 1s},
        {"", "", 1s},
    };
    for (const auto& [retry_after, reset, wait] : cases) {
        SCOPED_TRACE(retry_after + " / " + reset);
        const auto result = fortnite_api::interpret(
            {.status = 429, .body = "{}", .retry_after = retry_after, .ratelimit_reset = reset},
            now);
        EXPECT_EQ(result.status, ProviderStatus::rate_limited);
        EXPECT_EQ(result.retry_after, wait);
    }
}

TEST(IsoInstants, ReadOnlyWellFormedUtcTimes) {
    // A 60th second is accepted and carries into the next minute. As 2026 is not a leap year, that
    // minute is March 1.
    EXPECT_EQ(velkor::provider::iso_text(instant("2026-02-28T23:59:60Z")),
              "2026-03-01T00:00:00.000Z");
    // Fractions of a second are dropped when read, not rounded.
    EXPECT_EQ(velkor::provider::iso_text(instant("1970-01-01T00:00:00.999Z")),
              "1970-01-01T00:00:00.000Z");
    // Each is rejected: an empty text, a day or month that does not exist, hour 24, no T or Z, a
    // one-digit month, or a signed year.
    for (const char* bad : {"", "2026-02-30T00:00:00Z", "2026-13-01T00:00:00Z",
                            "2026-01-01 00:00:00", "2026-01-01T24:00:00Z", "2026-1-01T00:00:00Z",
                            "+026-01-01T00:00:00Z", "-026-01-01T00:00:00Z"}) {
        EXPECT_FALSE(velkor::provider::parse_iso_instant(bad).has_value()) << bad;
    }
}

}  // namespace
