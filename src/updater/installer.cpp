/*
 * Installs a downloaded package, with separate code for each platform. On Windows, the package is
 * copied to a new .msi file in a freshly created, randomly named temporary folder, and msiexec is
 * started on it without waiting. Elsewhere, the running executable is replaced in a fixed order:
 * the new bytes go to a hidden staging file beside it, the old file is kept as .previous, the
 * staging file is renamed over the program and the folder is synced. On each platform, the
 * function that belongs to the other platform always throws.
 */
#include "updater/installer.h"

#include <cerrno>
#include <string>

#include "core/unique_fd.h"
#include "updater/error.h"
#include "updater/file_io.h"

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#include <share.h>
#include <sodium.h>
#include <sys/stat.h>
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#endif

namespace velkor::updater {

#if defined(_WIN32)

namespace {

// Eight random bytes become 16 lowercase hex characters, with the high nibble first, so byte 0x3c
// gives "3c".
std::wstring random_hex() {
    unsigned char random[8];
    randombytes_buf(random, sizeof random);
    std::wstring text;
    for (const auto byte : random) {
        text += L"0123456789abcdef"[byte >> 4];
        text += L"0123456789abcdef"[byte & 0x0F];
    }
    return text;
}

// Anything other than "quiet" or "basicUi", including unknown values, gets /passive.
std::wstring msiexec_ui_switch(std::string_view install_mode) {
    if (install_mode == "quiet") {
        return L"/quiet";
    }
    if (install_mode == "basicUi") {
        return L"/qb";
    }
    return L"/passive";  // progress shown, no questions
}

std::filesystem::path write_installer(int package_fd) {
    std::error_code error;
    const auto directory =
        std::filesystem::temp_directory_path(error) / (L"velkor-update-" + random_hex());
    // create_directory returns false for a folder that already exists, so an existing folder is
    // refused as well.
    if (error || !std::filesystem::create_directory(directory, error)) {
        throw Error("the installer could not be written: no temporary folder");
    }
    const auto path = directory / L"Velkor.msi";
    int raw = -1;
    // _O_EXCL refuses an existing file, _SH_DENYWR stops others writing while the file is open,
    // and _O_NOINHERIT keeps the handle out of child processes.
    if (_wsopen_s(&raw, path.c_str(), _O_CREAT | _O_EXCL | _O_WRONLY | _O_BINARY | _O_NOINHERIT,
                  _SH_DENYWR, _S_IREAD | _S_IWRITE) != 0) {
        throw Error("the installer could not be written: " + system_error_text());
    }
    UniqueFd fd(raw);
    copy_content(package_fd, fd.get(), "the installer could not be written");
    // Flushes the file before msiexec is started on it.
    if (_commit(fd.get()) != 0) {
        throw Error("the installer could not be written: " + system_error_text());
    }
    return path;
}

}  // namespace

void install_executable([[maybe_unused]] int package_fd,
                        [[maybe_unused]] const std::filesystem::path& executable) {
    throw Error("this system installs updates through its installer");
}

void start_windows_installer(int package_fd, std::string_view install_mode) {
    const auto installer = write_installer(package_fd);
    // The path is quoted because the temporary folder may contain spaces.
    std::wstring command = L"msiexec.exe /i \"" + installer.wstring() + L"\" " +
                           msiexec_ui_switch(install_mode) + L" /norestart";
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    // CreateProcessW may modify the command buffer, so it gets the string's writable data rather
    // than a constant literal.
    if (!CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                        &startup, &process)) {
        throw Error("the installer could not be started (error " + std::to_string(GetLastError()) +
                    ")");
    }
    // Both handles are closed at once: the installer is not waited for.
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
}

std::filesystem::path current_executable() {
    std::wstring path(32768, L'\0');
    const auto length = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    // A length equal to the buffer size means the path was cut short, so the function returns an
    // empty path, as it does when the call fails.
    if (length == 0 || length >= path.size()) {
        return {};
    }
    path.resize(length);
    return path;
}

#else

namespace {

// Reads errno, so it must be called right after the call that failed.
[[noreturn]] void fail(const std::string& what) { throw Error(what + ": " + system_error_text()); }

// A file being written beside the program; removed unless it was renamed into place.
class StagingFile {
  public:
    // The dot-prefixed name sits in the target's own folder, so the later rename stays on one
    // filesystem. mkostemp fills in the XXXXXX and creates the file.
    explicit StagingFile(const std::filesystem::path& beside) {
        path_ =
            (beside.parent_path() / ("." + beside.filename().string() + ".new-XXXXXX")).string();
        fd_.reset(mkostemp(path_.data(), O_CLOEXEC));
        if (!fd_) {
            fail("the new version cannot be written beside the program in " +
                 beside.parent_path().string());
        }
    }
    StagingFile(const StagingFile&) = delete;
    StagingFile& operator=(const StagingFile&) = delete;
    // Any failure before commit_as completes removes the partial file.
    ~StagingFile() {
        if (!placed_) {
            unlink(path_.c_str());
        }
    }

    [[nodiscard]] int fd() const { return fd_.get(); }

    // Makes the written bytes durable with the given permissions, then renames them to target.
    void commit_as(const std::filesystem::path& target, mode_t mode) {
        // mkostemp creates the file with owner-only permissions, so the target's mode is applied
        // before the bytes are synced and renamed.
        if (fchmod(fd_.get(), mode) != 0) {
            fail("the new version's permissions cannot be set");
        }
        if (fsync(fd_.get()) != 0) {
            fail("the new version cannot be synced to disk");
        }
        // The descriptor is closed before the rename, so the file is fully written and closed by
        // the time it takes the target's name.
        fd_.reset();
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

// stat follows symlinks, so the check applies to the file a symlink points to.
struct stat program_status(const std::filesystem::path& executable) {
    struct stat status {};
    if (stat(executable.c_str(), &status) != 0) {
        fail("the program " + executable.string() + " cannot be found");
    }
    if (!S_ISREG(status.st_mode)) {
        throw Error("the program " + executable.string() + " is not a regular file");
    }
    return status;
}

// Keeps the running version as "<executable>.previous". A hard link costs nothing and keeps the
// very file; where links are not possible, a copy.
void keep_previous(const std::filesystem::path& executable, mode_t mode) {
    const std::filesystem::path previous = executable.string() + ".previous";
    // link fails if the name already exists, so the old .previous is removed first. Its absence
    // (ENOENT) is fine.
    if (unlink(previous.c_str()) != 0 && errno != ENOENT) {
        fail("the previous version cannot be replaced at " + previous.string());
    }
    if (link(executable.c_str(), previous.c_str()) == 0) {
        return;
    }
    // When the hard link fails, the file is copied through a staging file, so .previous also
    // appears only when complete.
    const UniqueFd source(open(executable.c_str(), O_RDONLY | O_CLOEXEC));
    if (!source) {
        fail("the previous version cannot be read");
    }
    StagingFile copy(executable);
    copy_content(source.get(), copy.fd(), "the previous version cannot be kept");
    copy.commit_as(previous, mode);
}

// Syncing the folder makes the renames recorded in it durable.
void sync_directory(const std::filesystem::path& directory) {
    const UniqueFd fd(open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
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
    // mkostemp actually creates the file, so the test reflects real write access. The descriptor
    // closes when the function returns, after the unlink.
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
    // Only the permission bits are kept: st_mode 0100755 gives 0755, and setuid and setgid are
    // dropped.
    const mode_t mode = status.st_mode & 0777;
    StagingFile staging(executable);
    // The new bytes are written before .previous is touched, so a failed download copy leaves both
    // files as they were.
    copy_content(package_fd, staging.fd(), "the new version cannot be written");
    keep_previous(executable, mode);
    // The rename comes last. Until it happens the program's path names the old file, and
    // afterwards it names the new one.
    staging.commit_as(executable, mode);
    sync_directory(executable.parent_path());
}

void start_windows_installer([[maybe_unused]] int package_fd,
                             [[maybe_unused]] std::string_view install_mode) {
    throw Error("this system installs updates by replacing the program");
}

std::filesystem::path current_executable() {
    std::error_code error;
    // /proc/self/exe names the running executable. Any error gives an empty path.
    auto path = std::filesystem::read_symlink("/proc/self/exe", error);
    return error ? std::filesystem::path() : path;
}

#endif

}  // namespace velkor::updater
