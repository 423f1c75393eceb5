#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "shell/bridge.h"

namespace velkor::app {

// The host's own commands for the user's history, which lives only in the page's storage:
//   backup_store {text}          the day's backup of the record's text -> {written: bool}
//   latest_backup                the newest backup -> {date: "YYYY-MM-DD", text} or null
//   save_file {name, text, kind} a file through the save dialog -> true, or false if cancelled
//   open_file {kind}             a file through the open dialog -> its text, or null
//   save_image {name, data}      a PNG picture (data: its Base64) through the save dialog -> true,
//                                or false if cancelled; anything but a PNG is refused unwritten
// Only the page of the main window may use them, and no text above the size bound goes either
// way. Disk work runs on the worker pool; the dialogs on the main thread.
struct DataCommandOptions {
    // Filled once the application context is known, before the first call.
    std::shared_ptr<const std::filesystem::path> backups_folder;
    std::function<std::chrono::year_month_day()> today;
    std::function<void(std::string_view name, bool csv,
                       std::function<void(std::optional<std::string>)> done)>
        choose_save_path;
    std::function<void(std::function<void(std::optional<std::string>)> done)> choose_open_path;
    std::function<void(std::string_view name, std::function<void(std::optional<std::string>)> done)>
        choose_image_path;
};

inline constexpr std::string_view data_window_label = "main";

// Whether the call comes from the page of the main window; otherwise refuses it as the bridge
// refuses a command outside the page's permissions.
bool from_main_window(std::string_view name, shell::Invocation& invocation,
                      const shell::Runtime& runtime);

shell::CommandHandler make_data_command_handler(DataCommandOptions options);

// The first handler that serves the name answers it.
shell::CommandHandler chain_handlers(shell::CommandHandler first, shell::CommandHandler second);

}  // namespace velkor::app
