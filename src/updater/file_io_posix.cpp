/*
 * POSIX primitives: pread reads at the given offset without moving the file position, and write
 * writes at the current position.
 */
#include <unistd.h>

#include "updater/file_io.h"

namespace velkor::updater {

long long read_some_at(int fd, void* buffer, std::size_t size, std::uint64_t offset) {
    return pread(fd, buffer, size, static_cast<off_t>(offset));
}

long long write_some(int fd, const void* data, std::size_t size) { return write(fd, data, size); }

}  // namespace velkor::updater
