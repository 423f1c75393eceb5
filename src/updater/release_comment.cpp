/*
 * Builds and checks the trusted comment that names a release, "velkor <version> <target>".
 * check_release_comment splits it at single spaces, requires exactly three words starting with the
 * product name, compares the signed version with the offered one through their to_string forms,
 * and requires the signed target to be among the names looked up in the manifest.
 */
#include "updater/release_comment.h"

#include <algorithm>
#include <vector>

#include "updater/error.h"

namespace velkor::updater {
namespace {

constexpr std::string_view product = "velkor";

std::vector<std::string_view> split_spaces(std::string_view text) {
    std::vector<std::string_view> words;
    for (;;) {
        const auto space = text.find(' ');
        // Every space splits, so a double space yields an empty word: "velkor 1.0.0  linux-x86_64"
        // has four words and is rejected.
        words.push_back(text.substr(0, space));
        if (space == std::string_view::npos) {
            return words;
        }
        text.remove_prefix(space + 1);
    }
}

}  // namespace

std::string release_comment(std::string_view version, std::string_view target) {
    return std::string(product) + ' ' + std::string(version) + ' ' + std::string(target);
}

void check_release_comment(std::string_view trusted_comment, const SemVer& offered,
                           std::span<const std::string> targets) {
    const auto words = split_spaces(trusted_comment);
    if (words.size() != 3 || words[0] != product) {
        throw Error("the update signature does not name a Velkor release");
    }
    const auto signed_version = SemVer::parse(words[1]);
    // Comparing the to_string forms makes two spellings that parse to the same version match.
    if (!signed_version || signed_version->to_string() != offered.to_string()) {
        throw Error("the update package is signed as version " + std::string(words[1]) +
                    ", not the offered version " + offered.to_string());
    }
    if (std::find(targets.begin(), targets.end(), words[2]) == targets.end()) {
        throw Error("the update package is signed for " + std::string(words[2]) +
                    ", not for this system");
    }
}

}  // namespace velkor::updater
