#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

// The system's own save and open dialogs, for the files the user keeps (gtk/gtk_file_dialogs.cpp).
namespace velkor::platform {

enum class FileKind { json, csv, png };

// Gets the path the user chose, or nothing when they cancelled; always on the main thread,
// after the call has returned.
using PathChosen = std::function<void(std::optional<std::string> path)>;

// Called on the main thread; neither waits for the user.
void choose_save_path(std::string_view suggested_name, FileKind kind, PathChosen done);
void choose_open_path(FileKind kind, PathChosen done);

// $XDG_DATA_HOME/<identifier> on Linux: where the user's own data of the program lives.
std::string user_data_folder(std::string_view identifier);

}  // namespace velkor::platform
