/*
 * Wraps the single-call read and write primitives in loops that retry on EINTR and turn any other
 * failure into Error, prefixed with the caller's text. copy_content builds a chunked whole-file
 * copy on top of both.
 */
#include "updater/file_io.h"

#include <cerrno>
#include <system_error>
#include <vector>

#include "updater/error.h"

namespace velkor::updater {

std::string system_error_text() { return std::generic_category().message(errno); }

std::size_t read_at(int fd, void* buffer, std::size_t size, std::uint64_t offset,
                    const char* what) {
    // Returns after the first successful call, so the count can be shorter than size. Only 0 means
    // the end.
    for (;;) {
        const auto got = read_some_at(fd, buffer, size, offset);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0) {
            throw Error(std::string(what) + ": " + system_error_text());
        }
        return static_cast<std::size_t>(got);
    }
}

void write_all(int fd, const void* data, std::size_t size, const char* what) {
    const auto* bytes = static_cast<const char*>(data);
    // A short write moves the pointer ahead and writes the remainder.
    while (size > 0) {
        const auto written = write_some(fd, bytes, size);
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written < 0) {
            throw Error(std::string(what) + ": " + system_error_text());
        }
        bytes += written;
        size -= static_cast<std::size_t>(written);
    }
}

void copy_content(int from, int to, const char* what) {
    // Reads in 64 KiB chunks at explicit offsets starting at 0, so the source's own file position
    // plays no part.
    std::vector<char> chunk(1 << 16);
    std::uint64_t offset = 0;
    for (;;) {
        const auto got = read_at(from, chunk.data(), chunk.size(), offset, what);
        if (got == 0) {
            return;
        }
        write_all(to, chunk.data(), got, what);
        offset += got;
    }
}

}  // namespace velkor::updater
