// The backups' folder on Windows: held where it is while open, entered by plain names only, and
// only a folder of its own.

#include <gtest/gtest.h>
#include <windows.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <system_error>

#include "backup/backup_directory.h"
#include "scratch_folder.h"

namespace velkor::backup {
namespace {

namespace fs = std::filesystem;
using testing::content_of;

// Each test gets its own process-named folder under the temporary folder, removed when the test
// ends.
class BackupDirectoryWin32 : public testing::ScratchFolderTest {
  protected:
    BackupDirectoryWin32() : ScratchFolderTest(L"velkor-directory-") {}
};

// Each name tries to leave the folder or name something other than a plain file, whether by parent
// reference, backslash, subfolder, drive-relative path, dot names or empty text. Every operation
// refuses it: contains and remove return false, reading gives nothing and writing throws.
// Afterwards the outside file is unchanged and only inside.json is listed.
TEST_F(BackupDirectoryWin32, NamesThatReachOutOfTheFolderAreRefusedByEveryOperation) {
    const fs::path folder = root_ / L"backups";
    std::ofstream(root_ / L"outside.json", std::ios::binary) << "outside";
    const auto directory = open_private_backup_directory(folder);
    directory->write_file("inside.json", "inside");
    for (const std::string name :
         {"../outside.json", "..\\outside.json", "sub/x.json", "C:outside.json", "..", ".", ""}) {
        EXPECT_FALSE(directory->contains(name)) << name;
        EXPECT_FALSE(directory->read_own_file(name, 1024).has_value()) << name;
        EXPECT_THROW(directory->write_file(name, "written"), std::system_error) << name;
        EXPECT_FALSE(directory->remove(name)) << name;
    }
    EXPECT_EQ(content_of(root_ / L"outside.json"), "outside");
    EXPECT_EQ(directory->names(), std::vector<std::string>{"inside.json"});
    EXPECT_EQ(directory->read_own_file("inside.json", 1024), "inside");
}

// While the opened directory object lives, the folder can be neither moved nor removed, yet writes
// into it still work.
TEST_F(BackupDirectoryWin32, TheOpenFolderCanBeNeitherRenamedNorRemoved) {
    const fs::path folder = root_ / L"backups";
    {
        const auto directory = open_private_backup_directory(folder);
        EXPECT_EQ(MoveFileExW(folder.c_str(), (root_ / L"moved").c_str(), 0), FALSE);
        EXPECT_EQ(RemoveDirectoryW(folder.c_str()), FALSE);
        directory->write_file("velkor-2026-12-16.json", "{}");
        EXPECT_TRUE(directory->contains("velkor-2026-12-16.json"));
    }
    // Closed, the folder is the user's to move again.
    EXPECT_NE(MoveFileExW(folder.c_str(), (root_ / L"moved").c_str(), 0), FALSE);
    EXPECT_TRUE(fs::exists(root_ / L"moved" / L"velkor-2026-12-16.json"));
}

TEST_F(BackupDirectoryWin32, OnlyAFolderIsOpenedAndAMissingOneOnlyForWriting) {
    const fs::path file = root_ / L"a file";
    std::ofstream(file, std::ios::binary) << "x";
    // A path that names a file is refused by both openers, and the file is not changed.
    EXPECT_THROW(open_backup_directory(file), std::system_error);
    EXPECT_THROW(open_private_backup_directory(file), std::system_error);
    EXPECT_EQ(content_of(file), "x");

    // Opening a missing folder for reading returns a null pointer instead of throwing.
    EXPECT_EQ(open_backup_directory(root_ / L"missing"), nullptr);
    const fs::path unicode = root_ / L"n\u00e9e" / L"sauvegard\u00e9es";
    // The private opener creates the missing nested folders, non-ASCII names included.
    const auto directory = open_private_backup_directory(unicode);
    // A name given as UTF-8 bytes must appear on disk as the matching wide name.
    directory->write_file("caf\xc3\xa9.json", "{}");
    EXPECT_TRUE(fs::exists(unicode / L"caf\u00e9.json"));
}

}  // namespace
}  // namespace velkor::backup
