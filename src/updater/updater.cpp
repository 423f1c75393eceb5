/*
 * Runs the update steps: check_for_update takes the first successful manifest and keeps only a
 * strictly newer release, download_update fetches and verifies its package, and install_update
 * hands the verified file to the installer. Because download_update is the one maker of
 * VerifiedPackage, install_update only receives packages that passed the signature and
 * trusted-comment checks.
 */
#include "updater/updater.h"

#include "updater/error.h"
#include "updater/installer.h"
#include "updater/minisign.h"
#include "updater/release_comment.h"

namespace velkor::updater {
namespace {

constexpr const char* insecure_endpoint =
    "The configured updater endpoint must use a secure protocol like `https`.";

// Every endpoint is checked before any request, so one insecure entry fails the whole check even
// when an earlier endpoint would have answered.
void require_secure_endpoints(const std::vector<std::string>& endpoints) {
    if (endpoints.empty()) {
        throw Error("no updater endpoint is configured");
    }
    for (const auto& endpoint : endpoints) {
        if (!uses_https(endpoint)) {
            throw Error(insecure_endpoint);
        }
    }
}

// Parsed before the manifest is fetched, so a malformed running version fails without any network
// traffic.
SemVer running_version(const UpdaterOptions& options) {
    auto version = SemVer::parse(options.current_version);
    if (!version) {
        throw Error("the running version " + options.current_version +
                    " is not a semantic version");
    }
    return *version;
}

// The first endpoint that answers with success wins; a failing one passes to the next.
TextResponse fetch_manifest(const UpdaterOptions& options) {
    // The list was already checked to be non-empty, so the thrown text is always the last
    // endpoint's reason; with a first endpoint answering 503 and a second timing out, the
    // timeout's text is reported.
    std::string last_error;
    for (const auto& endpoint : options.endpoints) {
        try {
            auto response = fetch_text(endpoint, options.manifest_limit, options.transport);
            // 204 lies in this range, so it is returned and left to the caller to turn into no
            // update.
            if (response.status >= 200 && response.status <= 299) {
                return response;
            }
            last_error =
                "the update endpoint answered with status " + std::to_string(response.status);
        } catch (const Error& error) {
            last_error = error.what();
        }
    }
    throw Error(last_error);
}

}  // namespace

std::optional<Update> check_for_update(const UpdaterOptions& options) {
    if (!options.self_update) {
        return std::nullopt;
    }
    require_secure_endpoints(options.endpoints);
    const auto running = running_version(options);
    const auto response = fetch_manifest(options);
    // Tested before parsing, since a 204 answer carries no manifest body.
    if (response.status == 204) {
        return std::nullopt;
    }
    // The same target names are checked again against the trusted comment after download.
    const auto targets = target_names(options.target, options.installer_kind);
    auto release = parse_manifest(response.body, targets);
    // An equal or older release yields nothing, not an error.
    if (!is_newer(release.version, running)) {
        return std::nullopt;
    }
    return Update{running.to_string(), std::move(release)};
}

VerifiedPackage download_update(const UpdaterOptions& options, const Update& update,
                                const ProgressFn& progress) {
    if (!options.self_update) {
        throw Error("this installation is updated by its package manager");
    }
#if !defined(_WIN32)
    // Refused before any byte is fetched when the new version could not be put in place.
    require_writable_program_folder(options.executable);
#endif
    // Both texts are read before any byte is fetched: a malformed key or signature fails at once.
    const auto key = minisign::PublicKey::from_base64(options.pubkey);
    const auto signature = minisign::Signature::from_base64(update.release.signature);
    if (!uses_https(update.release.url)) {
        throw Error("the update package's address must use a secure protocol like `https`.");
    }
    auto file = PackageFile::create();
    fetch_to_file(update.release.url, file.fd(), options.package_limit, options.transport,
                  progress);
    // The trusted comment is checked only after the signature verifies, because only then is it
    // authenticated along with the package.
    minisign::verify_file(key, signature, file.fd());
    check_release_comment(signature.trusted_comment, update.release.version,
                          target_names(options.target, options.installer_kind));
    return VerifiedPackage(std::move(file));
}

AfterInstall install_update(const UpdaterOptions& options, const VerifiedPackage& package) {
    // A true result from install_package maps to exit_now.
    return install_package(package.fd(), options.executable, options.windows_install_mode)
               ? AfterInstall::exit_now
               : AfterInstall::keep_running;
}

}  // namespace velkor::updater
