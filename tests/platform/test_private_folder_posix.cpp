// The data and cache folders: private to the user, never through a symbolic link, never
// another user's.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "platform/private_folder.h"
#include "shell/application.h"

namespace {

namespace fs = std::filesystem;

// Checks make_private_folder on POSIX inside a temporary root that the fixture creates and removes
// around each test. It checks that a missing folder is made with mode 0700, that an existing 0755
// folder is tightened to 0700, and that a second call leaves it at 0700. It also checks that a
// symbolic link to a folder, a regular file and a folder owned by another uid each throw
// StartupError. Modes are read with lstat and masked to the permission bits, so a link's own mode
// is read rather than its target's.
mode_t mode_of(const fs::path& path) {
    struct stat status {};
    EXPECT_EQ(lstat(path.c_str(), &status), 0) << path;
    return status.st_mode & 07777;
}

class PrivateFolder : public ::testing::Test {
  protected:
    PrivateFolder() { fs::create_directories(root_); }
    ~PrivateFolder() override { fs::remove_all(root_); }

    // The process id in the name keeps test processes that run at the same time out of each
    // other's roots.
    fs::path root_ = fs::temp_directory_path() / ("velkor-folder-" + std::to_string(getpid()));
};

TEST_F(PrivateFolder, MakesMissingFoldersPrivateAndTightensExistingOnes) {
    const auto fresh = root_ / "share" / "com.velkor.app";
    velkor::platform::make_private_folder(fresh.string());
    EXPECT_TRUE(fs::is_directory(fresh));
    EXPECT_EQ(mode_of(fresh), 0700U);

    const auto open = root_ / "open";
    fs::create_directory(open);
    ASSERT_EQ(chmod(open.c_str(), 0755), 0);
    velkor::platform::make_private_folder(open.string());
    EXPECT_EQ(mode_of(open), 0700U);
    velkor::platform::make_private_folder(open.string());  // again: nothing to change
    EXPECT_EQ(mode_of(open), 0700U);
}

TEST_F(PrivateFolder, RefusesLinksFilesAndOtherUsersFolders) {
    const auto elsewhere = root_ / "elsewhere";
    fs::create_directory(elsewhere);
    ASSERT_EQ(chmod(elsewhere.c_str(), 0755), 0);
    const auto link = root_ / "link";
    fs::create_directory_symlink(elsewhere, link);
    EXPECT_THROW(velkor::platform::make_private_folder(link.string()), velkor::shell::StartupError);
    // The target still being 0755 shows the call refused the link without changing permissions
    // through it.
    EXPECT_EQ(mode_of(elsewhere), 0755U);  // the link's target is left alone

    const auto file = root_ / "file";
    std::ofstream(file) << "not a folder";
    EXPECT_THROW(velkor::platform::make_private_folder(file.string()), velkor::shell::StartupError);

    const auto foreign = root_ / "foreign";
    fs::create_directory(foreign);
    // Giving the folder to another uid works only for root; if the process is not root, or chown
    // fails, the case is skipped rather than failed.
    if (geteuid() != 0 || chown(foreign.c_str(), 65534, 65534) != 0) {
        GTEST_SKIP() << "giving a folder to another user needs root";
    }
    EXPECT_THROW(velkor::platform::make_private_folder(foreign.string()),
                 velkor::shell::StartupError);
}

}  // namespace
