#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include "core/unique_fd.h"

namespace velkor::updater {

// A downloaded package, held as a file that has no name: it is made with mkstemp in a fresh
// directory that only this user may enter (0700), and both are removed at once, so nothing
// else can reach or swap the bytes between verification and installation, and nothing is
// left behind whatever happens to the process.
class PackageFile {
  public:
    // Throws Error when no such file can be made.
    static PackageFile create();

    [[nodiscard]] int fd() const { return fd_.get(); }
    // The file's size now; throws Error.
    [[nodiscard]] std::uint64_t size() const;

  private:
    explicit PackageFile(UniqueFd fd) : fd_(std::move(fd)) {}
    // The user's temporary folder, where each platform makes the file its own way.
    static std::filesystem::path temporary_root();
    [[noreturn]] static void fail(const std::string& what);

    UniqueFd fd_;
};

}  // namespace velkor::updater
