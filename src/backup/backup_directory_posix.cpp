/*
 * Implements BackupDirectory on POSIX by holding a descriptor of the folder opened without
 * following a link at its last component. Every entry is then reached with the *at calls relative
 * to that descriptor, so a later rename of the path does not redirect the work. The reading opener
 * returns null when the folder is missing. The private opener creates the folder, requires it to
 * belong to the effective user and narrows it to mode 0700. Reads check an entry by name before
 * opening it and check the opened descriptor again; writes go through posix::write_file_at.
 */
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "backup/backup_directory.h"
#include "backup/descriptor_files_posix.h"
#include "core/unique_fd.h"

namespace velkor::backup {

namespace {

constexpr mode_t private_mode = 0700;

[[noreturn]] void fail(int error, const std::string& what) {
    throw std::system_error(error, std::generic_category(), what);
}

bool is_own_regular_file(const struct stat& status) {
    // Ownership is judged by the effective uid, the one whose rights the process uses.
    return S_ISREG(status.st_mode) && status.st_uid == ::geteuid();
}

struct DirCloser {
    void operator()(DIR* dir) const { ::closedir(dir); }
};

class PosixBackupDirectory final : public BackupDirectory {
  public:
    PosixBackupDirectory(UniqueFd folder, std::filesystem::path path)
        : folder_(std::move(folder)), path_(std::move(path)) {}

    [[nodiscard]] std::vector<std::string> names() const override {
        // A description of its own: readdir moves the offset, which a duplicate would share.
        UniqueFd listing(::openat(folder_.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (!listing) {
            fail(errno, "cannot list " + path_.string());
        }
        const std::unique_ptr<DIR, DirCloser> dir(::fdopendir(listing.get()));
        if (!dir) {
            fail(errno, "cannot list " + path_.string());
        }
        // fdopendir takes over the descriptor only when it succeeds, so the release comes after
        // that check; on failure the descriptor is still closed by `listing`.
        static_cast<void>(listing.release());  // closedir closes it now
        std::vector<std::string> found;
        // This stream is this call's alone; readdir shares nothing between streams.
        while (const dirent* entry = ::readdir(dir.get())) {  // NOLINT(concurrency-mt-unsafe)
            const std::string_view name = entry->d_name;
            if (name != "." && name != "..") {
                found.emplace_back(name);
            }
        }
        return found;
    }

    [[nodiscard]] bool contains(const std::string& name) const override {
        struct stat status {};
        // Any entry counts, a dangling link included, since the link itself is examined.
        return ::fstatat(folder_.get(), name.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0;
    }

    [[nodiscard]] std::optional<std::string> read_own_file(const std::string& name,
                                                           std::size_t limit) const override {
        // Looked at before opening: opening a device or a pipe can itself do something.
        struct stat status {};
        if (::fstatat(folder_.get(), name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0 ||
            !is_own_regular_file(status)) {
            return std::nullopt;
        }
        // The entry may have been replaced since: no link followed, no wait on a pipe.
        const UniqueFd fd(
            ::openat(folder_.get(), name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
        if (!fd) {
            // ELOOP is what O_NOFOLLOW gives when the name has become a link, and ENOENT means it
            // was removed since the fstatat; both count as no file.
            if (errno == ELOOP || errno == ENOENT) {
                return std::nullopt;
            }
            fail(errno, "cannot open " + shown(name));
        }
        // This checks the file that was actually opened, whatever the name pointed at earlier.
        if (::fstat(fd.get(), &status) != 0) {
            fail(errno, "cannot read " + shown(name));
        }
        if (!is_own_regular_file(status)) {
            return std::nullopt;
        }
        return posix::read_open_file(fd.get(), limit, shown(name));
    }

    void write_file(const std::string& name, std::string_view text) override {
        posix::write_file_at(folder_.get(), name, text, shown(name));
    }

    bool remove(const std::string& name) override {
        // With flag 0, unlinkat refuses folders, so a folder entry stays and this returns false.
        return ::unlinkat(folder_.get(), name.c_str(), 0) == 0;
    }

  private:
    // For messages only; no file is ever opened by this path.
    [[nodiscard]] std::string shown(const std::string& name) const {
        return (path_ / name).string();
    }

    UniqueFd folder_;
    std::filesystem::path path_;
};

// O_NOFOLLOW: a link put in the folder's place would have the backups written, chmodded and
// pruned wherever it leads.
UniqueFd open_folder(const std::filesystem::path& path) {
    // O_NOFOLLOW covers only the last component; links among the parent folders are still
    // followed.
    return UniqueFd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
}

[[noreturn]] void refuse_folder(int error, const std::filesystem::path& path) {
    // ELOOP is what O_NOFOLLOW reports when the folder's own name is a link.
    if (error == ELOOP) {
        fail(error, path.string() + " is a symbolic link, not a folder of backups");
    }
    if (error == ENOTDIR) {
        fail(error, path.string() + " is not a folder");
    }
    fail(error, "cannot open the folder " + path.string());
}

}  // namespace

std::unique_ptr<BackupDirectory> open_backup_directory(const std::filesystem::path& path) {
    UniqueFd folder = open_folder(path);
    if (!folder) {
        // A missing folder just means there are no backups to read.
        if (errno == ENOENT) {
            return nullptr;
        }
        refuse_folder(errno, path);
    }
    return std::make_unique<PosixBackupDirectory>(std::move(folder), path);
}

std::unique_ptr<BackupDirectory> open_private_backup_directory(const std::filesystem::path& path) {
    if (path.has_parent_path()) {
        std::error_code ignored;  // a parent that cannot be made shows in the mkdir below
        // Errors are ignored here, since a parent that cannot be made already makes the mkdir
        // below fail.
        std::filesystem::create_directories(path.parent_path(), ignored);
    }
    // An existing entry is accepted here; the open and the checks after it decide whether it can
    // be used.
    if (::mkdir(path.c_str(), private_mode) != 0 && errno != EEXIST) {
        fail(errno, "cannot create " + path.string());
    }
    UniqueFd folder = open_folder(path);
    if (!folder) {
        refuse_folder(errno, path);
    }
    struct stat status {};
    if (::fstat(folder.get(), &status) != 0) {
        fail(errno, "cannot open the folder " + path.string());
    }
    // Checked on the opened descriptor, so it is the folder actually held.
    if (status.st_uid != ::geteuid()) {
        fail(EPERM, path.string() + " belongs to another user");
    }
    // The mask takes in the setuid, setgid and sticky bits, so 02700 is also reset to 0700; chmod
    // runs only when the mode differs.
    if ((status.st_mode & 07777) != private_mode && ::fchmod(folder.get(), private_mode) != 0) {
        fail(errno, "cannot restrict " + path.string());
    }
    return std::make_unique<PosixBackupDirectory>(std::move(folder), path);
}

}  // namespace velkor::backup
