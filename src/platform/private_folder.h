#pragma once

#include <string>

// Folders that hold the user's data: posix/private_folder_posix.cpp,
// win32/private_folder_win32.cpp.
namespace velkor::platform {

// Makes `path` a folder that only the current user can enter, creating it (and missing parents)
// when needed and tightening an existing one. Refuses, by throwing shell::StartupError, a path
// that is not a folder, a symbolic link in its last component, or a folder owned by another
// user, since data written there would not be the user's alone.
void make_private_folder(const std::string& path);

}  // namespace velkor::platform
