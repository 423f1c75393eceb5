/*
 * Tests the daily backup folder and the file helpers it rests on. BackupFolder writes one record
 * per day under a name built from the date. It prunes to the seven newest days that are no later
 * than today, and newest() returns the latest readable record on or before a given day. Helpers
 * read whole files and list sorted names. They also build a minimal record whose one profile name
 * tells records apart, and write files past the atomic path so tests can plant foreign or broken
 * entries. Each test works in its own TemporaryFolder, so write_daily's outcomes depend only on
 * what that test planted.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "backup/atomic_file.h"
#include "backup/backup_folder.h"
#include "backup_test_files.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono;
using velkor::backup::BackupFolder;
using velkor::backup::BackupOutcome;
using velkor::backup::testing::TemporaryFolder;
namespace files = velkor::backup::testing;

// Binary mode keeps the bytes exactly as stored, so comparisons with record() are byte for byte; a
// file that cannot be opened reads as an empty string.
std::string read(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Only the direct entries' file names are listed, and they are sorted because directory iteration
// order is not fixed, which would make the vector comparisons below flaky.
std::vector<std::string> names_in(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

// Every day-numbered test date falls in the same month and year, so consecutive day numbers are
// consecutive calendar days and pruning can be traced by day number alone.
constexpr year_month_day december(unsigned day) { return 2026y / December / std::chrono::day(day); }

// A record as the page writes it, told apart by its one profile's name.
std::string record(const std::string& label) {
    // The top level carries both a profiles array and a snapshots array, which is what
    // looks_like_record asks for; text without them makes write_daily return not_a_record.
    return R"({"profiles":[{"epicName":")" + label +
           R"("}],"snapshots":[],"autoRefreshMinutes":15})";
}

void write_plain(const fs::path& path, const std::string& text) {
    // A plain stream goes past write_file_atomically, so the file gets default access and can be
    // cut short or malformed on purpose.
    std::ofstream(path, std::ios::binary) << text;
}

// Writing days 1 to 9 leaves days 3 to 9: each written backup is followed by pruning to seven
// days, so days 1 and 2 go. The second write on day 9 returns already_today and does not replace
// the first, as newest still gives "day 9".
TEST(BackupFolder, KeepsTheSevenNewestDaysAndOneBackupADay) {
    TemporaryFolder temporary;
    BackupFolder folder(temporary.path() / "backups");
    for (unsigned day = 1; day <= 9; ++day) {
        EXPECT_EQ(folder.write_daily(record("day " + std::to_string(day)), december(day)),
                  BackupOutcome::written);
    }
    EXPECT_EQ(folder.write_daily(record("later the same day"), december(9)),
              BackupOutcome::already_today);
    EXPECT_EQ(names_in(folder.folder()),
              (std::vector<std::string>{"velkor-2026-12-03.json", "velkor-2026-12-04.json",
                                        "velkor-2026-12-05.json", "velkor-2026-12-06.json",
                                        "velkor-2026-12-07.json", "velkor-2026-12-08.json",
                                        "velkor-2026-12-09.json"}));
    const auto newest = folder.newest(december(9));
    ASSERT_TRUE(newest.has_value());
    EXPECT_EQ(newest->day, december(9));
    EXPECT_EQ(newest->text, record("day 9"));
}

// The three planted names lack the two-digit month, have month 13, or lack the backup prefix, so
// day_of gives them no day. Ranked by name alone, the month-13 name would sort last and be
// offered; here newest still returns "new".
TEST(BackupFolder, LeavesOtherFilesAloneAndSortsByDayNotByName) {
    TemporaryFolder temporary;
    BackupFolder folder(temporary.path());
    for (const char* name : {"notes.txt", "velkor-2026-1-5.json", "velkor-2026-13-01.json"}) {
        std::ofstream(temporary.path() / name) << "x";
    }
    ASSERT_EQ(folder.write_daily(record("old"), 2025y / December / 31d), BackupOutcome::written);
    ASSERT_EQ(folder.write_daily(record("new"), 2026y / January / 2d), BackupOutcome::written);
    EXPECT_EQ(folder.newest(2026y / January / 2d)->text, record("new"));
    // Five entries are the three planted files plus the two backups, so nothing planted was pruned
    // or removed.
    EXPECT_EQ(names_in(temporary.path()).size(), 5U);
}

TEST(BackupFolder, WritesTheUsersAloneAndOnlyRecordsWithinTheBound) {
    TemporaryFolder temporary;
    BackupFolder folder(temporary.path() / "nested" / "backups");
    {
        // The helper stays in scope only for the one write whose access the checks at the end
        // inspect.
        [[maybe_unused]] const files::OpenCreationMask open;
        ASSERT_EQ(folder.write_daily(record("a"), december(16)), BackupOutcome::written);
    }
    std::string huge = record("b");
    // Space padding to one byte past max_text_bytes still leaves a record prefix, so too_large is
    // decided by length alone and nothing is written.
    huge.resize(velkor::backup::max_text_bytes + 1, ' ');
    EXPECT_EQ(folder.write_daily(huge, december(17)), BackupOutcome::too_large);
    // What would not be known again as a backup is not written as one.
    EXPECT_EQ(folder.write_daily("{}", december(17)), BackupOutcome::not_a_record);
    // Neither refusal may leave a file under day 17's name.
    EXPECT_FALSE(fs::exists(folder.folder() / "velkor-2026-12-17.json"));

    // The access checks need the access list read back to be the one that was set, which that
    // environment does not give.
    if (files::under_wine()) {
        GTEST_SKIP() << "Wine gives back the access list it makes from the mode bits, not the "
                        "one set";
    }
    // The backup file is checked first, then its folder; the last argument differs between the two
    // checks.
    files::expect_users_alone(folder.folder() / "velkor-2026-12-16.json", false);
    files::expect_users_alone(folder.folder(), true);
}

// Day 2's name is a folder and day 3's is a truncated record. newest passes over both and falls
// back to day 1, and for a folder that does not exist it returns nothing instead of throwing.
TEST(BackupFolder, PassesOverANewestBackupThatCannotBeRead) {
    TemporaryFolder temporary;
    BackupFolder folder(temporary.path());
    ASSERT_EQ(folder.write_daily(record("good"), december(1)), BackupOutcome::written);
    fs::create_directory(temporary.path() / "velkor-2026-12-02.json");  // not a file
    // Cut short by another program: it starts as a record but does not end as one.
    const std::string whole = record("cut");
    // Dropping the last four characters removes the last field's value and the closing brace, so
    // the text still opens like a record.
    write_plain(temporary.path() / "velkor-2026-12-03.json", whole.substr(0, whole.size() - 4));
    EXPECT_EQ(folder.newest(december(3))->text, record("good"));
    EXPECT_FALSE(BackupFolder(temporary.path() / "missing").newest(december(3)).has_value());
}

// A link in the folder's place would have the backups written, the folder it leads to made
// private and its files pruned.
TEST(BackupFolder, RefusesAFolderThatIsALinkAndLeavesWhatItLeadsToAlone) {
    TemporaryFolder temporary;
    const fs::path elsewhere = temporary.path() / "elsewhere";
    fs::create_directory(elsewhere);
    // The target is opened to everyone first, so any access change that write_daily made through
    // the link would show in access_of.
    files::open_to_everyone(elsewhere);
    const std::string access = files::access_of(elsewhere);
    // Eight backup-named days are one more than the seven kept, so pruning through the link would
    // remove one of them.
    for (unsigned day = 1; day <= 8; ++day) {
        write_plain(
            elsewhere / velkor::backup::file_name_for(2026y / November / std::chrono::day(day)),
            record("someone else's"));
    }
    const auto before = names_in(elsewhere);
    if (!files::make_link(elsewhere, temporary.path() / "backups", true)) {
        GTEST_SKIP() << "no symbolic link could be made here (Wine 8's CreateSymbolicLinkW "
                        "reports success and makes none)";
    }
    BackupFolder folder(temporary.path() / "backups");

    // write_daily throws instead of following the link. The checks after it show that the linked
    // folder's access and entries are untouched, and that its backup-named files are not offered.
    EXPECT_THROW(folder.write_daily(record("mine"), december(16)), std::system_error);
    EXPECT_EQ(files::access_of(elsewhere), access);
    EXPECT_EQ(names_in(elsewhere), before);
    EXPECT_FALSE(folder.newest(december(16)).has_value());
}

// Seven backups dated later than today once ranked first and pruned every new backup the day
// it was written, and the latest, years ahead, was offered for restoring.
TEST(BackupFolder, LaterDatesNeitherPruneTheDaysBackupNorAreOffered) {
    // Seven files dated far after today must neither count toward the seven kept nor be returned
    // by newest.
    TemporaryFolder temporary;
    BackupFolder folder(temporary.path());
    std::vector<std::string> later;
    for (unsigned day = 25; day <= 31; ++day) {
        later.push_back(velkor::backup::file_name_for(2099y / December / std::chrono::day(day)));
        write_plain(temporary.path() / later.back(), record("from the future"));
    }
    // With only later-dated files present, nothing is on or before today, so newest has nothing to
    // offer.
    EXPECT_FALSE(folder.newest(december(16)).has_value());

    ASSERT_EQ(folder.write_daily(record("today"), december(16)), BackupOutcome::written);
    const auto newest = folder.newest(december(16));
    ASSERT_TRUE(newest.has_value());
    EXPECT_EQ(newest->day, december(16));
    EXPECT_EQ(newest->text, record("today"));
    later.emplace_back("velkor-2026-12-16.json");
    std::sort(later.begin(), later.end());
    // All seven later files survive next to today's backup, so today's backup was not pruned as
    // the eighth.
    EXPECT_EQ(names_in(temporary.path()), later);
}

// Entries named like backups that Velkor did not write: never counted among the kept ones,
// never offered, never removed.
TEST(BackupFolder, NeverRanksOffersOrPrunesWhatVelkorDidNotWrite) {
    TemporaryFolder temporary;
    const fs::path outside = temporary.path() / "outside.json";
    write_plain(outside, record("outside"));
    const fs::path backups = temporary.path() / "backups";
    fs::create_directory(backups);
    const auto at = [&](unsigned day) {
        return backups / velkor::backup::file_name_for(2026y / November / std::chrono::day(day));
    };
    // Where the system makes no links or pipes here, those days are simply empty.
    const bool links = files::make_link(outside, at(1), false);
    write_plain(at(2), "someone's notes");
    // The result is ignored: where no pipe can be made, day 3 simply stays empty.
    static_cast<void>(files::make_pipe(at(3)));
    fs::create_directory(at(4));
    if (links) {
        // This link points at a file that does not exist, so it dangles.
        ASSERT_TRUE(files::make_link(temporary.path() / "gone.json", at(5), false));
    }
    // Wrapping a record in an array makes valid JSON that fails looks_like_record.
    write_plain(at(6), "[" + record("not an object") + "]");
    write_plain(at(7), record("another user's"));
    if (!files::give_to_another_user(at(7))) {
        fs::remove(at(7));  // giving a file to another user needs root
    }
    // The newest entry of all is a link to a record outside: it must not be offered.
    const fs::path linked_newest = backups / "velkor-2026-12-10.json";
    if (links) {
        ASSERT_TRUE(files::make_link(outside, linked_newest, false));
    } else {
        write_plain(linked_newest, "someone's newest notes");
    }
    // Every foreign entry listed here must still be present after nine backups and their pruning.
    const auto foreign = names_in(backups);

    BackupFolder folder(backups);
    // The foreign entries are all in the previous month or on day 10, so none counts toward the
    // seven kept, and pruning leaves days 3 to 9 exactly as in the first test.
    for (unsigned day = 1; day <= 9; ++day) {
        ASSERT_EQ(folder.write_daily(record("day " + std::to_string(day)), december(day)),
                  BackupOutcome::written);
    }
    std::vector<std::string> expected = foreign;
    for (unsigned day = 3; day <= 9; ++day) {
        expected.push_back(velkor::backup::file_name_for(december(day)));
    }
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(names_in(backups), expected);
    // The parent folder gains nothing and loses nothing.
    EXPECT_EQ(names_in(temporary.path()), (std::vector<std::string>{"backups", "outside.json"}));

    const auto newest = folder.newest(december(10));
    ASSERT_TRUE(newest.has_value());
    // Day 10's entry is newer but foreign, so newest returns day 9.
    EXPECT_EQ(newest->day, december(9));
    // The day's name taken by something else: left alone, no backup that day.
    EXPECT_EQ(folder.write_daily(record("day 10"), december(10)), BackupOutcome::name_taken);
    if (links) {
        // The link in day 10's place was neither replaced nor removed.
        EXPECT_TRUE(files::is_link(linked_newest));
    }
    // The record the link points at still has its original text, so nothing was written through
    // the link.
    EXPECT_EQ(read(outside), record("outside"));
}

TEST(BackupFolder, KnowsARecordByItsFirstLevel) {
    // This text ends in the middle of the snapshots array, so it is not whole JSON.
    const std::string long_snapshots = R"({"profiles":[],"snapshots":[{"id":"a"})";
    for (const std::string& text :
         {record("x"), std::string(R"( {"autoRefreshMinutes":0,"snapshots":[],"profiles":[{}]})"),
          // read no further than the snapshots' start, where a long record spends its length
          long_snapshots + ",{\"id\":"}) {
        // Accepted here are the plain record, a record with leading space, its keys reordered and
        // an empty profile object, and the cut-off text.
        EXPECT_TRUE(velkor::backup::looks_like_record(text)) << text;
    }
    for (const std::string& text :
         {std::string(), std::string("{}"), std::string("[]"), std::string("\"profiles\""),
          std::string(R"({"profiles":[]})"), std::string(R"({"profiles":{},"snapshots":[]})"),
          std::string(R"({"profiles":[],"snapshots":3})"),
          std::string(R"({"data":{"profiles":[],"snapshots":[]}})"),
          std::string(R"({"profiles":[["snapshots",[]]]})"), std::string("not json")}) {
        // Rejected are empty text, an empty object, an array, a bare string and profiles alone.
        // Also rejected are profiles as an object, snapshots as a number, both keys nested under
        // another key, the key names inside an array, and text that is not JSON.
        EXPECT_FALSE(velkor::backup::looks_like_record(text)) << text;
    }
}

TEST(AtomicFile, ReplacesWholeOrNotAtAllAndLeavesNoTemporaryFile) {
    TemporaryFolder temporary;
    const fs::path path = temporary.path() / "record.json";
    velkor::backup::write_file_atomically(path, "first");
    // The second text is longer than the first, so a replace that only overwrote in place would
    // still show the new text; the name list that follows shows no temporary file was left.
    velkor::backup::write_file_atomically(path, "second, longer");
    EXPECT_EQ(read(path), "second, longer");
    EXPECT_EQ(names_in(temporary.path()), std::vector<std::string>{"record.json"});

    // A target that cannot be replaced (a folder) fails and keeps nothing half-written.
    fs::create_directory(temporary.path() / "taken");
    EXPECT_THROW(velkor::backup::write_file_atomically(temporary.path() / "taken", "x"),
                 std::system_error);
    // After the failed replace the folder holds exactly what it held before, with no half-written
    // temporary file beside it.
    EXPECT_EQ(names_in(temporary.path()), (std::vector<std::string>{"record.json", "taken"}));
}

TEST(AtomicFile, ReadsWithinTheBoundOnly) {
    TemporaryFolder temporary;
    const fs::path path = temporary.path() / "in.json";
    velkor::backup::write_file_atomically(path, "12345");
    // The bound is inclusive: five bytes pass with a limit of five and fail with four, while a
    // missing file throws system_error instead.
    EXPECT_EQ(velkor::backup::read_file_bounded(path, 5), "12345");
    EXPECT_THROW(velkor::backup::read_file_bounded(path, 4), std::length_error);
    EXPECT_THROW(velkor::backup::read_file_bounded(temporary.path() / "none", 4),
                 std::system_error);
}

TEST(BackupNames, RoundTripOnlyWellFormedDays) {
    // Month and day are written with two digits each.
    EXPECT_EQ(velkor::backup::file_name_for(2026y / March / 5d), "velkor-2026-03-05.json");
    EXPECT_EQ(velkor::backup::day_of("velkor-2026-03-05.json"), 2026y / March / 5d);
    for (const char* name : {"velkor-2026-02-30.json", "velkor-2026-03-05.json.tmp",
                             "other-2026-03-05.json", "velkor-2026-03-0x.json"}) {
        // Rejected are an impossible day, an extra suffix, another prefix and a non-digit in the
        // day.
        EXPECT_FALSE(velkor::backup::day_of(name).has_value()) << name;
    }
}

}  // namespace
