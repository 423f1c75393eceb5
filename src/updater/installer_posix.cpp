// Linux: the package is the executable itself, put in place atomically.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <optional>
#include <string>

#include "core/unique_fd.h"
#include "updater/error.h"
#include "updater/file_io.h"
#include "updater/installer.h"

namespace velkor::updater {

namespace {

// Each caller invokes it straight after the failing system call, with nothing in between, so the
// appended system error text belongs to that call.
[[noreturn]] void fail(const std::string& what) { throw Error(what + ": " + system_error_text()); }

// A file being written beside the program; removed unless it was renamed into place.
class StagingFile {
  public:
    explicit StagingFile(const std::filesystem::path& beside) {
        // The staging name sits in the program's own folder, so the later rename stays within one
        // filesystem: for /opt/app/velkor it is /opt/app/.velkor.new-XXXXXX.
        path_ =
            (beside.parent_path() / ("." + beside.filename().string() + ".new-XXXXXX")).string();
        // mkostemp rewrites the six X's of path_ in place and creates the file exclusively with
        // mode 0600, so path_ then holds the real name that the destructor removes.
        fd_.reset(mkostemp(path_.data(), O_CLOEXEC));
        if (!fd_) {
            fail("the new version cannot be written beside the program in " +
                 beside.parent_path().string());
        }
    }
    StagingFile(const StagingFile&) = delete;
    StagingFile& operator=(const StagingFile&) = delete;
    // Runs whether commit_as threw at any step or was never called, so a failed install leaves no
    // staging file behind; after a successful rename the staging name no longer exists.
    ~StagingFile() {
        if (!placed_) {
            unlink(path_.c_str());
        }
    }

    [[nodiscard]] int fd() const { return fd_.get(); }

    // Makes the written bytes durable with the given permissions, then renames them to target.
    void commit_as(const std::filesystem::path& target, mode_t mode) {
        // The mode is set on the descriptor before the rename, so the file appears under the
        // target name already with the program's permissions rather than mkostemp's 0600.
        if (fchmod(fd_.get(), mode) != 0) {
            fail("the new version's permissions cannot be set");
        }
        // The bytes reach the disk before the file can be seen under the target name, so a crash
        // cannot leave that name pointing at an incomplete file.
        if (fsync(fd_.get()) != 0) {
            fail("the new version cannot be synced to disk");
        }
        fd_.reset();
        // rename replaces the target atomically: any process opening the name sees either the old
        // file or the new one, and an already running program keeps its old inode.
        if (rename(path_.c_str(), target.c_str()) != 0) {
            fail("the new version cannot be put in place of " + target.string());
        }
        placed_ = true;
    }

  private:
    std::string path_;
    UniqueFd fd_;
    bool placed_ = false;
};

struct stat program_status(const std::filesystem::path& executable) {
    struct stat status {};
    if (stat(executable.c_str(), &status) != 0) {
        fail("the program " + executable.string() + " cannot be found");
    }
    // No system call failed here, so the message carries no system error text.
    if (!S_ISREG(status.st_mode)) {
        throw Error("the program " + executable.string() + " is not a regular file");
    }
    return status;
}

// Keeps the running version as "<executable>.previous". A hard link costs nothing and keeps the
// very file; where links are not possible, a copy.
void keep_previous(const std::filesystem::path& executable, mode_t mode) {
    const std::filesystem::path previous = executable.string() + ".previous";
    // link refuses an existing name, so an older .previous is removed first; ENOENT only means
    // there was none.
    if (unlink(previous.c_str()) != 0 && errno != ENOENT) {
        fail("the previous version cannot be replaced at " + previous.string());
    }
    // A hard link shares the running file's inode, and the new version arrives by rename as a
    // different inode, so .previous keeps the old bytes unchanged.
    if (link(executable.c_str(), previous.c_str()) == 0) {
        return;
    }
    const UniqueFd source(open(executable.c_str(), O_RDONLY | O_CLOEXEC));
    if (!source) {
        fail("the previous version cannot be read");
    }
    // The copy is staged beside the program and renamed, so .previous is never seen half written.
    StagingFile copy(executable);
    copy_content(source.get(), copy.fd(), "the previous version cannot be kept");
    copy.commit_as(previous, mode);
}

void sync_directory(const std::filesystem::path& directory) {
    const UniqueFd fd(open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    // Syncing the folder makes the rename's directory entry durable, not only the file's content.
    if (!fd || fsync(fd.get()) != 0) {
        fail("the program's folder cannot be synced to disk");
    }
}

}  // namespace

void require_writable_program_folder(const std::filesystem::path& executable) {
    if (executable.empty() || !executable.is_absolute()) {
        throw Error("the program's own path is not known");
    }
    // Permission bits do not tell (root, read-only mounts, access lists): a file is made instead.
    const auto folder = executable.parent_path();
    // A real file is created and removed because only an actual creation shows whether writing is
    // allowed.
    std::string probe = (folder / ".velkor-update-probe-XXXXXX").string();
    const UniqueFd fd(mkostemp(probe.data(), O_CLOEXEC));
    if (!fd) {
        fail("the program's folder " + folder.string() + " is not writable");
    }
    unlink(probe.c_str());
}

void install_executable(int package_fd, const std::filesystem::path& executable) {
    if (executable.empty() || !executable.is_absolute()) {
        throw Error("the program's own path is not known");
    }
    const auto status = program_status(executable);
    // Keeps only the permission bits, dropping the file type and the setuid, setgid and sticky
    // bits: 0100755 becomes 0755.
    const mode_t mode = status.st_mode & 0777;
    StagingFile staging(executable);
    // The new content is fully written before keep_previous runs, so a failed download copy leaves
    // any existing .previous untouched.
    copy_content(package_fd, staging.fd(), "the new version cannot be written");
    keep_previous(executable, mode);
    // The rename comes only after the previous version is kept, so some copy of the old program
    // exists at every moment.
    staging.commit_as(executable, mode);
    sync_directory(executable.parent_path());
}

void start_windows_installer([[maybe_unused]] int package_fd,
                             [[maybe_unused]] std::string_view install_mode) {
    throw Error("this system installs updates by replacing the program");
}

bool install_package(int package_fd, const std::filesystem::path& executable,
                     std::string_view /*windows_install_mode*/) {
    install_executable(package_fd, executable);
    return false;
}

// The Linux update replaces the program in place: nothing is left behind.
DownloadedInstallerSweep::DownloadedInstallerSweep() = default;

std::string_view build_target() { return "linux-x86_64"; }

std::optional<std::string> build_installer_kind() { return std::nullopt; }

std::filesystem::path current_executable() {
    std::error_code error;
    // On error the empty path returned is what install_executable and
    // require_writable_program_folder reject as "not known".
    auto path = std::filesystem::read_symlink("/proc/self/exe", error);
    return error ? std::filesystem::path() : path;
}

}  // namespace velkor::updater
