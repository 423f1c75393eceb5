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

enum class BackupOutcome {
    written,
    already_today,
    too_large,
    // The text is not a record of the page's: it would not be known again as a backup.
    not_a_record,
    // Something that is not Velkor's backup has the day's name; it is left alone.
    name_taken,
};

// Whether `text` starts as the page's record does: a JSON object whose `profiles` and
// `snapshots` are arrays. Read only as far as both are found.
bool looks_like_record(std::string_view text);

// The folder of daily backups of the page's record ($XDG_DATA_HOME/<identifier>/backups on
// Linux). At most one backup a day, the newest `kept_backups` kept.
//
// Only Velkor's own backups are ranked, offered and pruned: an entry named for a day no later
// than today ("velkor-YYYY-MM-DD.json", a real date), a regular file of the user's own (not a
// link, pipe or folder), whose content starts as a record. Anything else in the folder, and a
// name dated after today, is left alone: a later date cannot be one of Velkor's backups unless
// the clock was wrong, and ranking it first would keep it forever and prune every new backup.
// The folder itself is never followed through a link.
class BackupFolder {
  public:
    explicit BackupFolder(std::filesystem::path folder) : folder_(std::move(folder)) {}

    // Writes the day's backup unless there is one already, then drops the oldest past the limit.
    // Throws std::system_error when the folder or the file cannot be written, or the folder is a
    // link or another user's.
    BackupOutcome write_daily(std::string_view text, std::chrono::year_month_day today);

    // The newest backup up to `today` that can be read, or nothing when there is none.
    [[nodiscard]] std::optional<Backup> newest(std::chrono::year_month_day today) const;

    [[nodiscard]] const std::filesystem::path& folder() const { return folder_; }

  private:
    std::filesystem::path folder_;
};

// Today in the local time zone, which is the day the user sees on the file's name.
std::chrono::year_month_day local_today();

}  // namespace velkor::backup
