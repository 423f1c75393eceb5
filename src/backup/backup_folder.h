#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velkor::backup {

// The longest record text that is backed up, read back or handed between page and files. The
// page's whole store fits in a few megabytes; a text far above it is not a record.
inline constexpr std::size_t max_text_bytes = std::size_t{16} * 1024 * 1024;
// How many daily backups are kept: a week of days on which Velkor ran.
inline constexpr std::size_t kept_backups = 7;

// "velkor-2026-12-16.json" for that day, and back; nothing for any other name.
std::string file_name_for(std::chrono::year_month_day day);
std::optional<std::chrono::year_month_day> day_of(std::string_view file_name);
// "2026-12-16".
std::string day_text(std::chrono::year_month_day day);

struct Backup {
    std::chrono::year_month_day day;
    std::string text;
};

enum class BackupOutcome { written, already_today, too_large };

// The folder of daily backups of the page's record ($XDG_DATA_HOME/<identifier>/backups on
// Linux). At most one backup a day, the newest `kept_backups` kept.
class BackupFolder {
  public:
    explicit BackupFolder(std::filesystem::path folder) : folder_(std::move(folder)) {}

    // Writes the day's backup unless there is one already, then drops the oldest past the limit.
    // Throws std::system_error when the folder or the file cannot be written.
    BackupOutcome write_daily(std::string_view text, std::chrono::year_month_day today);

    // The newest backup that can be read, or nothing when there is none.
    [[nodiscard]] std::optional<Backup> newest() const;

    // The backups' days, newest first.
    [[nodiscard]] std::vector<std::chrono::year_month_day> days() const;

    [[nodiscard]] const std::filesystem::path& folder() const { return folder_; }

  private:
    void drop_oldest() const;

    std::filesystem::path folder_;
};

// Today in the local time zone, which is the day the user sees on the file's name.
std::chrono::year_month_day local_today();

}  // namespace velkor::backup
