#pragma once

// File work relative to an open folder, shared by atomic_file_posix.cpp and
// backup_directory_posix.cpp: the name is looked up in that folder and nowhere else.

#include <cstddef>
#include <string>
#include <string_view>

namespace velkor::backup::posix {

// Replaces `name` in the open folder `folder` with `text`, whole or not at all: a new file beside
// it, the user's alone, flushed, renamed over the name, then the folder flushed. `shown` names
// the file in error messages. Throws std::system_error; the earlier file is then untouched.
void write_file_at(int folder, const std::string& name, std::string_view text,
                   const std::string& shown);

// The whole content of the open file `fd`, at most `limit` bytes. Throws std::system_error when
// it cannot be read or is not a regular file, std::length_error when it is longer than `limit`.
std::string read_open_file(int fd, std::size_t limit, const std::string& shown);

}  // namespace velkor::backup::posix
