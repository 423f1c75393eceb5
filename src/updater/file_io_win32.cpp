// Windows: descriptors of the C runtime, which has no positioned read: seek, then read.

#include <io.h>

#include <climits>
#include <cstdio>

#include "updater/file_io.h"

namespace velkor::updater {

long long read_some_at(int fd, void* buffer, std::size_t size, std::uint64_t offset) {
    if (_lseeki64(fd, static_cast<__int64>(offset), SEEK_SET) < 0) {
        return -1;
    }
    const auto count = static_cast<unsigned>(size > INT_MAX ? INT_MAX : size);
    return _read(fd, buffer, count);
}

long long write_some(int fd, const void* data, std::size_t size) {
    const auto count = static_cast<unsigned>(size > INT_MAX ? INT_MAX : size);
    return _write(fd, data, count);
}

}  // namespace velkor::updater
