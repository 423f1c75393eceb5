#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "backup/atomic_file.h"
#include "backup/backup_folder.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono;
using velkor::backup::BackupFolder;
using velkor::backup::BackupOutcome;

class TemporaryFolder {
  public:
    TemporaryFolder() {
        std::string pattern = (fs::temp_directory_path() / "velkor-backup-XXXXXX").string();
        path_ = ::mkdtemp(pattern.data());
    }
    ~TemporaryFolder() {
        std::error_code error;
        fs::remove_all(path_, error);
    }
    TemporaryFolder(const TemporaryFolder&) = delete;
    TemporaryFolder& operator=(const TemporaryFolder&) = delete;
    [[nodiscard]] const fs::path& path() const { return path_; }

  private:
    fs::path path_;
};

std::string read(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::vector<std::string> names_in(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

constexpr year_month_day december(unsigned day) { return 2026y / December / std::chrono::day(day); }

TEST(BackupFolder, KeepsTheSevenNewestDaysAndOneBackupADay) {
    TemporaryFolder temporary;
    BackupFolder folder(temporary.path() / "backups");
    for (unsigned day = 1; day <= 9; ++day) {
        EXPECT_EQ(folder.write_daily("day " + std::to_string(day), december(day)),
                  BackupOutcome::written);
    }
    EXPECT_EQ(folder.write_daily("later the same day", december(9)), BackupOutcome::already_today);
    EXPECT_EQ(names_in(folder.folder()),
              (std::vector<std::string>{"velkor-2026-12-03.json", "velkor-2026-12-04.json",
                                        "velkor-2026-12-05.json", "velkor-2026-12-06.json",
                                        "velkor-2026-12-07.json", "velkor-2026-12-08.json",
                                        "velkor-2026-12-09.json"}));
    const auto newest = folder.newest();
    ASSERT_TRUE(newest.has_value());
    EXPECT_EQ(newest->day, december(9));
    EXPECT_EQ(newest->text, "day 9");
}

TEST(BackupFolder, LeavesOtherFilesAloneAndSortsByDayNotByName) {
    TemporaryFolder temporary;
    BackupFolder folder(temporary.path());
    for (const char* name : {"notes.txt", "velkor-2026-1-5.json", "velkor-2026-13-01.json"}) {
        std::ofstream(temporary.path() / name) << "x";
    }
    ASSERT_EQ(folder.write_daily("old", 2025y / December / 31d), BackupOutcome::written);
    ASSERT_EQ(folder.write_daily("new", 2026y / January / 2d), BackupOutcome::written);
    EXPECT_EQ(folder.newest()->text, "new");
    EXPECT_EQ(names_in(temporary.path()).size(), 5U);
}

TEST(BackupFolder, WritesTheUsersAloneAndRefusesATextPastTheBound) {
    TemporaryFolder temporary;
    BackupFolder folder(temporary.path() / "nested" / "backups");
    const mode_t previous = ::umask(0);
    const auto outcome = folder.write_daily("{}", december(16));
    ::umask(previous);
    ASSERT_EQ(outcome, BackupOutcome::written);
    struct stat status {};
    ASSERT_EQ(::stat((folder.folder() / "velkor-2026-12-16.json").c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0600U);
    ASSERT_EQ(::stat(folder.folder().c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0700U);

    const std::string huge(velkor::backup::max_text_bytes + 1, ' ');
    EXPECT_EQ(folder.write_daily(huge, december(17)), BackupOutcome::too_large);
    EXPECT_FALSE(fs::exists(folder.folder() / "velkor-2026-12-17.json"));
}

TEST(BackupFolder, PassesOverANewestBackupThatCannotBeRead) {
    TemporaryFolder temporary;
    BackupFolder folder(temporary.path());
    ASSERT_EQ(folder.write_daily("good", december(1)), BackupOutcome::written);
    fs::create_directory(temporary.path() / "velkor-2026-12-02.json");  // not a file
    EXPECT_EQ(folder.newest()->text, "good");
    EXPECT_FALSE(BackupFolder(temporary.path() / "missing").newest().has_value());
}

TEST(AtomicFile, ReplacesWholeOrNotAtAllAndLeavesNoTemporaryFile) {
    TemporaryFolder temporary;
    const fs::path path = temporary.path() / "record.json";
    velkor::backup::write_file_atomically(path, "first");
    velkor::backup::write_file_atomically(path, "second, longer");
    EXPECT_EQ(read(path), "second, longer");
    EXPECT_EQ(names_in(temporary.path()), std::vector<std::string>{"record.json"});

    // A target that cannot be replaced (a folder) fails and keeps nothing half-written.
    fs::create_directory(temporary.path() / "taken");
    EXPECT_THROW(velkor::backup::write_file_atomically(temporary.path() / "taken", "x"),
                 std::system_error);
    EXPECT_EQ(names_in(temporary.path()), (std::vector<std::string>{"record.json", "taken"}));
}

TEST(AtomicFile, ReadsWithinTheBoundOnly) {
    TemporaryFolder temporary;
    const fs::path path = temporary.path() / "in.json";
    velkor::backup::write_file_atomically(path, "12345");
    EXPECT_EQ(velkor::backup::read_file_bounded(path, 5), "12345");
    EXPECT_THROW(velkor::backup::read_file_bounded(path, 4), std::length_error);
    EXPECT_THROW(velkor::backup::read_file_bounded(temporary.path() / "none", 4),
                 std::system_error);
}

TEST(BackupNames, RoundTripOnlyWellFormedDays) {
    EXPECT_EQ(velkor::backup::file_name_for(2026y / March / 5d), "velkor-2026-03-05.json");
    EXPECT_EQ(velkor::backup::day_of("velkor-2026-03-05.json"), 2026y / March / 5d);
    for (const char* name : {"velkor-2026-02-30.json", "velkor-2026-03-05.json.tmp",
                             "other-2026-03-05.json", "velkor-2026-03-0x.json"}) {
        EXPECT_FALSE(velkor::backup::day_of(name).has_value()) << name;
    }
}

}  // namespace
