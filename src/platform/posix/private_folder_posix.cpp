#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <system_error>

#include "core/unique_fd.h"
#include "platform/private_folder.h"
#include "shell/application.h"

namespace velkor::platform {

namespace {

constexpr mode_t private_mode = 0700;

// The text of errno, without strerror's shared buffer.
std::string error_text(int error) { return std::generic_category().message(error); }

[[noreturn]] void refuse(const std::string& path, const std::string& why) {
    throw shell::StartupError("cannot create the data folder " + path + ": " + why);
}

void create_missing(const std::string& path) {
    std::error_code error;
    const std::filesystem::path folder(path);
    if (folder.has_parent_path()) {
        std::filesystem::create_directories(folder.parent_path(), error);
    }
    // The folder itself is made private from the start; an existing one is checked below.
    if (mkdir(path.c_str(), private_mode) != 0 && errno != EEXIST) {
        refuse(path, error_text(errno));
    }
}

}  // namespace

void make_private_folder(const std::string& path) {
    create_missing(path);
    // O_NOFOLLOW: a symbolic link put in the folder's place would send the data elsewhere.
    const velkor::UniqueFd folder(
        ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!folder) {
        const int error = errno;
        refuse(path, error == ELOOP     ? "it is a symbolic link"
                     : error == ENOTDIR ? "not a folder"
                                        : error_text(error));
    }
    struct stat status {};
    if (fstat(folder.get(), &status) != 0) {
        refuse(path, error_text(errno));
    }
    if (status.st_uid != geteuid()) {
        refuse(path, "it belongs to another user");
    }
    if ((status.st_mode & 07777) != private_mode && fchmod(folder.get(), private_mode) != 0) {
        refuse(path, error_text(errno));
    }
}

}  // namespace velkor::platform
