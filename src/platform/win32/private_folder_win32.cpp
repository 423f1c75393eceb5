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

// The folder itself, never what a link in its place points to; checked and changed through this
// one handle, so nothing can be swapped in between.
win32::KernelHandle open_folder(const std::wstring& folder, const std::string& path) {
    win32::KernelHandle handle(
        CreateFileW(folder.c_str(), READ_CONTROL | WRITE_DAC | FILE_READ_ATTRIBUTES,
                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                    FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (!handle) {
        refuse(path,
               "it cannot be created or opened (error " + std::to_string(GetLastError()) + ")");
    }
    BY_HANDLE_FILE_INFORMATION information{};
    if (GetFileInformationByHandle(handle.get(), &information) == FALSE) {
        refuse(path, "it cannot be read");
    }
    if ((information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
        refuse(path, "not a folder");
    }
    // A symbolic link or junction in its place would send the data elsewhere.
    if ((information.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
        refuse(path, "it is a symbolic link");
    }
    return handle;
}

// Whether the folder's access list is the user-only one already, as at every start but the first.
bool already_private(HANDLE folder, PSID user) {
    PACL acl = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (GetSecurityInfo(folder, SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, &acl,
                        nullptr, &descriptor) != ERROR_SUCCESS) {
        return false;
    }
    const win32::LocalMemory owned(descriptor);
    SECURITY_DESCRIPTOR_CONTROL control = 0;
    DWORD revision = 0;
    return GetSecurityDescriptorControl(descriptor, &control, &revision) != FALSE &&
           win32::grants_user_alone(acl, control, user);
}

}  // namespace

void make_private_folder(const std::string& path) {
    const std::wstring folder = widen(path);
    std::error_code error;
    std::filesystem::create_directories(std::filesystem::path(folder), error);
    const win32::KernelHandle handle = open_folder(folder, path);
    try {
        const win32::UserOnlySecurity security;
        if (!win32::owned_by(handle.get(), security.user())) {
            refuse(path, "it belongs to another user");
        }
        if (already_private(handle.get(), security.user())) {
            return;
        }
        if (SetSecurityInfo(handle.get(), SE_FILE_OBJECT,
                            DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION,
                            nullptr, nullptr, security.acl(), nullptr) != ERROR_SUCCESS) {
            refuse(path, "its access list cannot be set");
        }
    } catch (const std::system_error& failure) {
        refuse(path, failure.what());
    }
}

}  // namespace velkor::platform
