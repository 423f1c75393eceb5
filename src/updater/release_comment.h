#pragma once

#include <span>
#include <string>
#include <string_view>

#include "core/semver.h"

namespace velkor::updater {

// The update manifest is not signed, so a hostile endpoint could offer an old, genuinely signed
// package under a new version number. The release tool therefore signs every package with a
// trusted comment that names what it is:
//
//     velkor <version> <target>        e.g. "velkor 0.1.5 linux-x86_64"
//
// single spaces, nothing else; the global signature makes it as authentic as the package.
std::string release_comment(std::string_view version, std::string_view target);

// Throws Error unless the authenticated trusted comment names exactly the version on offer
// (all of it, build metadata included) and one of the targets this build looks up.
void check_release_comment(std::string_view trusted_comment, const SemVer& offered,
                           std::span<const std::string> targets);

}  // namespace velkor::updater
