#include "backup/backup_folder.h"

#include <algorithm>
#include <charconv>
#include <exception>
#include <nlohmann/json.hpp>
#include <vector>

#include "backup/backup_directory.h"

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

namespace {

// Follows the record's first level only: whether `profiles` and `snapshots` open arrays there.
class RecordStart final : public nlohmann::json_sax<nlohmann::json> {
  public:
    [[nodiscard]] bool found() const { return profiles_ && snapshots_; }

    bool null() override { return value(); }
    bool boolean(bool /*value*/) override { return value(); }
    bool number_integer(number_integer_t /*value*/) override { return value(); }
    bool number_unsigned(number_unsigned_t /*value*/) override { return value(); }
    bool number_float(number_float_t /*value*/, const string_t& /*text*/) override {
        return value();
    }
    bool string(string_t& /*value*/) override { return value(); }
    bool binary(binary_t& /*value*/) override { return value(); }
    bool start_object(std::size_t /*size*/) override { return open(false); }
    bool key(string_t& name) override {
        if (depth_ == 1) {
            key_ = name;
        }
        return true;
    }
    bool end_object() override { return close(); }
    bool start_array(std::size_t /*size*/) override {
        if (depth_ == 1) {
            profiles_ = profiles_ || key_ == "profiles";
            snapshots_ = snapshots_ || key_ == "snapshots";
        }
        // Stops the reading once both are known: the snapshots are most of a long record.
        return open(true) && !found();
    }
    bool end_array() override { return close(); }
    bool parse_error(std::size_t /*position*/, const std::string& /*token*/,
                     const nlohmann::detail::exception& /*error*/) override {
        return false;
    }

  private:
    // A value at the top is not an object; the record is one.
    [[nodiscard]] bool value() const { return depth_ > 0; }
    bool open(bool array) {
        if (depth_ == 0 && array) {
            return false;
        }
        ++depth_;
        return true;
    }
    bool close() {
        --depth_;
        return depth_ > 0;  // the record's object closed without both
    }

    std::size_t depth_ = 0;
    std::string key_;
    bool profiles_ = false;
    bool snapshots_ = false;
};

struct DatedEntry {
    std::chrono::year_month_day day;
    std::string name;
};

// The entries named as the backup of a day up to `today`, newest first.
std::vector<DatedEntry> dated_entries(const BackupDirectory& directory,
                                      std::chrono::year_month_day today) {
    std::vector<DatedEntry> found;
    for (auto& name : directory.names()) {
        const auto day = day_of(name);
        if (day && *day <= today) {
            found.push_back({*day, std::move(name)});
        }
    }
    std::sort(found.begin(), found.end(),
              [](const DatedEntry& a, const DatedEntry& b) { return a.day > b.day; });
    return found;
}

// The entry's text when it is one of Velkor's backups; nothing for anything else, or a backup
// that cannot be read (cut short by another program, too long).
std::optional<std::string> own_backup_text(const BackupDirectory& directory,
                                           const std::string& name) {
    try {
        auto text = directory.read_own_file(name, max_text_bytes);
        if (text && looks_like_record(*text)) {
            return text;
        }
    } catch (const std::exception&) {
        // passed over like any other entry that is not a backup
    }
    return std::nullopt;
}

// Drops Velkor's own backups past the newest `kept_backups`.
void drop_oldest(BackupDirectory& directory, std::chrono::year_month_day today) {
    std::size_t kept = 0;
    for (const auto& entry : dated_entries(directory, today)) {
        if (!own_backup_text(directory, entry.name)) {
            continue;
        }
        if (kept < kept_backups) {
            ++kept;
        } else {
            directory.remove(entry.name);
        }
    }
}

}  // namespace

bool looks_like_record(std::string_view text) {
    RecordStart reader;
    static_cast<void>(nlohmann::json::sax_parse(text, &reader));
    return reader.found();
}

BackupOutcome BackupFolder::write_daily(std::string_view text, std::chrono::year_month_day today) {
    if (text.size() > max_text_bytes) {
        return BackupOutcome::too_large;
    }
    if (!looks_like_record(text)) {
        return BackupOutcome::not_a_record;
    }
    const auto directory = open_private_backup_directory(folder_);
    const std::string name = file_name_for(today);
    if (directory->contains(name)) {
        return own_backup_text(*directory, name) ? BackupOutcome::already_today
                                                 : BackupOutcome::name_taken;
    }
    directory->write_file(name, text);
    drop_oldest(*directory, today);
    return BackupOutcome::written;
}

std::optional<Backup> BackupFolder::newest(std::chrono::year_month_day today) const {
    try {
        const auto directory = open_backup_directory(folder_);
        if (!directory) {
            return std::nullopt;
        }
        // An unreadable newest must not hide a good older one: one cut short starts as a record
        // but is no JSON text as a whole.
        for (auto& entry : dated_entries(*directory, today)) {
            auto text = own_backup_text(*directory, entry.name);
            if (text && nlohmann::json::accept(*text)) {
                return Backup{entry.day, std::move(*text)};
            }
        }
    } catch (const std::exception&) {
        // a folder that is a link, or cannot be listed, offers nothing
    }
    return std::nullopt;
}

}  // namespace velkor::backup
