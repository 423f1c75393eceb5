/*
 * Tests the semantic-version type the updater uses to decide whether an offered release is newer
 * than the running one. The tests cover parsing every part and writing it back, refusing malformed
 * text, ordering by precedence, comparing arbitrarily long numeric pre-release identifiers and
 * ignoring build metadata.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/semver.h"

namespace velkor::updater {
namespace {

// Records a test failure for text that does not parse, and returns a default `SemVer` so the
// calling test can go on.
SemVer version(const std::string& text) {
    auto parsed = SemVer::parse(text);
    EXPECT_TRUE(parsed.has_value()) << text;
    return parsed.value_or(SemVer{});
}

TEST(SemVer, ReadsEveryPartAndWritesItBack) {
    const auto parsed = version("10.20.30-rc.1.x-y+build.007");
    EXPECT_EQ(parsed.major, 10u);
    EXPECT_EQ(parsed.minor, 20u);
    EXPECT_EQ(parsed.patch, 30u);
    EXPECT_EQ(parsed.pre_release, (std::vector<std::string>{"rc", "1", "x-y"}));
    EXPECT_EQ(parsed.build, (std::vector<std::string>{"build", "007"}));
    EXPECT_EQ(parsed.to_string(), "10.20.30-rc.1.x-y+build.007");
}

TEST(SemVer, RefusesWhatIsNotASemanticVersion) {
    // Leading zeros in numbers and numeric pre-release identifiers are refused, as are empty
    // identifiers, underscores and surrounding spaces. The last entry is 2^64, one more than the
    // largest 64-bit unsigned value.
    for (const char* text :
         {"", "1", "1.2", "1.2.3.4", "01.2.3", "1.02.3", "1.2.03", "v1.2.3", " 1.2.3", "1.2.3 ",
          "1.2.3-", "1.2.3-01", "1.2.3-a..b", "1.2.3+", "1.2.3+a..b", "1.2.3-a_b", "-1.2.3",
          "1.2.x", "18446744073709551616.0.0"}) {
        EXPECT_FALSE(SemVer::parse(text).has_value()) << '"' << text << '"';
    }
}

TEST(SemVer, OrdersVersionsByPrecedence) {
    // Each is strictly lower than the next, as Semantic Versioning 2.0.0 lists them.
    const std::vector<std::string> ascending = {
        "0.1.3",      "0.1.4-rc.1",   "0.1.4",         "0.1.5",
        "0.2.0",      "1.0.0-alpha",  "1.0.0-alpha.1", "1.0.0-alpha.beta",
        "1.0.0-beta", "1.0.0-beta.2", "1.0.0-beta.11", "1.0.0-rc.1",
        "1.0.0",      "2.0.0",        "2.1.0",         "2.1.1",
        "10.0.0"};
    // Each adjacent pair is checked in both directions, so equal precedence would fail the second
    // check.
    for (std::size_t i = 0; i + 1 < ascending.size(); ++i) {
        const auto lower = version(ascending[i]);
        const auto higher = version(ascending[i + 1]);
        EXPECT_TRUE(is_newer(higher, lower)) << ascending[i + 1] << " > " << ascending[i];
        EXPECT_FALSE(is_newer(lower, higher)) << ascending[i] << " !> " << ascending[i + 1];
    }
}

TEST(SemVer, ComparesHugeNumericPreReleaseIdentifiersExactly) {
    // These identifiers exceed 64 bits. Also, "99" sorts after "100000000000000000000000" as text,
    // so only an exact numeric comparison gives these results.
    EXPECT_TRUE(is_newer(version("1.0.0-100000000000000000000001"),
                         version("1.0.0-100000000000000000000000")));
    EXPECT_TRUE(is_newer(version("1.0.0-100000000000000000000000"), version("1.0.0-99")));
}

TEST(SemVer, IgnoresBuildMetadataForPrecedence) {
    EXPECT_EQ(compare_precedence(version("0.1.4+b2"), version("0.1.4")),
              std::strong_ordering::equal);
    // The two build tags differ, but neither version is newer than the other.
    EXPECT_FALSE(is_newer(version("0.1.4+b2"), version("0.1.4+b1")));
}

TEST(SemVer, OnlyAStrictlyNewerVersionIsAnUpdateOfTheRunningOne) {
    const auto running = version("0.1.4");
    EXPECT_FALSE(is_newer(version("0.1.4"), running));
    EXPECT_FALSE(is_newer(version("0.1.3"), running));
    // A pre-release has lower precedence than its release.
    EXPECT_FALSE(is_newer(version("0.1.5-beta"), version("0.1.5")));
    EXPECT_TRUE(is_newer(version("0.1.5-beta"), running));
    // Compared as text, "0.1.10" would sort below "0.1.9".
    EXPECT_TRUE(is_newer(version("0.1.10"), version("0.1.9")));  // numbers, not text
}

}  // namespace
}  // namespace velkor::updater
