/*
 * Turns the update endpoint's JSON text into a Release. parse_manifest parses without exceptions,
 * reads version, notes and pub_date from the top level, then takes url and signature either from
 * the first of the target names found under platforms or, when platforms is absent, from the top
 * level itself. target_names builds that ordered list, with the name qualified by installer kind
 * ahead of the plain target. A malformed document or a missing or mistyped required field throws
 * Error naming the field.
 */
#include "updater/manifest.h"

#include <nlohmann/json.hpp>

#include "updater/error.h"

namespace velkor::updater {
namespace {

using nlohmann::json;

std::optional<std::string> optional_text(const json& object, const char* member) {
    const auto found = object.find(member);
    // Absent and null both mean not set; any other non-text value throws, so "notes": null gives
    // nullopt while "notes": 5 is an error.
    if (found == object.end() || found->is_null()) {
        return std::nullopt;
    }
    if (!found->is_string()) {
        throw Error(std::string("the `") + member +
                    "` field of the updater response is not a text");
    }
    return found->get<std::string>();
}

SemVer offered_version(const json& manifest) {
    auto text = optional_text(manifest, "version");
    if (!text) {
        throw Error("the `version` field was not set on the updater response");
    }
    // Release manifests often write "v1.2.3"; the number itself must be strict.
    std::string_view number = *text;
    // Only one leading lower-case 'v' is removed ("v1.2.3" becomes "1.2.3"), and the error below
    // still quotes the text as received.
    if (number.starts_with('v')) {
        number.remove_prefix(1);
    }
    auto version = SemVer::parse(number);
    if (!version) {
        throw Error("the `version` field of the updater response is not a semantic version: " +
                    *text);
    }
    return *version;
}

const json& platform_entry(const json& platforms, std::span<const std::string> targets) {
    if (!platforms.is_object()) {
        throw Error("the `platforms` field of the updater response is not an object");
    }
    // Targets are in order of preference: the first one present wins, and a present entry that is
    // not an object throws instead of falling through to the next name.
    for (const auto& target : targets) {
        if (const auto found = platforms.find(target); found != platforms.end()) {
            if (!found->is_object()) {
                throw Error("the platform `" + target +
                            "` of the updater response is not an object");
            }
            return *found;
        }
    }
    // The error names the last target, the plain one; with no targets it names an empty one.
    throw Error("the platform `" + (targets.empty() ? std::string() : targets.back()) +
                "` was not found in the response `platforms` object");
}

void read_package(const json& entry, Release& release) {
    auto url = optional_text(entry, "url");
    if (!url) {
        throw Error("the `url` field was not set on the updater response");
    }
    auto signature = optional_text(entry, "signature");
    if (!signature) {
        throw Error("the `signature` field was not set on the updater response");
    }
    release.url = std::move(*url);
    release.signature = std::move(*signature);
}

}  // namespace

std::vector<std::string> target_names(std::string_view target,
                                      std::optional<std::string_view> installer_kind) {
    std::vector<std::string> names;
    // ("windows-x86_64", "nsis") gives {"windows-x86_64-nsis", "windows-x86_64"}; a missing or
    // empty kind gives only the plain target.
    if (installer_kind && !installer_kind->empty()) {
        names.push_back(std::string(target) + '-' + std::string(*installer_kind));
    }
    names.emplace_back(target);
    return names;
}

Release parse_manifest(std::string_view json_text, std::span<const std::string> targets) {
    // The last argument turns off exceptions: invalid text yields a discarded value instead,
    // checked just below.
    const json manifest = json::parse(json_text, nullptr, false);
    if (manifest.is_discarded() || !manifest.is_object()) {
        throw Error("the updater response is not a JSON object");
    }
    Release release;
    release.version = offered_version(manifest);
    release.notes = optional_text(manifest, "notes");
    release.pub_date = optional_text(manifest, "pub_date");
    if (const auto platforms = manifest.find("platforms"); platforms != manifest.end()) {
        read_package(platform_entry(*platforms, targets), release);
    } else {
        read_package(manifest, release);
    }
    return release;
}

}  // namespace velkor::updater
