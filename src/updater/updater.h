#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/semver.h"
#include "updater/https_transport.h"
#include "updater/manifest.h"
#include "updater/package_file.h"

namespace velkor::updater {

inline constexpr std::uint64_t default_manifest_limit = std::uint64_t{1} << 20;   // 1 MiB
inline constexpr std::uint64_t default_package_limit = std::uint64_t{200} << 20;  // 200 MiB

// Everything the update steps need; built once when the component is made.
struct UpdaterOptions {
    std::vector<std::string> endpoints;  // tried in order until one answers
    std::string pubkey;                  // Base64 of a minisign public key file
    std::string current_version;
    std::string target = std::string(build_target());
    std::optional<std::string> installer_kind = build_installer_kind();  // "nsis" on Windows
    std::string windows_install_mode = "passive";
    std::filesystem::path executable;  // the program a Linux install replaces
    // Off where a package manager installed the program: it finds no update and downloads none.
    bool self_update = true;
    TransportOptions transport;
    std::uint64_t manifest_limit = default_manifest_limit;
    std::uint64_t package_limit = default_package_limit;
};

// An update on offer: strictly newer than the running version.
struct Update {
    std::string current_version;
    Release release;
};

// A downloaded package whose signature, key and trusted comment all passed. Only
// download_update makes one, so install_update never sees unverified bytes.
class VerifiedPackage {
  public:
    [[nodiscard]] int fd() const { return file_.fd(); }

  private:
    friend VerifiedPackage download_update(const UpdaterOptions& options, const Update& update,
                                           const ProgressFn& progress);
    explicit VerifiedPackage(PackageFile file) : file_(std::move(file)) {}

    PackageFile file_;
};

// The blocking steps, run on worker threads. Each throws Error on failure.

// Asks the endpoints for the manifest; nothing when the offer is not newer than the running
// version (or the server answers 204 No Content).
std::optional<Update> check_for_update(const UpdaterOptions& options);

// Downloads the package into a private file and verifies it completely.
VerifiedPackage download_update(const UpdaterOptions& options, const Update& update,
                                const ProgressFn& progress);

enum class AfterInstall { keep_running, exit_now };

// Linux: replaces the program. Windows: starts the installer, and the process must end now.
AfterInstall install_update(const UpdaterOptions& options, const VerifiedPackage& package);

}  // namespace velkor::updater
