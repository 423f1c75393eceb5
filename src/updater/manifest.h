#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/semver.h"

namespace velkor::updater {

// What the update endpoint offers for this machine's target.
struct Release {
    SemVer version;
    std::optional<std::string> notes;
    std::optional<std::string> pub_date;
    std::string url;        // the package's address
    std::string signature;  // Base64 of the package's minisign signature file
};

// The target this build installs: "linux-x86_64", or "windows-x86_64" on Windows (defined with
// this system's installer, installer_<system>.cpp).
std::string_view build_target();
// The kind of package this build installs when the manifest may name it apart: "nsis" on
// Windows, nothing on Linux (installer_<system>.cpp).
std::optional<std::string> build_installer_kind();

// Names looked up in the manifest's `platforms`, in order: with the installer kind appended
// when it is known ("windows-x86_64-nsis"), then the plain target.
std::vector<std::string> target_names(std::string_view target,
                                      std::optional<std::string_view> installer_kind);

// Reads the manifest: `version`, `notes`, `pub_date`, and either `platforms` (the first of
// targets that it holds) or `url` and `signature` directly. Throws Error.
Release parse_manifest(std::string_view json_text, std::span<const std::string> targets);

}  // namespace velkor::updater
