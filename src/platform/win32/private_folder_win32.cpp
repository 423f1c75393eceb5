// Windows: the private folders of platform/private_folder.h. The folder gets a protected access
// list that grants the current user alone, instead of what it would inherit from its parent.

#include <aclapi.h>
#include <windows.h>

#include <exception>
#include <filesystem>
#include <string>
#include <system_error>

#include "platform/private_folder.h"
#include "platform/utf16.h"
#include "platform/win32/unique_handle.h"
#include "platform/win32/user_only_security.h"
#include "shell/application.h"

namespace velkor::platform {

namespace {

[[noreturn]] void refuse(const std::string& path, const std::string& why) {
    throw shell::StartupError("cannot create the data folder " + path + ": " + why);
}

void require_plain_folder(const std::wstring& folder, const std::string& path) {
    const DWORD attributes = GetFileAttributesW(folder.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        refuse(path, "it cannot be created");
    }
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
        refuse(path, "not a folder");
    }
    // A symbolic link or junction in its place would send the data elsewhere.
    if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
        refuse(path, "it is a symbolic link");
    }
}

void require_owner(const std::wstring& folder, const std::string& path, PSID user) {
    PSID owner = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (GetNamedSecurityInfoW(folder.c_str(), SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &owner,
                              nullptr, nullptr, nullptr, &descriptor) != ERROR_SUCCESS) {
        refuse(path, "its owner cannot be read");
    }
    const win32::LocalMemory owned_descriptor(descriptor);
    if (EqualSid(owner, user) == FALSE) {
        refuse(path, "it belongs to another user");
    }
}

}  // namespace

void make_private_folder(const std::string& path) {
    const std::wstring folder = widen(path);
    std::error_code error;
    std::filesystem::create_directories(std::filesystem::path(folder), error);
    require_plain_folder(folder, path);
    try {
        const win32::UserOnlySecurity security;
        require_owner(folder, path, security.user());
        if (SetNamedSecurityInfoW(const_cast<LPWSTR>(folder.c_str()), SE_FILE_OBJECT,
                                  DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION,
                                  nullptr, nullptr, security.acl(), nullptr) != ERROR_SUCCESS) {
            refuse(path, "its access list cannot be set");
        }
    } catch (const std::system_error& failure) {
        refuse(path, failure.what());
    }
}

}  // namespace velkor::platform
