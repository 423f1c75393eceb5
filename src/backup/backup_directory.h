#pragma once

#include <cstddef>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The backups' folder, opened once and then worked in by name only, so that every file read,
// written or removed is in that very folder and no link leads anywhere else:
// backup_directory_posix.cpp (and one twin per system).
namespace velkor::backup {

class BackupDirectory {
  public:
    BackupDirectory() = default;
    virtual ~BackupDirectory() = default;
    BackupDirectory(const BackupDirectory&) = delete;
    BackupDirectory& operator=(const BackupDirectory&) = delete;
    BackupDirectory(BackupDirectory&&) = delete;
    BackupDirectory& operator=(BackupDirectory&&) = delete;

    // The names of the folder's entries, of any kind.
    [[nodiscard]] virtual std::vector<std::string> names() const = 0;

    // Whether the folder has an entry of that name, of any kind (a link is not followed).
    [[nodiscard]] virtual bool contains(const std::string& name) const = 0;

    // The whole content of `name` when it is a regular file of the user's own, not a link, a
    // folder, a pipe or a device; nothing otherwise. Never waits on a pipe. Throws
    // std::system_error when such a file cannot be read, std::length_error when it is longer
    // than `limit`.
    [[nodiscard]] virtual std::optional<std::string> read_own_file(const std::string& name,
                                                                   std::size_t limit) const = 0;

    // Replaces or creates `name` with `text`, whole or not at all, readable by the user alone.
    // Throws std::system_error.
    virtual void write_file(const std::string& name, std::string_view text) = 0;

    // Removes the entry `name` itself (a link, not what it leads to). False when it could not.
    virtual bool remove(const std::string& name) = 0;
};

// Opens the folder at `path` to read backups: nothing when there is no such folder. Throws
// std::system_error when it is a symbolic link or not a folder.
std::unique_ptr<BackupDirectory> open_backup_directory(const std::filesystem::path& path);

// Opens the folder at `path` to write backups, creating it and its parents when missing, and
// makes it the user's alone. Throws std::system_error when it is a symbolic link, not a folder or
// another user's: the backups must neither land nor be pruned anywhere else.
std::unique_ptr<BackupDirectory> open_private_backup_directory(const std::filesystem::path& path);

}  // namespace velkor::backup
