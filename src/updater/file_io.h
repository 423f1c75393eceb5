#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace velkor::updater {

// Reads up to size bytes at offset without moving the file offset; returns the count read
// (0 at the end). Throws Error with what in its text.
std::size_t read_at(int fd, void* buffer, std::size_t size, std::uint64_t offset, const char* what);

// Writes all of size bytes; throws Error with what in its text.
void write_all(int fd, const void* data, std::size_t size, const char* what);

// Copies the whole content of the file at from (from offset 0) to the end of to.
void copy_content(int from, int to, const char* what);

// One read at offset, or one write: the count done, or -1 with errno set (EINTR included).
// Per system: file_io_posix.cpp, file_io_win32.cpp.
long long read_some_at(int fd, void* buffer, std::size_t size, std::uint64_t offset);
long long write_some(int fd, const void* data, std::size_t size);

// The error text of errno as it is now.
std::string system_error_text();

}  // namespace velkor::updater
