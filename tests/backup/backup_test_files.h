#pragma once

// What the backup folder's tests make and look at, by each system's means: a folder of their
// own, links, entries that are not files, another user's file, and who may open a file.

#ifdef _WIN32
#include <aclapi.h>
#include <sddl.h>
#include <windows.h>

#include "platform/win32/unique_handle.h"
#include "platform/win32/user_only_security.h"
#else
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <gtest/gtest.h>

#include <filesystem>
#include <random>
#include <string>

namespace velkor::backup::testing {

namespace fs = std::filesystem;

class TemporaryFolder {
  public:
    TemporaryFolder() {
        std::random_device random;
        for (;;) {
            path_ = fs::temp_directory_path() / ("velkor-backup-" + std::to_string(random()));
            if (fs::create_directory(path_)) {
                return;
            }
        }
    }
    ~TemporaryFolder() {
        std::error_code error;
        fs::remove_all(path_, error);
    }
    TemporaryFolder(const TemporaryFolder&) = delete;
    TemporaryFolder& operator=(const TemporaryFolder&) = delete;
    TemporaryFolder(TemporaryFolder&&) = delete;
    TemporaryFolder& operator=(TemporaryFolder&&) = delete;
    [[nodiscard]] const fs::path& path() const { return path_; }

  private:
    fs::path path_;
};

// Whether the test runs under Wine, which leaves out some of what Windows keeps.
inline bool under_wine() {
#ifdef _WIN32
    return GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr;
#else
    return false;
#endif
}

// Who may do what with the entry, as text to compare before and after.
inline std::string access_of(const fs::path& path) {
#ifdef _WIN32
    PSECURITY_DESCRIPTOR raw = nullptr;
    const SECURITY_INFORMATION wanted = OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION;
    if (GetNamedSecurityInfoW(path.c_str(), SE_FILE_OBJECT, wanted, nullptr, nullptr, nullptr,
                              nullptr, &raw) != ERROR_SUCCESS) {
        ADD_FAILURE() << "no security descriptor for " << path;
        return {};
    }
    const win32::LocalMemory descriptor(raw);
    LPWSTR text = nullptr;
    if (ConvertSecurityDescriptorToStringSecurityDescriptorW(raw, SDDL_REVISION_1, wanted, &text,
                                                             nullptr) == FALSE) {
        ADD_FAILURE() << "no text for the security descriptor of " << path;
        return {};
    }
    const win32::LocalMemory owned_text(text);
    return fs::path(text).string();
#else
    struct stat status {};
    EXPECT_EQ(::lstat(path.c_str(), &status), 0) << path;
    return std::to_string(status.st_mode & 07777);
#endif
}

// Whether only the user may open the entry, and nobody else has anything on it: mode 0600 or
// 0700 here, a protected access list of the user alone on Windows.
inline void expect_users_alone(const fs::path& path, bool folder) {
#ifdef _WIN32
    static_cast<void>(folder);
    PACL list = nullptr;
    PSECURITY_DESCRIPTOR raw = nullptr;
    ASSERT_EQ(GetNamedSecurityInfoW(path.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION,
                                    nullptr, nullptr, &list, nullptr, &raw),
              static_cast<DWORD>(ERROR_SUCCESS))
        << path;
    const win32::LocalMemory descriptor(raw);
    SECURITY_DESCRIPTOR_CONTROL control = 0;
    DWORD revision = 0;
    ASSERT_NE(GetSecurityDescriptorControl(raw, &control, &revision), FALSE);
    EXPECT_NE(control & SE_DACL_PROTECTED, 0) << path;
    ASSERT_NE(list, nullptr) << path;
    ASSERT_EQ(list->AceCount, 1U) << path;
    void* entry = nullptr;
    ASSERT_NE(GetAce(list, 0, &entry), FALSE);
    ASSERT_EQ(static_cast<const ACE_HEADER*>(entry)->AceType, ACCESS_ALLOWED_ACE_TYPE) << path;
    auto user = win32::current_user_sid();
    EXPECT_NE(EqualSid(&static_cast<ACCESS_ALLOWED_ACE*>(entry)->SidStart, user.data()), FALSE)
        << path;
#else
    struct stat status {};
    ASSERT_EQ(::lstat(path.c_str(), &status), 0) << path;
    EXPECT_EQ(status.st_mode & 07777, folder ? 0700U : 0600U) << path;
#endif
}

// Leaves the creation mask wide open for its lifetime, so that only the code under test can make
// a new entry private. Windows has no such mask.
class OpenCreationMask {
  public:
#ifdef _WIN32
    OpenCreationMask() = default;
#else
    OpenCreationMask() : previous_(::umask(0)) {}
    ~OpenCreationMask() { ::umask(previous_); }

  private:
    mode_t previous_;
#endif
  public:
    OpenCreationMask(const OpenCreationMask&) = delete;
    OpenCreationMask& operator=(const OpenCreationMask&) = delete;
    OpenCreationMask(OpenCreationMask&&) = delete;
    OpenCreationMask& operator=(OpenCreationMask&&) = delete;
};

// Lets everyone read (and list) the entry: something the code under test must not take away.
inline void open_to_everyone(const fs::path& path) {
#ifdef _WIN32
    ASSERT_EQ(SetNamedSecurityInfoW(const_cast<LPWSTR>(path.c_str()), SE_FILE_OBJECT,
                                    DACL_SECURITY_INFORMATION, nullptr, nullptr, nullptr, nullptr),
              static_cast<DWORD>(ERROR_SUCCESS))
        << path;
#else
    ASSERT_EQ(::chmod(path.c_str(), 0755), 0) << path;
#endif
}

// A symbolic link at `link` to `target`; false when this system cannot make one here. Windows
// reports a link it made as a reparse point; one it did not make is no test of refusing it.
inline bool make_link(const fs::path& target, const fs::path& link, bool to_folder) {
#ifdef _WIN32
    const DWORD flags = (to_folder ? SYMBOLIC_LINK_FLAG_DIRECTORY : 0) |
                        SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE;
    if (CreateSymbolicLinkW(link.c_str(), target.c_str(), flags) == FALSE) {
        return false;
    }
    const DWORD attributes = GetFileAttributesW(link.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES &&
           (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
#else
    if (to_folder) {
        fs::create_directory_symlink(target, link);
    } else {
        fs::create_symlink(target, link);
    }
    return true;
#endif
}

// Whether the entry itself is a symbolic link (the C++ library of mingw-w64 does not tell).
inline bool is_link(const fs::path& path) {
#ifdef _WIN32
    const DWORD attributes = GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES &&
           (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
#else
    return fs::is_symlink(path);
#endif
}

// A named pipe in the folder; false where pipes do not live in folders (Windows).
inline bool make_pipe(const fs::path& path) {
#ifdef _WIN32
    static_cast<void>(path);
    return false;
#else
    return ::mkfifo(path.c_str(), 0600) == 0;
#endif
}

// Gives the file to another user; false when this process may not.
inline bool give_to_another_user(const fs::path& path) {
#ifdef _WIN32
    // The local Administrators group: any owner other than the user will do.
    SID_IDENTIFIER_AUTHORITY authority = SECURITY_NT_AUTHORITY;
    PSID other = nullptr;
    if (AllocateAndInitializeSid(&authority, 2, SECURITY_BUILTIN_DOMAIN_RID,
                                 DOMAIN_ALIAS_RID_ADMINS, 0, 0, 0, 0, 0, 0, &other) == FALSE) {
        return false;
    }
    const DWORD error =
        SetNamedSecurityInfoW(const_cast<LPWSTR>(path.c_str()), SE_FILE_OBJECT,
                              OWNER_SECURITY_INFORMATION, other, nullptr, nullptr, nullptr);
    FreeSid(other);
    if (error != ERROR_SUCCESS) {
        return false;
    }
    // Only an owner the system keeps tells anything: read it back.
    PSID owner = nullptr;
    PSECURITY_DESCRIPTOR raw = nullptr;
    if (GetNamedSecurityInfoW(path.c_str(), SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &owner,
                              nullptr, nullptr, nullptr, &raw) != ERROR_SUCCESS) {
        return false;
    }
    const win32::LocalMemory descriptor(raw);
    auto user = win32::current_user_sid();
    return EqualSid(owner, user.data()) == FALSE;
#else
    return ::geteuid() == 0 && ::chown(path.c_str(), 65534, 65534) == 0;
#endif
}

}  // namespace velkor::backup::testing
