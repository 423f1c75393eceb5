// The data folder on Windows: %LOCALAPPDATA%\com.velkor.app, under a protected access list that
// grants the current user alone, passed on to what is made inside it.

#include <aclapi.h>
#include <gtest/gtest.h>
#include <shlobj.h>
#include <windows.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/file_dialogs.h"
#include "platform/private_folder.h"
#include "platform/utf16.h"
#include "platform/win32/unique_handle.h"
#include "platform/win32/user_only_security.h"
#include "platform/win32_test_window.h"
#include "shell/application.h"

namespace velkor::platform {
namespace {

namespace fs = std::filesystem;

// Checks, on Windows, that make_private_folder sets a protected access list granting the current
// user alone, that the list is inherited by what is made inside, that an existing open folder is
// tightened, and that a file in the folder's place is refused. Access summarises a path's access
// list as read by access_of: whether it is protected from inheritance, its entry count, whether
// every allow entry names the user, and the union of the user's rights. access_list builds raw
// lists from Entry triples so that grants_user_alone can be checked case by case. The access-list
// checks are skipped under Wine.
struct Access {
    bool protected_list = false;
    DWORD entries = 0;
    bool only_the_user = true;
    ACCESS_MASK user_rights = 0;
};

// READ_CONTROL is enough to read the list, and FILE_FLAG_BACKUP_SEMANTICS is what lets CreateFileW
// open a directory. The wide share flags let the path be opened while others hold it.
Access access_of(const fs::path& path) {
    PACL list = nullptr;
    PSECURITY_DESCRIPTOR raw = nullptr;
    const win32::KernelHandle handle(CreateFileW(
        path.c_str(), READ_CONTROL, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
        OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    EXPECT_TRUE(handle) << path;
    EXPECT_EQ(GetSecurityInfo(handle.get(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr,
                              nullptr, &list, nullptr, &raw),
              static_cast<DWORD>(ERROR_SUCCESS))
        << path;
    // The list pointer points into this descriptor, which GetSecurityInfo allocated, so the
    // descriptor has to outlive the loop below that reads the list.
    const win32::LocalMemory descriptor(raw);
    Access access;
    SECURITY_DESCRIPTOR_CONTROL control = 0;
    DWORD revision = 0;
    GetSecurityDescriptorControl(descriptor.get(), &control, &revision);
    access.protected_list = (control & SE_DACL_PROTECTED) != 0;
    if (list == nullptr) {
        access.only_the_user = false;  // no list at all: everyone may do anything
        return access;
    }
    const auto user = win32::current_user_sid();
    access.entries = list->AceCount;
    for (DWORD i = 0; i < list->AceCount; ++i) {
        void* entry = nullptr;
        GetAce(list, i, &entry);
        const auto* header = static_cast<const ACE_HEADER*>(entry);
        // Entries other than allow entries, such as deny entries, count in entries but neither
        // clear only_the_user nor add to user_rights.
        if (header->AceType != ACCESS_ALLOWED_ACE_TYPE) {
            continue;
        }
        const auto* allowed = static_cast<const ACCESS_ALLOWED_ACE*>(entry);
        // The SID is stored inline in the entry starting at SidStart, so its address is the SID.
        // EqualSid takes non-const pointers, hence the casts.
        auto* sid = const_cast<DWORD*>(&allowed->SidStart);
        if (EqualSid(sid, const_cast<unsigned char*>(user.data())) == FALSE) {
            access.only_the_user = false;
        } else {
            access.user_rights |= allowed->Mask;
        }
    }
    return access;
}

// An access list of the given entries (who, rights, inheritance flags).
struct Entry {
    PSID who;
    ACCESS_MASK rights;
    BYTE flags;
};
// 256 DWORDs give a 1024-byte, DWORD-aligned buffer, and InitializeAcl is given its size in bytes.
// The returned vector owns the list, so it has to stay alive while the list is read.
std::vector<DWORD> access_list(const std::vector<Entry>& entries) {
    std::vector<DWORD> memory(256);
    auto* list = reinterpret_cast<ACL*>(memory.data());
    InitializeAcl(list, static_cast<DWORD>(memory.size() * sizeof(DWORD)), ACL_REVISION);
    for (const auto& entry : entries) {
        AddAccessAllowedAceEx(list, ACL_REVISION, entry.flags, entry.rights, entry.who);
    }
    return memory;
}

// The list is set again only when it is not the user-only one already: on a later start it is,
// and setting it would rewrite it on every file of the web view's cache.
TEST(UserOnlyList, IsRecognisedAndNothingElseIs) {
    const win32::UserOnlySecurity security;
    std::vector<unsigned char> everyone(SECURITY_MAX_SID_SIZE);
    DWORD size = static_cast<DWORD>(everyone.size());
    ASSERT_NE(CreateWellKnownSid(WinWorldSid, nullptr, everyone.data(), &size), FALSE);
    const PSID user = security.user();
    // Object and container inheritance pass the entry on to files and subfolders alike.
    constexpr BYTE inherited = OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE;
    struct Case {
        const char* name;
        std::vector<Entry> entries;
        SECURITY_DESCRIPTOR_CONTROL control;
        bool user_alone;
    };
    // The first two cases differ only in the mask: FILE_ALL_ACCESS and GENERIC_ALL are both
    // accepted. The third has the same entry but control 0, meaning the list is not protected, and
    // is rejected.
    const std::vector<Case> cases{
        {"as stored by Windows", {{user, FILE_ALL_ACCESS, inherited}}, SE_DACL_PROTECTED, true},
        {"as asked for", {{user, GENERIC_ALL, inherited}}, SE_DACL_PROTECTED, true},
        {"inheriting from the parent", {{user, FILE_ALL_ACCESS, inherited}}, 0, false},
        {"someone else too",
         {{user, FILE_ALL_ACCESS, inherited}, {everyone.data(), FILE_GENERIC_READ, inherited}},
         SE_DACL_PROTECTED,
         false},
        {"not passed on inside", {{user, FILE_ALL_ACCESS, 0}}, SE_DACL_PROTECTED, false},
        {"less than full", {{user, FILE_GENERIC_READ, inherited}}, SE_DACL_PROTECTED, false},
        {"someone else", {{everyone.data(), FILE_ALL_ACCESS, inherited}}, SE_DACL_PROTECTED, false},
    };
    for (const auto& c : cases) {
        const auto list = access_list(c.entries);
        EXPECT_EQ(
            win32::grants_user_alone(reinterpret_cast<const ACL*>(list.data()), c.control, user),
            c.user_alone)
            << c.name;
    }
    EXPECT_TRUE(win32::grants_user_alone(security.acl(), SE_DACL_PROTECTED, user));
    EXPECT_FALSE(win32::grants_user_alone(nullptr, SE_DACL_PROTECTED, user));
}

class PrivateFolder : public ::testing::Test {
  protected:
    PrivateFolder() { fs::create_directories(root_); }
    ~PrivateFolder() override {
        // The error_code form keeps the destructor from throwing if something under the root
        // cannot be removed.
        std::error_code ignored;
        fs::remove_all(root_, ignored);
    }

    fs::path root_ =
        fs::temp_directory_path() / (L"velkor-folder-" + std::to_wstring(GetCurrentProcessId()));
};

TEST_F(PrivateFolder, GrantsTheUserAloneAndPassesItOnInside) {
    // A non-ASCII component checks that the path survives narrowing to UTF-8 and back.
    const fs::path folder = root_ / L"Zo\u00eb" / L"com.velkor.app";
    make_private_folder(narrow(folder.native()));
    ASSERT_TRUE(fs::is_directory(folder));
    if (testing::under_wine()) {
        // Seen here: Wine 8 under a root login gave back the list it had set on a first run, and
        // the one it makes from the folder's mode bits on every run after that.
        GTEST_SKIP() << "Wine does not reliably give back the access list set on a folder";
    }
    const Access access = access_of(folder);
    EXPECT_TRUE(access.protected_list) << "nothing inherited from the parent";
    EXPECT_EQ(access.entries, 1U);
    EXPECT_TRUE(access.only_the_user);
    // Either the generic or the file-specific full-access bits are accepted for the user's rights.
    EXPECT_TRUE((access.user_rights & (GENERIC_ALL | FILE_ALL_ACCESS)) != 0);

    // What the program makes inside (the backups' folder, their files) is the user's alone too.
    fs::create_directory(folder / L"backups");
    std::ofstream(folder / L"backups" / L"velkor-2026-12-17.json") << "{}";
    for (const auto& inside :
         {folder / L"backups", folder / L"backups" / L"velkor-2026-12-17.json"}) {
        const Access inherited = access_of(inside);
        EXPECT_TRUE(inherited.only_the_user) << inside;
        // Inherited lists are only required to have some entries, all of them the user's, not
        // exactly one.
        EXPECT_GE(inherited.entries, 1U) << inside;
    }
}

TEST_F(PrivateFolder, TightensAnExistingOpenFolder) {
    if (testing::under_wine()) {
        GTEST_SKIP() << "Wine keeps the access list it made for a folder from its mode bits";
    }
    const fs::path folder = root_ / L"open";
    fs::create_directory(folder);
    // A freshly made temporary folder inherits its list, so the test starts from an unprotected
    // one.
    ASSERT_FALSE(access_of(folder).protected_list);
    make_private_folder(narrow(folder.native()));
    const Access access = access_of(folder);
    EXPECT_TRUE(access.protected_list);
    EXPECT_TRUE(access.only_the_user);
    EXPECT_EQ(access.entries, 1U);
}

TEST_F(PrivateFolder, RefusesAFileInThePlaceOfTheFolder) {
    const fs::path file = root_ / L"file";
    std::ofstream(file) << "x";
    try {
        make_private_folder(narrow(file.native()));
        FAIL() << "a file was taken for the folder";
    } catch (const shell::StartupError& error) {
        // The refusal has to say "not a folder" in its message, not merely throw StartupError.
        EXPECT_NE(std::string(error.what()).find("not a folder"), std::string::npos)
            << error.what();
    }
}

TEST(UserDataFolder, IsTheIdentifierInTheLocalApplicationData) {
    const std::string folder = user_data_folder("com.velkor.app");
    wchar_t* raw = nullptr;
    // The path SHGetKnownFolderPath returns is owned by TaskMemoryText, and the expected folder is
    // that path, a backslash, and the identifier.
    ASSERT_TRUE(SUCCEEDED(SHGetKnownFolderPath(FOLDERID_LocalAppData, 0, nullptr, &raw)));
    const win32::TaskMemoryText local(raw);
    EXPECT_EQ(folder, narrow(local.get()) + "\\com.velkor.app");
}

}  // namespace
}  // namespace velkor::platform
