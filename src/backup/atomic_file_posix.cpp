#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <random>
#include <stdexcept>
#include <system_error>

#include "backup/atomic_file.h"
#include "core/unique_fd.h"

namespace velkor::backup {

namespace {

[[noreturn]] void fail(const std::string& what) {
    throw std::system_error(errno, std::generic_category(), what);
}

std::filesystem::path temporary_beside(const std::filesystem::path& path) {
    std::random_device random;
    std::uniform_int_distribution<unsigned> digit(0, 15);
    std::string suffix = ".tmp-";
    for (int i = 0; i < 12; ++i) {
        suffix += "0123456789abcdef"[digit(random)];
    }
    return path.parent_path() / ("." + path.filename().string() + suffix);
}

void write_all(int fd, std::string_view text, const std::filesystem::path& path) {
    while (!text.empty()) {
        const ssize_t written = ::write(fd, text.data(), text.size());
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            fail("cannot write " + path.string());
        }
        text.remove_prefix(static_cast<std::size_t>(written));
    }
}

void sync_folder(const std::filesystem::path& folder) {
    UniqueFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd || ::fsync(fd.get()) != 0) {
        fail("cannot flush the folder " + folder.string());
    }
}

}  // namespace

void write_file_atomically(const std::filesystem::path& path, std::string_view text) {
    const std::filesystem::path temporary = temporary_beside(path);
    // O_EXCL: never write through a file or link that someone else put there.
    UniqueFd fd(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW,
                       S_IRUSR | S_IWUSR));
    if (!fd) {
        fail("cannot create " + temporary.string());
    }
    try {
        // The mode asked for at creation is narrowed by the umask, never widened: set it plainly.
        if (::fchmod(fd.get(), S_IRUSR | S_IWUSR) != 0) {
            fail("cannot restrict " + temporary.string());
        }
        write_all(fd.get(), text, temporary);
        if (::fsync(fd.get()) != 0) {
            fail("cannot flush " + temporary.string());
        }
        fd.reset();
        if (::rename(temporary.c_str(), path.c_str()) != 0) {
            fail("cannot rename " + temporary.string() + " to " + path.string());
        }
    } catch (...) {
        ::unlink(temporary.c_str());
        throw;
    }
    sync_folder(path.has_parent_path() ? path.parent_path() : std::filesystem::path("."));
}

std::string read_file_bounded(const std::filesystem::path& path, std::size_t limit) {
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) {
        fail("cannot open " + path.string());
    }
    struct stat status {};
    if (::fstat(fd.get(), &status) != 0) {
        fail("cannot read " + path.string());
    }
    if (!S_ISREG(status.st_mode)) {
        errno = EINVAL;
        fail(path.string() + " is not a file");
    }
    std::string text;
    std::array<char, 65536> buffer{};
    for (;;) {
        const ssize_t count = ::read(fd.get(), buffer.data(), buffer.size());
        if (count < 0) {
            if (errno == EINTR) {
                continue;
            }
            fail("cannot read " + path.string());
        }
        if (count == 0) {
            return text;
        }
        if (text.size() + static_cast<std::size_t>(count) > limit) {
            throw std::length_error(path.string() + " is longer than " + std::to_string(limit) +
                                    " bytes");
        }
        text.append(buffer.data(), static_cast<std::size_t>(count));
    }
}

}  // namespace velkor::backup
