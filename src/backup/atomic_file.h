#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace velkor::backup {

// Replaces the file at `path` with `text` so that a crash or a full disk never leaves half a
// file: the text goes to a new file beside it, readable and writable by the user alone, is
// flushed to the disk, then renamed over `path`, and the folder is flushed too. Throws
// std::system_error when any step fails; the earlier file is then untouched.
void write_file_atomically(const std::filesystem::path& path, std::string_view text);

// The whole content of the file, at most `limit` bytes. Throws std::system_error when it cannot
// be read, and std::length_error when it is longer than `limit`.
std::string read_file_bounded(const std::filesystem::path& path, std::size_t limit);

}  // namespace velkor::backup
