/*
 * Checks how the updater reads a release manifest and checks a signed package's trusted comment,
 * using the target list this build would look up. `target_names` builds that list: the
 * installer-specific name comes first, then the plain system name. `parse_manifest` takes the
 * first name in the list that the `platforms` object has, or reads `url` and `signature` from the
 * top level when there is no `platforms`. `failure_of` turns each thrown `Error` into its message
 * so that table-driven cases can compare the exact text. The release-comment tests show that a
 * package signed for any other version, target or format is refused.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "updater/error.h"
#include "updater/manifest.h"
#include "updater/release_comment.h"

namespace velkor::updater {
namespace {

// Only the plain Linux name, with no installer kind, so every lookup below has exactly one key to
// find.
const std::vector<std::string> linux_targets = target_names("linux-x86_64", std::nullopt);

// Returns the message of the `Error` that parsing throws, or an empty string when parsing
// succeeds, so an unexpected success shows up as a mismatch against the expected text.
std::string failure_of(const std::string& manifest,
                       const std::vector<std::string>& targets = linux_targets) {
    try {
        parse_manifest(manifest, targets);
        return "";
    } catch (const Error& error) {
        return error.what();
    }
}

TEST(Manifest, ThisBuildLooksUpItsOwnSystemsTarget) {
#ifdef _WIN32
    EXPECT_EQ(build_target(), "windows-x86_64");
#else
    EXPECT_EQ(build_target(), "linux-x86_64");
#endif
    // With an installer kind, the suffixed name comes first so that it can win over the plain
    // entry.
    EXPECT_EQ(target_names("windows-x86_64", "nsis"),
              (std::vector<std::string>{"windows-x86_64-nsis", "windows-x86_64"}));
    EXPECT_EQ(target_names("linux-x86_64", std::nullopt),
              (std::vector<std::string>{"linux-x86_64"}));
}

TEST(Manifest, ReadsThePlatformEntryOfThisTarget) {
    // Two platforms are present, and only the `linux-x86_64` entry may supply the url and
    // signature.
    const auto release = parse_manifest(R"({
        "version": "0.1.5", "notes": "Corrections", "pub_date": "2026-12-01T10:00:00Z",
        "platforms": {
            "windows-x86_64": {"url": "https://u.test/w.msi", "signature": "V0lO"},
            "linux-x86_64": {"url": "https://u.test/velkor", "signature": "TElO"}
        }})",
                                        linux_targets);
    EXPECT_EQ(release.version.to_string(), "0.1.5");
    EXPECT_EQ(release.notes, "Corrections");
    EXPECT_EQ(release.pub_date, "2026-12-01T10:00:00Z");
    EXPECT_EQ(release.url, "https://u.test/velkor");
    EXPECT_EQ(release.signature, "TElO");
}

TEST(Manifest, ReadsTheDirectForm) {
    // Without `platforms`, `url` and `signature` come from the top level, and a leading `v` is
    // dropped before the version is parsed, since `SemVer::parse` itself refuses "v1.2.3".
    const auto release = parse_manifest(
        R"({"version": "v1.0.0-rc.1", "url": "https://u.test/p", "signature": "U0lH"})",
        linux_targets);
    EXPECT_EQ(release.version.to_string(), "1.0.0-rc.1");
    // The optional fields stay empty when they are absent rather than defaulting to an empty
    // string.
    EXPECT_EQ(release.notes, std::nullopt);
    EXPECT_EQ(release.pub_date, std::nullopt);
    EXPECT_EQ(release.url, "https://u.test/p");
}

TEST(Manifest, TriesTheInstallerKindFirst) {
    const auto targets = target_names("windows-x86_64", "msi");
    const std::string both = R"({"version": "0.2.0", "platforms": {
        "windows-x86_64": {"url": "https://u.test/plain", "signature": "UA=="},
        "windows-x86_64-msi": {"url": "https://u.test/msi", "signature": "TQ=="}}})";
    // Both entries exist, and the msi one wins because it comes first in `targets`.
    EXPECT_EQ(parse_manifest(both, targets).url, "https://u.test/msi");
    const std::string plain_only = R"({"version": "0.2.0", "platforms": {
        "windows-x86_64": {"url": "https://u.test/plain", "signature": "UA=="}}})";
    // Without the msi entry, lookup falls back to the plain system name.
    EXPECT_EQ(parse_manifest(plain_only, targets).url, "https://u.test/plain");
}

TEST(Manifest, FailsOnMissingOrMalformedMembers) {
    struct Case {
        const char* manifest;
        const char* failure;
    };
    // A `platforms` object without the target's key is an error, not a fall back to the top level.
    // Keys must match exactly, so `linux-x86_64-deb` does not satisfy `linux-x86_64`. When
    // `platforms` is present but is not an object, that is also an error, even if top-level fields
    // exist. Invalid JSON and a non-object both report the same failure.
    const std::vector<Case> cases = {
        {R"({"version": "0.1.5", "platforms": {"linux-x86_64": {"signature": "c2ln"}}})",
         "the `url` field was not set on the updater response"},
        {R"({"version": "0.1.5", "platforms": {"linux-x86_64": {"url": "https://u.test/p"}}})",
         "the `signature` field was not set on the updater response"},
        {R"({"version": "0.1.5", "signature": "c2ln"})",
         "the `url` field was not set on the updater response"},
        {R"({"version": "0.1.5", "url": "https://u.test/p"})",
         "the `signature` field was not set on the updater response"},
        {R"({"version": "0.1.5", "platforms": {"windows-x86_64": {"url": "https://u.test/w",
            "signature": "c2ln"}}})",
         "the platform `linux-x86_64` was not found in the response `platforms` object"},
        {R"({"version": "0.1.5", "platforms": {"linux-x86_64-deb": {"url": "https://u.test/d",
            "signature": "c2ln"}}})",
         "the platform `linux-x86_64` was not found in the response `platforms` object"},
        {R"({"url": "https://u.test/p", "signature": "c2ln"})",
         "the `version` field was not set on the updater response"},
        {R"({"version": "0.1", "url": "https://u.test/p", "signature": "c2ln"})",
         "the `version` field of the updater response is not a semantic version: 0.1"},
        {R"({"version": 5, "url": "https://u.test/p", "signature": "c2ln"})",
         "the `version` field of the updater response is not a text"},
        {R"({"version": "0.1.5", "url": 7, "signature": "c2ln"})",
         "the `url` field of the updater response is not a text"},
        {R"({"version": "0.1.5", "platforms": [], "url": "https://u.test/p", "signature": "c"})",
         "the `platforms` field of the updater response is not an object"},
        {R"(["0.1.5"])", "the updater response is not a JSON object"},
        {R"({"version": "0.1.5",)", "the updater response is not a JSON object"},
    };
    for (const auto& [manifest, expected] : cases) {
        EXPECT_EQ(failure_of(manifest), expected) << manifest;
    }
}

TEST(ReleaseComment, NamesProductVersionAndTarget) {
    // The comment is the product name, the version and the target, each separated by one space.
    EXPECT_EQ(release_comment("0.1.5", "linux-x86_64"), "velkor 0.1.5 linux-x86_64");
}

TEST(ReleaseComment, AcceptsOnlyThePackageOfTheOfferedVersionAndTarget) {
    // The build metadata `+build.2` is kept, because the comment must repeat the offered version
    // text in full.
    const auto offered = SemVer::parse("0.1.5+build.2").value();
    struct Case {
        const char* comment;
        bool accepted;
    };
    // Only an exact match is accepted. Any other version, target, spacing, product name or
    // trailing word is refused, as are minisign's default comment and the empty string.
    const std::vector<Case> cases = {
        {"velkor 0.1.5+build.2 linux-x86_64", true},
        {"velkor 0.1.3 linux-x86_64", false},  // an older, genuine package: the rollback
        {"velkor 0.1.5 linux-x86_64", false},  // build metadata is part of the name
        {"velkor 0.1.5+build.2 windows-x86_64", false},
        {"velkor 0.1.5+build.2 linux-x86_64 extra", false},
        {"velkor  0.1.5+build.2 linux-x86_64", false},
        {"other 0.1.5+build.2 linux-x86_64", false},
        {"timestamp:1797341671\tfile:velkor", false},  // minisign's default comment
        {"", false},
    };
    // Each case is checked by whether `check_release_comment` throws, so a refusal of any kind
    // counts.
    for (const auto& [comment, accepted] : cases) {
        if (accepted) {
            EXPECT_NO_THROW(check_release_comment(comment, offered, linux_targets)) << comment;
        } else {
            EXPECT_THROW(check_release_comment(comment, offered, linux_targets), Error) << comment;
        }
    }
}

TEST(ReleaseComment, NamesTheRollbackInItsFailure) {
    try {
        check_release_comment("velkor 0.1.3 linux-x86_64", SemVer::parse("0.1.5").value(),
                              linux_targets);
        // `FAIL()` is reached only if no `Error` was thrown. The catch block then checks that the
        // message names both versions.
        FAIL() << "a package signed as 0.1.3 was accepted for 0.1.5";
    } catch (const Error& error) {
        EXPECT_STREQ(
            error.what(),
            "the update package is signed as version 0.1.3, not the offered version 0.1.5");
    }
}

}  // namespace
}  // namespace velkor::updater
