// The atomic replace on Windows: a write-through move of a flushed file that only the user may
// open, whole or not at all; the bounded read; the local day.

#include <aclapi.h>
#include <gtest/gtest.h>
#include <windows.h>

#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <system_error>

#include "backup/atomic_file.h"
#include "backup/backup_folder.h"
#include "platform/win32/unique_handle.h"
#include "platform/win32/user_only_security.h"
#include "scratch_folder.h"

namespace velkor::backup {
namespace {

namespace fs = std::filesystem;
using testing::content_of;

// Folders are counted as well as files, so the count includes any temporary file or folder left
// behind.
int entries_in(const fs::path& folder) {
    int count = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator(folder)) {
        ++count;
    }
    return count;
}

class AtomicFileWin32 : public testing::ScratchFolderTest {
  protected:
    AtomicFileWin32() : ScratchFolderTest(L"velkor-atomic-") {}
};

TEST_F(AtomicFileWin32, ReplacesTheWholeFileAndLeavesNothingBeside) {
    // A non-ASCII file name checks that the wide path reaches the Windows calls intact.
    const fs::path path = root_ / L"r\u00e9cord.json";
    write_file_atomically(path, "first");
    EXPECT_EQ(content_of(path), "first");
    // Three mebibytes plus seven bytes is not a whole number of mebibytes, so a write that stopped
    // short at a round size would fail the comparison.
    const std::string large(3 * 1024 * 1024 + 7, 'x');
    write_file_atomically(path, large);
    EXPECT_EQ(content_of(path), large);
    // Empty text must leave a zero-length file, not the earlier large content.
    write_file_atomically(path, "");
    EXPECT_EQ(content_of(path), "");
    // After three replaces exactly one entry remains, so no temporary file is left beside the
    // target.
    EXPECT_EQ(entries_in(root_), 1);
}

TEST_F(AtomicFileWin32, TheFileIsTheUsersAlone) {
    const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    // Skipped where ntdll exports wine_get_version, since the access list read back there is not
    // the one asked for.
    if (GetProcAddress(ntdll, "wine_get_version") != nullptr) {
        GTEST_SKIP() << "Wine gives a new file its default access list, not the one asked for";
    }
    const fs::path path = root_ / L"mine.json";
    write_file_atomically(path, "{}");
    PACL list = nullptr;
    PSECURITY_DESCRIPTOR raw = nullptr;
    ASSERT_EQ(GetNamedSecurityInfoW(path.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION,
                                    nullptr, nullptr, &list, nullptr, &raw),
              static_cast<DWORD>(ERROR_SUCCESS));
    // The descriptor is allocated by GetNamedSecurityInfoW and list points into it, so it must
    // outlive every use of list.
    const win32::LocalMemory descriptor(raw);
    SECURITY_DESCRIPTOR_CONTROL control = 0;
    DWORD revision = 0;
    GetSecurityDescriptorControl(descriptor.get(), &control, &revision);
    // With the list protected, the parent folder's inheritable entries are not added, so the
    // single entry checked below is the whole access.
    EXPECT_NE(control & SE_DACL_PROTECTED, 0);
    ASSERT_NE(list, nullptr);
    ASSERT_EQ(list->AceCount, 1U);
    void* entry = nullptr;
    GetAce(list, 0, &entry);
    ASSERT_EQ(static_cast<const ACE_HEADER*>(entry)->AceType, ACCESS_ALLOWED_ACE_TYPE);
    auto* sid = &static_cast<ACCESS_ALLOWED_ACE*>(entry)->SidStart;
    auto user = win32::current_user_sid();
    // The one allow entry must name the current user, so no other account or group can open the
    // file.
    EXPECT_NE(EqualSid(sid, user.data()), FALSE);
}

TEST_F(AtomicFileWin32, AFailedReplaceLeavesTheTargetAndNoTemporaryFile) {
    // A folder where the file should go: the move cannot replace it.
    const fs::path path = root_ / L"taken";
    fs::create_directory(path);
    fs::create_directory(path / L"inside");
    // The move cannot replace a non-empty folder; the folder and its child must survive, and the
    // root must still hold one entry.
    EXPECT_THROW(write_file_atomically(path, "text"), std::system_error);
    EXPECT_TRUE(fs::is_directory(path / L"inside"));
    EXPECT_EQ(entries_in(root_), 1);
    // A folder that does not exist: nothing can be made.
    EXPECT_THROW(write_file_atomically(root_ / L"missing" / L"x.json", "text"), std::system_error);
}

TEST_F(AtomicFileWin32, ReadsWithinTheBoundOnly) {
    const fs::path path = root_ / L"read.json";
    write_file_atomically(path, "0123456789");
    EXPECT_EQ(read_file_bounded(path, 10), "0123456789");
    EXPECT_THROW(read_file_bounded(path, 9), std::length_error);
    EXPECT_THROW(read_file_bounded(root_ / L"none.json", 10), std::system_error);
    // A folder cannot be read as a file, so it throws system_error like a missing path.
    EXPECT_THROW(read_file_bounded(root_, 10), std::system_error);
}

// tm_year counts years from 1900 and tm_mon is zero-based, hence the offsets when building
// runtime.
TEST(LocalDay, IsTheDayOfTheCRuntimesLocalTime) {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    ASSERT_EQ(localtime_s(&local, &now), 0);
    const auto today = local_today();
    // Around midnight the two reads may straddle it; they never differ by more than that.
    const std::chrono::year_month_day runtime{
        std::chrono::year(local.tm_year + 1900),
        std::chrono::month(static_cast<unsigned>(local.tm_mon + 1)),
        std::chrono::day(static_cast<unsigned>(local.tm_mday))};
    // local_today is read after the runtime's time, so across midnight it can be one day later but
    // never earlier.
    const auto apart = std::chrono::sys_days(today) - std::chrono::sys_days(runtime);
    EXPECT_TRUE(apart == std::chrono::days(0) || apart == std::chrono::days(1))
        << day_text(today) << " " << day_text(runtime);
}

}  // namespace
}  // namespace velkor::backup
