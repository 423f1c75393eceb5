/*
 * Writes files by writing a temporary file and renaming it over the old one, and reads files with
 * a size cap, all on POSIX descriptors. write_file_at works relative to an open folder descriptor,
 * so a caller that already holds a folder writes into that very folder; write_file_atomically
 * opens the target's folder and hands it on. read_open_file reads an already open descriptor and
 * refuses anything but a regular file. Each failure becomes std::system_error carrying errno,
 * except an oversized file, which throws std::length_error.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <random>
#include <stdexcept>
#include <system_error>

#include "backup/atomic_file.h"
#include "backup/descriptor_files_posix.h"
#include "core/unique_fd.h"

namespace velkor::backup {

namespace {

[[noreturn]] void fail(const std::string& what) {
    // Reads errno when it throws, so callers call this right after the failing call, or set errno
    // first, as read_open_file does.
    throw std::system_error(errno, std::generic_category(), what);
}

std::string temporary_name_for(const std::string& name) {
    // Twelve random hex digits behind a leading dot: "state.json" becomes something like
    // ".state.json.tmp-3f9a0c1b2d4e". A clash makes openat fail under O_EXCL instead of reusing
    // the file.
    std::random_device random;
    std::uniform_int_distribution<unsigned> digit(0, 15);
    std::string suffix = ".tmp-";
    for (int i = 0; i < 12; ++i) {
        suffix += "0123456789abcdef"[digit(random)];
    }
    return "." + name + suffix;
}

void write_all(int fd, std::string_view text, const std::string& shown) {
    // Write may take fewer bytes than asked, so this loops on the rest; EINTR retries the same
    // call.
    while (!text.empty()) {
        const ssize_t written = ::write(fd, text.data(), text.size());
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            fail("cannot write " + shown);
        }
        text.remove_prefix(static_cast<std::size_t>(written));
    }
}

}  // namespace

namespace posix {

void write_file_at(int folder, const std::string& name, std::string_view text,
                   const std::string& shown) {
    const std::string temporary = temporary_name_for(name);
    // O_EXCL: never write through a file or link that someone else put there.
    UniqueFd fd(::openat(folder, temporary.c_str(),
                         O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, S_IRUSR | S_IWUSR));
    if (!fd) {
        fail("cannot create a new file beside " + shown);
    }
    try {
        // The mode asked for at creation is narrowed by the umask, never widened: set it plainly.
        if (::fchmod(fd.get(), S_IRUSR | S_IWUSR) != 0) {
            fail("cannot restrict the new file beside " + shown);
        }
        write_all(fd.get(), text, shown);
        // Flushed before the rename, so the name never points at content that is not yet on the
        // disk.
        if (::fsync(fd.get()) != 0) {
            fail("cannot flush " + shown);
        }
        // Closed before the rename, so the write is finished when the new file takes the name.
        fd.reset();
        if (::renameat(folder, temporary.c_str(), folder, name.c_str()) != 0) {
            fail("cannot put the new file in place of " + shown);
        }
    } catch (...) {
        ::unlinkat(folder, temporary.c_str(), 0);
        throw;
    }
    // Runs after the rename, so a failure here throws even though the new content already stands
    // under the name.
    if (::fsync(folder) != 0) {
        fail("cannot flush the folder of " + shown);
    }
}

std::string read_open_file(int fd, std::size_t limit, const std::string& shown) {
    struct stat status {};
    if (::fstat(fd, &status) != 0) {
        fail("cannot read " + shown);
    }
    if (!S_ISREG(status.st_mode)) {
        errno = EINVAL;
        fail(shown + " is not a file");
    }
    std::string text;
    std::array<char, 65536> buffer{};
    for (;;) {
        const ssize_t count = ::read(fd, buffer.data(), buffer.size());
        if (count < 0) {
            if (errno == EINTR) {
                continue;
            }
            fail("cannot read " + shown);
        }
        if (count == 0) {
            return text;
        }
        // Checked before appending, so the text never grows past the limit. A file of exactly
        // `limit` bytes is accepted; with a limit of 100, reads of 60 and then 41 bytes throw.
        if (text.size() + static_cast<std::size_t>(count) > limit) {
            throw std::length_error(shown + " is longer than " + std::to_string(limit) + " bytes");
        }
        text.append(buffer.data(), static_cast<std::size_t>(count));
    }
}

}  // namespace posix

void write_file_atomically(const std::filesystem::path& path, std::string_view text) {
    // A bare file name is written in the current folder.
    const std::filesystem::path parent =
        path.has_parent_path() ? path.parent_path() : std::filesystem::path(".");
    // The user chose this folder, through whatever links lead there.
    const UniqueFd folder(::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!folder) {
        fail("cannot open the folder " + parent.string());
    }
    posix::write_file_at(folder.get(), path.filename().string(), text, path.string());
}

std::string read_file_bounded(const std::filesystem::path& path, std::size_t limit) {
    // O_NONBLOCK: a pipe is refused as not a file instead of holding the thread until some
    // writer opens it; a regular file reads the same either way.
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (!fd) {
        fail("cannot open " + path.string());
    }
    return posix::read_open_file(fd.get(), limit, path.string());
}

}  // namespace velkor::backup
