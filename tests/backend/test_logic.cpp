// The backend's pure pieces: name decoding, cache, limits, playlist families, division names,
// error mapping, settings and the two answers against their golden files.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <nlohmann/json.hpp>

#include "backend/answer_cache.h"
#include "backend/connection_limits.h"
#include "backend/fair_share.h"
#include "backend/limits.h"
#include "backend/name_path.h"
#include "backend/provider_terms.h"
#include "backend/settings.h"
#include "support/fake_providers.h"

namespace velkor::backend {
namespace {

using namespace std::chrono_literals;
using test::fixture;

// One target path and what decoding must give. On acceptance that is the decoded name and its
// case-folded cache key; on refusal it is the HTTP status.
struct NameCase {
    std::string target;
    int status;  // 0: accepted
    std::string name;
    std::string key;
};

TEST(StatsName, DecodesOnceAndRefusesBadNames) {
    // The cases cover several rules. The query is dropped, and %2F becomes a slash inside the one
    // name. %252F is decoded only once, to "%2F". The key is folded, beyond ASCII too. 64 bytes
    // pass while 65 get 400. An empty name gets 404. Broken UTF-8, control characters and
    // malformed escapes get 400.
    const std::vector<NameCase> cases = {
        {"/v1/stats/Ninja", 0, "Ninja", "ninja"},
        {"/v1/stats/Corbeau%20Rouge?x=1", 0, "Corbeau Rouge", "corbeau rouge"},
        {"/v1/stats/A%2Fb", 0, "A/b", "a/b"},
        {"/v1/stats/%252F", 0, "%2F", "%2f"},
        {"/v1/stats/%C3%89lodie", 0, "Élodie", "élodie"},
        {"/v1/stats/%D0%90%CE%A3", 0, "АΣ", "аσ"},
        // İ (U+0130) has no simple case folding; ı (U+0131) is already lower case.
        {"/v1/stats/%C4%B0pek", 0, "İpek", "İpek"},
        {"/v1/stats/%C4%B1pek", 0, "ıpek", "ıpek"},
        {"/v1/stats/%C4%9E%C5%9E", 0, "ĞŞ", "ğş"},
        {"/v1/stats/" + std::string(64, 'x'), 0, std::string(64, 'x'), std::string(64, 'x')},
        {"/v1/stats/", 404, "", ""},
        {"/v1/stats/?name=x", 404, "", ""},
        {"/v1/stats/" + std::string(65, 'x'), 400, "", ""},
        {"/v1/stats/%E2%82", 400, "", ""},     // truncated UTF-8
        {"/v1/stats/%C0%AF", 400, "", ""},     // overlong
        {"/v1/stats/%ED%A0%80", 400, "", ""},  // surrogate
        {"/v1/stats/%FF", 400, "", ""},
        {"/v1/stats/a%00b", 400, "", ""},
        {"/v1/stats/a%0Ab", 400, "", ""},
        {"/v1/stats/a%7Fb", 400, "", ""},
        {"/v1/stats/a%C2%85b", 400, "", ""},  // C1 control
        {"/v1/stats/%", 400, "", ""},
        {"/v1/stats/%4", 400, "", ""},
        {"/v1/stats/%zz", 400, "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.target);
        // Every target, refused ones included, must reach the stats route first, so each refusal
        // comes from decoding and not routing. The route sees "A%2Fb" still encoded, as one
        // segment.
        ASSERT_EQ(route_of(c.target), Route::stats);
        const auto decoded = decode_stats_name(c.target);
        if (c.status == 0) {
            ASSERT_TRUE(std::holds_alternative<StatsName>(decoded));
            EXPECT_EQ(std::get<StatsName>(decoded).name, c.name);
            EXPECT_EQ(std::get<StatsName>(decoded).cache_key, c.key);
        } else {
            ASSERT_TRUE(std::holds_alternative<NameRefused>(decoded));
            EXPECT_EQ(std::get<NameRefused>(decoded).status, c.status);
            // Each refusal also carries error text, never an empty string.
            EXPECT_FALSE(std::get<NameRefused>(decoded).error.empty());
        }
    }
}

// These are the counterparts of the accepted cases: a second segment, no trailing slash, or
// another prefix or version. Only "/v1/stats/" itself routes to stats and is then refused with
// 404.
TEST(StatsName, OnlyOneSegmentIsTheStatsRoute) {
    for (const std::string target :
         {"/v1/stats/a/b", "/v1/stats", "/", "/v1/statsx/a", "/v2/stats/a"}) {
        EXPECT_EQ(route_of(target), Route::other) << target;
    }
}

TEST(AnswerCacheTest, FreshnessFollowsThePolicy) {
    // Read through the checks below, the three spans are: 60 s fresh for a 200, 300 s fresh for a
    // 404, and 86400 s as the oldest a 200 may be served stale.
    const CachePolicy policy{60s, 300s, 86400s};
    const TimePoint t0{};
    const CachedAnswer ok{200, "{}", t0};
    const CachedAnswer missing{404, "{}", t0};
    EXPECT_EQ(freshness_of(ok, policy, t0 + 59s), Freshness::fresh);
    EXPECT_EQ(freshness_of(ok, policy, t0 + 60s), Freshness::stale_usable);
    // Each limit is exclusive. At exactly 60 s a 200 is already stale, and at exactly 86400 s it
    // has expired.
    EXPECT_EQ(freshness_of(ok, policy, t0 + 86399s), Freshness::stale_usable);
    EXPECT_EQ(freshness_of(ok, policy, t0 + 86400s), Freshness::expired);
    EXPECT_EQ(freshness_of(missing, policy, t0 + 299s), Freshness::fresh);
    // A 404 never becomes stale_usable: it goes straight from fresh to expired at 300 s.
    EXPECT_EQ(freshness_of(missing, policy, t0 + 300s), Freshness::expired);
}

TEST(AnswerCacheTest, StaysWithinItsBytesDroppingTheLeastRecentlyUsed) {
    const std::size_t body = 1000;
    // Each entry costs its body, its one-letter key and the fixed overhead, so three such entries
    // fill the byte budget exactly and a fourth forces an eviction.
    const std::size_t entry = body + 1 + ByteLru::entry_overhead;
    ByteLru lru(3 * entry, 86400s);
    const TimePoint now{};
    const auto put = [&](const std::string& key) {
        lru.store(key, std::make_shared<const CachedAnswer>(
                           CachedAnswer{200, std::string(body, 'x'), now}));
    };
    put("a");
    put("b");
    put("c");
    // The lookup makes "a" the most recently used, which leaves "b" as the least recently used and
    // so the one "d" evicts.
    ASSERT_NE(lru.find("a", now), nullptr);  // a is now the most recent
    put("d");
    EXPECT_EQ(lru.find("b", now), nullptr);
    EXPECT_NE(lru.find("a", now), nullptr);
    EXPECT_NE(lru.find("c", now), nullptr);
    EXPECT_NE(lru.find("d", now), nullptr);
    EXPECT_LE(lru.bytes(), 3 * entry);
    put("d");  // replacing does not count twice
    EXPECT_EQ(lru.size(), 3U);
    // 86400 s is the age limit given to the ByteLru. At that age find returns nothing, even though
    // the bytes are still held.
    EXPECT_EQ(lru.find("a", now + 86400s), nullptr);  // too old to serve even as stale
    // An answer larger than the whole budget is not kept, so it cannot push every other entry out.
    lru.store("huge", std::make_shared<const CachedAnswer>(
                          CachedAnswer{200, std::string(4 * entry, 'x'), now}));
    EXPECT_EQ(lru.find("huge", now), nullptr);
}

// The most calls a provider counting over any one second would see from `gates` paced side by
// side, each asked for a slot every 10 ms for 20 s, each call leaving `late` after its slot
// for every other call (a busy loop).
std::size_t busiest_second(const Pace& pace, unsigned gates, Duration late) {
    const TimePoint t0{};
    // The vector copies one gate `gates` times. Each copy keeps its own slots on the same pace,
    // like separate service instances sharing a provider.
    std::vector<InProcessOutboundGate> all(gates, InProcessOutboundGate(pace));
    std::vector<TimePoint> calls;
    for (auto now = t0; now < t0 + 20s; now += 10ms) {
        for (auto& gate : all) {
            const auto admission = gate.admit(now, 2s);
            if (!admission.admitted) continue;
            // Every other call, by its position in `calls`, lands `late` after its slot. This lets
            // a late call bunch up with the next on-time one, which is what the window count below
            // must still bound.
            calls.push_back(now + admission.wait + (calls.size() % 2 == 0 ? late : Duration{}));
        }
    }
    std::sort(calls.begin(), calls.end());
    std::size_t most = 0;
    for (auto first = calls.begin(); first != calls.end(); ++first) {
        // For each call as the start of a window, lower_bound finds the first call at or after
        // start + rate_window. The distance between them is how many calls fall inside that
        // half-open window.
        const auto end = std::lower_bound(first, calls.end(), *first + rate_window);
        most = std::max(most, static_cast<std::size_t>(end - first));
    }
    return most;
}

TEST(Limits, PaceNeverExceedsTheRateInAnySecond) {
    struct Case {
        double rate;
        unsigned instances;  // 0: one instance on the provider's own pace
        std::size_t at_most;
        std::size_t at_least;  // the pace is not needlessly slow either
    };
    const std::vector<Case> cases = {
        {3.0, 0, 3, 3},  {5.0, 0, 5, 5},
        {3.0, 3, 3, 3},  {4.0, 3, 3, 3},  // shares round down: one call a second each
        {3.0, 2, 2, 2},  // 1.5 each would let two instances' pairs meet in one second
        {10.0, 4, 8, 8},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.rate << "/s over " << c.instances);
        // even_pace paces one instance at the whole rate. share_of_pace splits the rate over
        // instances and rounds each share down to whole calls a second. For example 10.0 over 4 is
        // 2.5 each, rounded to 2, hence 8 at most. 4.0 over 3 gives 1 each, hence 3.
        const Pace pace = c.instances == 0 ? even_pace(c.rate) : share_of_pace(c.rate, c.instances);
        // The 90 ms lateness on alternate calls is what the at_most column must survive.
        const auto most = busiest_second(pace, std::max(1U, c.instances), 90ms);
        EXPECT_LE(most, c.at_most);
        EXPECT_GE(most, c.at_least);
    }
}

TEST(Limits, PaceRefusesSlotsBeyondTheLongestWait) {
    const TimePoint t0{};
    InProcessOutboundGate gate(even_pace(3.0));
    EXPECT_EQ(gate.admit(t0, 2s).wait, Duration::zero());
    // Each next slot 1.1/3 s after the last: five fit in two seconds, the sixth does not.
    for (int i = 1; i <= 5; ++i) {
        const auto admission = gate.admit(t0, 2s);
        ASSERT_TRUE(admission.admitted) << i;
        EXPECT_NEAR(std::chrono::duration<double>(admission.wait).count(), i * 1.1 / 3.0, 1e-6);
    }
    // The sixth slot would come 6 × 1.1/3 = 2.2 s away, beyond the 2 s longest wait, so it is
    // refused. retry_after_seconds turns its retry_after into 3.
    const auto refused = gate.admit(t0, 2s);
    EXPECT_FALSE(refused.admitted);
    EXPECT_EQ(retry_after_seconds(refused.retry_after), 3);
    // One second later the same slot is 1.2 s away, within 2 s, so it is admitted.
    EXPECT_TRUE(gate.admit(t0 + 1s, 2s).admitted);
}

TEST(Limits, ProviderPauseHoldsEveryCall) {
    const TimePoint t0{};
    InProcessOutboundGate gate(even_pace(5.0));
    gate.pause_until(t0 + 7s);
    // At t0 the pause still has 7 s to run, more than the 2 s wait allowed, so the call is refused
    // with Retry-After 7.
    const auto refused = gate.admit(t0, 2s);
    EXPECT_FALSE(refused.admitted);
    EXPECT_EQ(retry_after_seconds(refused.retry_after), 7);
    // At t0 + 6 s only 1 s of the pause is left, so the call is admitted to wait that 1 s.
    const auto waiting = gate.admit(t0 + 6s, 2s);
    EXPECT_TRUE(waiting.admitted);
    EXPECT_EQ(waiting.wait, std::chrono::duration_cast<Duration>(1s));
    // Those who waited for the same pause get the slots after it, not the same one.
    const auto next = gate.admit(t0 + 6s, 2s);
    EXPECT_TRUE(next.admitted);
    EXPECT_EQ(next.wait, 1s + even_pace(5.0).interval);
}

TEST(Limits, ClientLimiterCountsEachAddressApart) {
    const TimePoint t0{};
    // The checks below show a burst of 20 calls at once, then one more call per elapsed second, as
    // with 60 a minute.
    ClientBuckets limiter(60.0, 20.0);
    for (int i = 0; i < 20; ++i) EXPECT_TRUE(limiter.admit("192.0.2.1", t0).allowed) << i;
    const auto refused = limiter.admit("192.0.2.1", t0);
    EXPECT_FALSE(refused.allowed);
    EXPECT_EQ(retry_after_seconds(refused.retry_after), 1);
    // A second address has its own bucket and is admitted while the first is empty.
    EXPECT_TRUE(limiter.admit("192.0.2.2", t0).allowed);
    EXPECT_TRUE(limiter.admit("192.0.2.1", t0 + 1s).allowed);
    // One second refilled exactly one call, so the next is refused again.
    EXPECT_FALSE(limiter.admit("192.0.2.1", t0 + 1s).allowed);
}

TEST(AnswerCacheTest, OnlyAnswersOfTheNamedAccountFitAKey) {
    // This builds a 200 whose body carries `data.account`, the part answer_fits_key compares with
    // the key.
    const auto answer_for = [](const nlohmann::json& account) {
        return CachedAnswer{200, nlohmann::json{{"data", {{"account", account}}}}.dump(), {}};
    };
    struct Case {
        CachedAnswer answer;
        std::string key;
        bool fits;
    };
    // A 200 fits only when `data.account.name` is a string that folds to the key. "İpek" folds to
    // itself, not to "ıpek". A missing name, a numeric name, an array body or a body that is not
    // JSON never fits. A 404 fits any key.
    const std::vector<Case> cases = {
        {answer_for({{"id", "a1"}, {"name", "Corbeau Rouge"}}), "corbeau rouge", true},
        {answer_for({{"id", "a2"}, {"name", "İpek"}}), "ıpek", false},
        {answer_for({{"id", "a3"}, {"name", "ıpek"}}), "ıpek", true},
        {answer_for({{"id", "a4"}}), "x", false},
        {answer_for({{"id", "a5"}, {"name", 5}}), "5", false},
        {CachedAnswer{200, "[]", {}}, "x", false},
        {CachedAnswer{200, "not json", {}}, "x", false},
        {CachedAnswer{404, "{\"error\":\"x\"}", {}}, "anyone", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.answer.body);
        EXPECT_EQ(answer_fits_key(c.answer, c.key), c.fits);
    }
}

TEST(Connections, CapsCountInAllAndPerAddress) {
    ConnectionLimits limits(ConnectionCaps{.total = 4, .per_address = 2});
    const std::string client = "198.51.100.7";
    const std::string proxy = "127.0.0.1";
    EXPECT_EQ(limits.admit(client, false), ConnectionVerdict::accepted);
    EXPECT_EQ(limits.admit(client, false), ConnectionVerdict::accepted);
    EXPECT_EQ(limits.admit(client, false), ConnectionVerdict::too_many_from_address);
    // Two connections out of four is not yet pressure.
    EXPECT_FALSE(limits.under_pressure());
    // A proxy carries many clients: only the total holds it back.
    EXPECT_EQ(limits.admit(proxy, true), ConnectionVerdict::accepted);
    // Three of the four slots are now open, three quarters of the total, and the limits report
    // pressure.
    EXPECT_TRUE(limits.under_pressure());
    EXPECT_EQ(limits.admit(proxy, true), ConnectionVerdict::accepted);
    // The total of 4 is reached (two from the client and two from the proxy), so a new address is
    // refused for the total, not for its share.
    EXPECT_EQ(limits.admit("198.51.100.8", false), ConnectionVerdict::too_many_in_all);
    limits.release(client, false);
    EXPECT_EQ(limits.open(), 3U);
    // The release brought the client back to one of its two, so it is admitted again.
    EXPECT_EQ(limits.admit(client, false), ConnectionVerdict::accepted);
}

TEST(Connections, TotalCapFitsTheDescriptorLimitAndAcceptBacksOff) {
    // total_cap_for keeps the wanted cap while the descriptor limit allows it. With 1024
    // descriptors it gives 1024 minus reserved_descriptors, with 100 it gives 50, and with 1 it
    // gives 1, never zero.
    EXPECT_EQ(total_cap_for(10'000, 65'536), 10'000U);
    EXPECT_EQ(total_cap_for(10'000, 1'024), 1'024U - reserved_descriptors);
    EXPECT_EQ(total_cap_for(10'000, 100), 50U);
    EXPECT_EQ(total_cap_for(10'000, 1), 1U);
    Duration pause{};
    std::vector<Duration> pauses;
    // Each pause is computed from the one before, starting from zero. The checks require the
    // pauses to start above zero, never shrink, and reach one second by the eighth step.
    for (int i = 0; i < 8; ++i) pauses.push_back(pause = next_accept_pause(pause));
    EXPECT_GT(pauses.front(), Duration::zero());
    EXPECT_TRUE(std::is_sorted(pauses.begin(), pauses.end()));
    EXPECT_EQ(pauses.back(), std::chrono::seconds(1));
}

TEST(Connections, AnAddressCountsAsItsHostOrItsSlash64) {
    // IPv4 addresses count alone, and IPv4-mapped IPv6 counts as the plain IPv4 address. Other
    // IPv6 addresses count by their /64 prefix, so addresses in one /64 share a count. An address
    // that does not parse is used as given.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"203.0.113.9", "203.0.113.9"},
        {"::ffff:203.0.113.9", "203.0.113.9"},
        {"2001:db8:1:2:aaaa:bbbb:cccc:dddd", "2001:db8:1:2::/64"},
        {"2001:db8:1:2::1", "2001:db8:1:2::/64"},
        {"2001:db8:1:3::1", "2001:db8:1:3::/64"},
        {"unknown", "unknown"},
    };
    for (const auto& [address, key] : cases) EXPECT_EQ(address_key(address), key) << address;
}

TEST(FairShareTest, AFloodWaitsBehindEveryoneElse) {
    // With these limits the flood gets two calls running, two waiting, and its fifth call refused.
    FairShare share(2, 2);
    const std::string flood = "198.51.100.1";
    EXPECT_EQ(share.ask(flood).verdict, FairShare::Verdict::go);
    EXPECT_EQ(share.ask(flood).verdict, FairShare::Verdict::go);
    const auto flood_first = share.ask(flood);
    const auto flood_second = share.ask(flood);
    EXPECT_EQ(flood_first.verdict, FairShare::Verdict::wait);
    EXPECT_EQ(flood_second.verdict, FairShare::Verdict::wait);
    EXPECT_EQ(share.ask(flood).verdict, FairShare::Verdict::refused);
    // Asked after the flood's waiters, served before them: it has nothing running.
    const auto victim = share.ask("203.0.113.5");
    ASSERT_EQ(victim.verdict, FairShare::Verdict::wait);
    // The slot freed by the flood goes first to the address that has nothing running, even though
    // it asked last.
    EXPECT_EQ(share.finish(flood), victim.ticket);
    EXPECT_EQ(share.finish(flood), flood_first.ticket);
    share.withdraw(flood_second.ticket);
    // The withdrawn ticket is out of the queue, so finishing the victim hands the slot to no one.
    // That leaves only flood_first running.
    EXPECT_EQ(share.finish("203.0.113.5"), std::nullopt);
    EXPECT_EQ(share.running(), 1U);
}

TEST(Limits, ForwardedForIsBelievedOnlyFromTrustedProxies) {
    const std::vector<std::string> trusted = {"127.0.0.1", "10.0.0.2"};
    struct Case {
        std::string peer, forwarded, expected;
    };
    const std::vector<Case> cases = {
        {"203.0.113.9", "198.51.100.1", "203.0.113.9"},
        {"127.0.0.1", "198.51.100.1", "198.51.100.1"},
        {"127.0.0.1", "6.6.6.6, 198.51.100.1", "198.51.100.1"},
        {"127.0.0.1", "198.51.100.1, 10.0.0.2", "198.51.100.1"},
        {"127.0.0.1", "", "127.0.0.1"},
        {"127.0.0.1", " , ", "127.0.0.1"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(client_address(c.peer, c.forwarded, trusted), c.expected) << c.forwarded;
    }
}

TEST(Playlists, FamiliesAreDisjoint) {
    struct Case {
        std::string id;
        std::optional<Family> family;
        Team team;
    };
    // Matching ignores case. A playlist id with extra text after the mode, no "playlist_" prefix,
    // or a bots, melt or playground mode belongs to no family. "playlist_figment" has a family but
    // no team size.
    const std::vector<Case> cases = {
        {"playlist_defaultsolo", Family::battle_royale, Team::solo},
        {"playlist_defaultduo", Family::battle_royale, Team::duo},
        {"playlist_trios", Family::battle_royale, Team::trio},
        {"playlist_defaultsquad", Family::battle_royale, Team::squad},
        {"Playlist_DefaultSolo", Family::battle_royale, Team::solo},
        {"playlist_nobuildbr_solo", Family::zero_build, Team::solo},
        {"playlist_nobuildbr_trio", Family::zero_build, Team::trio},
        {"playlist_habanerosolo", Family::ranked, Team::solo},
        {"playlist_habanerosquad", Family::ranked, Team::squad},
        {"playlist_habanero_sunflower_solo", Family::ranked, Team::solo},
        {"playlist_blastberry_squad", Family::reload, Team::squad},
        {"playlist_blastberry_nobuild_duo", Family::reload, Team::duo},
        {"playlist_sunflower_duos", Family::reload, Team::duo},
        {"playlist_figment_squads", Family::fortnite_og, Team::squad},
        {"playlist_figment", Family::fortnite_og, Team::none},
        {"playlist_bots_defaultsolo", std::nullopt, Team::none},
        {"playlist_melt_duos", std::nullopt, Team::none},
        {"playlist_playgroundv2", std::nullopt, Team::none},
        {"playlist_defaultsolo_extra", std::nullopt, Team::none},
        {"defaultsolo", std::nullopt, Team::none},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        const auto found = classify_playlist(c.id);
        ASSERT_EQ(found.has_value(), c.family.has_value());
        if (found) {
            EXPECT_EQ(found->family, *c.family);
            EXPECT_EQ(found->team, c.team);
        }
    }
}

TEST(Playlists, OnlyTheFourCountersThatMatterAreRead) {
    struct Case {
        std::string name;
        std::optional<Stat> stat;
    };
    // Only kills, top-1 placements (wins), matches played and minutes played are read. Other
    // placements, lastmodified and the joystick input are ignored.
    const std::vector<Case> cases = {
        {"br_kills_keyboardmouse_m0_playlist_defaultsolo", Stat::kills},
        {"br_placetop1_gamepad_m0_playlist_defaultsolo", Stat::wins},
        {"br_placetop10_gamepad_m0_playlist_defaultsolo", std::nullopt},
        {"br_placetop12_gamepad_m0_playlist_defaultsolo", std::nullopt},
        {"br_matchesplayed_touch_m0_playlist_trios", Stat::matches},
        {"br_minutesplayed_touch_m0_playlist_trios", Stat::minutes},
        {"br_lastmodified_touch_m0_playlist_trios", std::nullopt},
        {"br_kills_joystick_m0_playlist_trios", std::nullopt},
        {"s40_social_bp_level", std::nullopt},
    };
    for (const auto& c : cases) {
        const auto counter = parse_counter(c.name);
        ASSERT_EQ(counter.has_value(), c.stat.has_value()) << c.name;
        if (counter) {
            EXPECT_EQ(counter->stat, *c.stat) << c.name;
        }
    }
}

TEST(Divisions, FrenchNamesByTrackSize) {
    struct Case {
        int index, count;
        std::optional<std::string> name;
    };
    // An 18-division track has three steps per tier up to Diamant, then single Élite, Champion and
    // Irréel. A 22-division track has three Élite and three Champion steps before Irréel. Indices
    // outside the track give nothing, and a count of 0 names index 7 as on an 18-division track.
    const std::vector<Case> cases = {
        {0, 18, "Bronze I"},    {2, 18, "Bronze III"},   {3, 18, "Argent I"},
        {7, 18, "Or II"},       {11, 18, "Platine III"}, {12, 18, "Diamant I"},
        {15, 18, "Élite"},      {16, 18, "Champion"},    {17, 18, "Irréel"},
        {18, 18, std::nullopt}, {-1, 18, std::nullopt},  {15, 22, "Élite I"},
        {17, 22, "Élite III"},  {18, 22, "Champion I"},  {20, 22, "Champion III"},
        {21, 22, "Irréel"},     {22, 22, std::nullopt},  {7, 0, "Or II"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(division_name(c.index, c.count), c.name) << c.index << "/" << c.count;
    }
    EXPECT_TRUE(is_unreal(17, 18));
    // Index 17 is Irréel only on an 18-division track. On a 22-division track it is Élite III.
    EXPECT_FALSE(is_unreal(17, 22));
}

TEST(ErrorMapping, EveryProviderOutcomeHasItsStatusTextAndHeaders) {
    struct Case {
        ProviderStatus status;
        int http;
        std::string_view text;
        bool stale_may_stand_in;
        std::string_view reason = {};  // a 404's, or the 401 of a service without a key
    };
    // Stale answers may stand in only for passing failures (rate limits, upstream errors,
    // unavailability, timeouts, unreachable or unreadable providers), never for answers about the
    // name or the credentials.
    const std::vector<Case> cases = {
        {ProviderStatus::not_found, 404, texts::not_found, false, "unknown"},
        {ProviderStatus::private_profile, 404, texts::not_found, false, "private"},
        {ProviderStatus::no_credentials, 401, texts::no_provider, false, "no-provider-key"},
        {ProviderStatus::credentials_refused, 401, texts::credentials_refused, false},
        {ProviderStatus::forbidden, 403, texts::forbidden, false},
        {ProviderStatus::rate_limited, 429, texts::rate_limited, true},
        {ProviderStatus::bad_request, 400, texts::provider_refused_name, false},
        {ProviderStatus::upstream_error, 502, texts::upstream_error, true},
        {ProviderStatus::unavailable, 503, texts::unavailable, true},
        {ProviderStatus::timeout, 504, texts::timeout, true},
        {ProviderStatus::unreachable, 502, texts::unreachable, true},
        {ProviderStatus::unreadable, 502, texts::unreadable, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(outcome_word(c.status)));
        // Every failure is given a retry_after of 7 s. Only the 429 must turn it into a header,
        // and it must carry that 7.
        const auto reply = reply_for_failure({c.status, {}, std::chrono::seconds(7)});
        EXPECT_EQ(reply.status, c.http);
        auto body = nlohmann::json{{"error", c.text}};
        if (!c.reason.empty()) body["reason"] = c.reason;
        EXPECT_EQ(nlohmann::json::parse(reply.body), body);
        EXPECT_EQ(reply.headers.contains("Retry-After"), c.http == 429);
        if (c.http == 429) {
            EXPECT_EQ(reply.headers.at("Retry-After"), "7");
        }
        EXPECT_EQ(stale_answer_may_stand_in(c.status), c.stale_may_stand_in);
    }
}

std::string normalised(std::string answer) {
    auto json = nlohmann::ordered_json::parse(answer);
    // fetchedAt comes from iso_now() and changes with each run. Replacing it is what lets the rest
    // be compared byte for byte, with ordered_json keeping the answer's key order.
    json["data"]["fetchedAt"] = "<fetchedAt>";
    return json.dump(2) + "\n";
}

// VELKOR_UPDATE_GOLDEN=1 rewrites a golden file from the current output (review the diff).
std::string golden(const std::string& name, const std::string& actual) {
    // Only the exact value "1" rewrites the file. The fixture is then read back, so on that run
    // the comparison always passes.
    if (const char* update = std::getenv("VELKOR_UPDATE_GOLDEN");
        update && std::string(update) == "1") {
        test::write_file(std::filesystem::path(VELKOR_SOURCE_DIR) / "tests/fixtures/backend" / name,
                         actual);
    }
    return fixture(name);
}

TEST(Answers, FortniteApiAnswerMatchesItsGoldenFile) {
    const auto payload = nlohmann::json::parse(fixture("fortnite-api-stats.json"));
    const auto answer = build_fortnite_api_answer(payload, iso_now());
    ASSERT_TRUE(answer.has_value());
    const auto actual = normalised(answer->dump());
    EXPECT_EQ(actual, golden("fortnite-api-answer.json", actual));
}

std::vector<RankedProgress> fixture_progress() {
    std::map<std::string, int> counts;
    for (const auto& track : nlohmann::json::parse(fixture("epic-tracks.json"))) {
        // Each track's guid is mapped to its division count.
        counts[track["trackguid"]] = track["divisionCount"];
    }
    std::vector<RankedProgress> progress;
    for (const auto& entry : nlohmann::json::parse(fixture("epic-trackprogress.json"))) {
        // Each progress entry is paired with its track's division count. at() throws if an entry
        // names a track missing from epic-tracks.json.
        progress.push_back({entry, counts.at(entry["trackguid"])});
    }
    return progress;
}

TEST(Answers, EpicAnswerMatchesItsGoldenFile) {
    const auto stats = nlohmann::json::parse(fixture("epic-stats.json"));
    const auto answer = build_epic_answer({"5b0e7c2a91d44f3c8a6e2d1f0b9c7a34", "Corbeau Rouge"},
                                          stats["stats"], fixture_progress(), iso_now());
    const auto actual = normalised(answer.dump());
    EXPECT_EQ(actual, golden("epic-answer.json", actual));
}

// The page rounds once for display; a figure rounded here too would show 2.0504…% as "2.0%".
TEST(Answers, RatiosGoOutUnrounded) {
    struct Case {
        double kills, wins, matches;
        double kd, win_rate;
    };
    const std::vector<Case> cases = {
        {5000, 52, 2536, 5000.0 / 2484, 2.050473186119874},
        {610, 20, 480, 1.326086956521739, 4.166666666666667},
        {7, 0, 0, 7, 0},  // no match: no division by zero
    };
    for (const auto& c : cases) {
        const auto answer = build_epic_answer(
            {"id", "x"},
            {{"br_kills_keyboardmouse_m0_playlist_defaultsolo", c.kills},
             {"br_placetop1_keyboardmouse_m0_playlist_defaultsolo", c.wins},
             {"br_matchesplayed_keyboardmouse_m0_playlist_defaultsolo", c.matches}},
            std::nullopt, "t");
        const auto& solo = answer["data"]["stats"]["solo"];
        EXPECT_DOUBLE_EQ(solo["kd"].get<double>(), c.kd) << c.kills;
        EXPECT_DOUBLE_EQ(solo["winRate"].get<double>(), c.win_rate) << c.wins;
    }
}

TEST(Answers, EpicNeverPassesRawCountersThrough) {
    const auto answer =
        build_epic_answer({"id", "x"},
                          {{"br_placetop10_keyboardmouse_m0_playlist_defaultsolo", 50},
                           {"br_kills_keyboardmouse_m0_playlist_habanerosolo", 9},
                           {"br_kills_keyboardmouse_m0_playlist_bots_defaultsolo", 4}},
                          std::nullopt, "t");
    const auto text = answer.dump();
    EXPECT_EQ(text.find("placetop"), std::string::npos);
    EXPECT_EQ(text.find("habanero"), std::string::npos);
    // The bots kills (4) are left out, so all and ranked both count only the 9 ranked kills, and
    // no raw counter name appears in the text.
    EXPECT_EQ(answer["data"]["stats"]["ranked"]["kills"], 9);
    EXPECT_EQ(answer["data"]["stats"]["all"]["kills"], 9);
    EXPECT_FALSE(answer["data"]["stats"].contains("solo"));
    // With no ranked progress given, the answer has no top-level ranked section at all. An empty
    // progress list instead gives empty modes, as the next test shows.
    EXPECT_FALSE(answer.contains("ranked"));
}

TEST(Answers, NeverPlayedGivesEmptyStats) {
    const auto answer = build_epic_answer({"id", "x"}, nlohmann::json::object(),
                                          std::vector<RankedProgress>{}, "t");
    EXPECT_EQ(answer["data"]["stats"], nlohmann::ordered_json::object());
    EXPECT_EQ(answer["ranked"]["modes"], nlohmann::ordered_json::array());
}

// ---- settings ----------------------------------------------------------------------------

Environment environment_of(const std::map<std::string, std::string>& values) {
    // The map is captured by copy, so the pointers returned stay valid as long as the lambda
    // lives. An absent name gives nullptr, as getenv does.
    return [values](const char* name) -> const char* {
        const auto found = values.find(name);
        return found == values.end() ? nullptr : found->second.c_str();
    };
}

TEST(SettingsTest, DefaultsAndOverrides) {
    const auto defaults = settings_from_environment(environment_of({{"HOME", "/home/u"}}));
    EXPECT_EQ(defaults.listen_address, "127.0.0.1");
    EXPECT_EQ(defaults.listen_port, 8787);
    EXPECT_EQ(defaults.cache_bytes, 64U << 20);
    EXPECT_EQ(defaults.fortnite_api_key_file, "/home/u/.config/velkor-backend/fortnite-api.key");
    EXPECT_FALSE(defaults.fortnite_api_key_file_required);
    // A bracketed IPv6 listen value is split into address and port. The proxy list is split on
    // commas, with spaces trimmed.
    const auto chosen = settings_from_environment(environment_of({
        {"VELKOR_BACKEND_LISTEN", "[::1]:9000"},
        {"VELKOR_BACKEND_PROVIDER", "fortnite-api"},
        {"VELKOR_BACKEND_CACHE_FRESH_SECONDS", "5"},
        {"VELKOR_BACKEND_EPIC_RATE", "2.5"},
        {"VELKOR_BACKEND_TRUSTED_PROXIES", "127.0.0.1, ::1"},
    }));
    EXPECT_EQ(chosen.listen_address, "::1");
    EXPECT_EQ(chosen.listen_port, 9000);
    EXPECT_EQ(chosen.provider, ProviderChoice::fortnite_api);
    EXPECT_EQ(chosen.cache.fresh, 5s);
    EXPECT_DOUBLE_EQ(chosen.epic_rate, 2.5);
    EXPECT_EQ(chosen.trusted_proxies, (std::vector<std::string>{"127.0.0.1", "::1"}));
    // Each bad value must throw rather than fall back to a default: a listen value with no host,
    // an unknown provider, a negative byte count, or a burst that is not a number.
    for (const auto& [name, value] :
         std::map<std::string, std::string>{{"VELKOR_BACKEND_LISTEN", "8787"},
                                            {"VELKOR_BACKEND_PROVIDER", "other"},
                                            {"VELKOR_BACKEND_CACHE_BYTES", "-1"},
                                            {"VELKOR_BACKEND_CLIENT_BURST", "lots"}}) {
        EXPECT_THROW(settings_from_environment(environment_of({{name, value}})), SettingsError)
            << name;
    }
    EXPECT_NE(help_text().find("VELKOR_BACKEND_EPIC_CREDENTIALS_FILE"), std::string::npos);
}

TEST(SettingsTest, CredentialsReadableByOthersAreRefused) {
    test::TempDir directory;
    const auto key = directory / "fortnite-api.key";
    test::write_file(key, "secret-key\n");
    Settings settings;
    settings.fortnite_api_key_file = key.string();
    settings.fortnite_api_key_file_required = true;
    ::chmod(key.c_str(), 0644);
    try {
        (void)load_credentials(settings);
        // A key file readable by others must be refused before use. The error must tell the fix
        // ("chmod 600") and must not echo the key.
        FAIL() << "a 0644 key file was accepted";
    } catch (const SettingsError& error) {
        EXPECT_NE(std::string(error.what()).find("chmod 600"), std::string::npos);
        EXPECT_EQ(std::string(error.what()).find("secret-key"), std::string::npos);
    }
    ::chmod(key.c_str(), 0600);
    const auto credentials = load_credentials(settings);
    // The trailing newline in the file is not part of the key.
    EXPECT_EQ(credentials.fortnite_api_key, "secret-key");
    EXPECT_EQ(choose_provider(settings, credentials), ChosenProvider::fortnite_api);

    settings.epic_credentials_file = (directory / "epic.json").string();
    test::write_file(directory / "epic.json",
                     R"({"accountId":"a","deviceId":"d","secret":"s","clientId":"c"})");
    ::chmod((directory / "epic.json").c_str(), 0600);
    // Epic credentials without clientSecret are refused as a whole, even though the Fortnite-API
    // key alone would do.
    EXPECT_THROW((void)load_credentials(settings), SettingsError);  // no clientSecret
    test::write_file(
        directory / "epic.json",
        R"({"accountId":"a","deviceId":"d","secret":"s","clientId":"c","clientSecret":"k"})");
    const auto both = load_credentials(settings);
    // With both credentials and no explicit provider, Epic is chosen.
    EXPECT_EQ(choose_provider(settings, both), ChosenProvider::epic);
    settings.provider = ProviderChoice::fortnite_api;
    EXPECT_EQ(choose_provider(settings, both), ChosenProvider::fortnite_api);
    settings.fortnite_api_key_file = (directory / "absent").string();
    settings.fortnite_api_key_file_required = false;
    // The provider is still set explicitly to fortnite_api, so with its key absent the choice is
    // none. It does not fall back to the Epic credentials that are present.
    EXPECT_EQ(choose_provider(settings, load_credentials(settings)), ChosenProvider::none);
    settings.fortnite_api_key_file_required = true;
    // A required key file that is missing is an error, not an empty key.
    EXPECT_THROW((void)load_credentials(settings), SettingsError);
}

}  // namespace
}  // namespace velkor::backend
