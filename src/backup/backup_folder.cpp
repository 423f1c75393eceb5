#include "backup/backup_folder.h"

#include <algorithm>
#include <charconv>
#include <system_error>

#include "backup/atomic_file.h"

namespace velkor::backup {

namespace {

constexpr std::string_view prefix = "velkor-";
constexpr std::string_view suffix = ".json";

std::optional<unsigned> number(std::string_view digits) {
    unsigned value = 0;
    const auto* end = digits.data() + digits.size();
    const auto [stop, error] = std::from_chars(digits.data(), end, value);
    if (error != std::errc() || stop != end || digits.empty()) {
        return std::nullopt;
    }
    return value;
}

std::string two_digits(unsigned value) {
    return std::string(1, static_cast<char>('0' + value / 10)) +
           static_cast<char>('0' + value % 10);
}

}  // namespace

std::string day_text(std::chrono::year_month_day day) {
    return std::to_string(static_cast<int>(day.year())) + "-" +
           two_digits(static_cast<unsigned>(day.month())) + "-" +
           two_digits(static_cast<unsigned>(day.day()));
}

std::string file_name_for(std::chrono::year_month_day day) {
    return std::string(prefix) + day_text(day) + std::string(suffix);
}

std::optional<std::chrono::year_month_day> day_of(std::string_view file_name) {
    // velkor-YYYY-MM-DD.json: fixed widths, so "velkor-2026-1-5.json" is not ours.
    if (file_name.size() != prefix.size() + 10 + suffix.size() || !file_name.starts_with(prefix) ||
        !file_name.ends_with(suffix)) {
        return std::nullopt;
    }
    const std::string_view date = file_name.substr(prefix.size(), 10);
    if (date[4] != '-' || date[7] != '-') {
        return std::nullopt;
    }
    const auto year = number(date.substr(0, 4));
    const auto month = number(date.substr(5, 2));
    const auto day_number = number(date.substr(8, 2));
    if (!year || !month || !day_number) {
        return std::nullopt;
    }
    const std::chrono::year_month_day day{std::chrono::year(static_cast<int>(*year)),
                                          std::chrono::month(*month),
                                          std::chrono::day(*day_number)};
    return day.ok() ? std::optional(day) : std::nullopt;
}

std::vector<std::chrono::year_month_day> BackupFolder::days() const {
    std::vector<std::chrono::year_month_day> found;
    std::error_code error;
    for (std::filesystem::directory_iterator entry(folder_, error), end; !error && entry != end;
         entry.increment(error)) {
        if (!entry->is_regular_file(error)) {
            continue;
        }
        if (auto day = day_of(entry->path().filename().string())) {
            found.push_back(*day);
        }
    }
    std::sort(found.begin(), found.end(), std::greater<>());
    return found;
}

BackupOutcome BackupFolder::write_daily(std::string_view text, std::chrono::year_month_day today) {
    if (text.size() > max_text_bytes) {
        return BackupOutcome::too_large;
    }
    const std::filesystem::path path = folder_ / file_name_for(today);
    std::error_code error;
    if (std::filesystem::exists(path, error)) {
        return BackupOutcome::already_today;
    }
    std::filesystem::create_directories(folder_, error);
    if (error) {
        throw std::system_error(error, "cannot create " + folder_.string());
    }
    std::filesystem::permissions(folder_, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::replace, error);
    write_file_atomically(path, text);
    drop_oldest();
    return BackupOutcome::written;
}

void BackupFolder::drop_oldest() const {
    const auto found = days();
    for (std::size_t i = kept_backups; i < found.size(); ++i) {
        std::error_code error;
        std::filesystem::remove(folder_ / file_name_for(found[i]), error);
    }
}

std::optional<Backup> BackupFolder::newest() const {
    // A backup that cannot be read (cut short by another program, too long) is passed over for
    // the next older one: an unreadable newest must not hide a good one.
    for (const auto day : days()) {
        try {
            return Backup{day, read_file_bounded(folder_ / file_name_for(day), max_text_bytes)};
        } catch (const std::exception&) {
            continue;
        }
    }
    return std::nullopt;
}

}  // namespace velkor::backup
