// Windows: the private folders of platform/private_folder.h. The folder gets a protected access
// list that grants the current user alone, instead of what it would inherit from its parent.

#include <aclapi.h>
#include <sddl.h>
#include <windows.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "platform/private_folder.h"
#include "shell/application.h"

namespace velkor::platform {

namespace {

struct LocalFreer {
    void operator()(void* memory) const { LocalFree(memory); }
};

struct HandleCloser {
    void operator()(HANDLE handle) const {
        if (handle != nullptr && handle != INVALID_HANDLE_VALUE) {
            CloseHandle(handle);
        }
    }
};

[[noreturn]] void refuse(const std::string& path, const std::string& why) {
    throw shell::StartupError("cannot create the data folder " + path + ": " + why);
}

std::wstring widen(const std::string& text) {
    const int length =
        MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(length), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(),
                        length);
    return wide;
}

// The current user's security identifier, copied out of the process token.
std::vector<unsigned char> current_user_sid() {
    HANDLE raw = nullptr;
    if (OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &raw) == FALSE) {
        return {};
    }
    const std::unique_ptr<void, HandleCloser> token(raw);
    DWORD size = 0;
    GetTokenInformation(token.get(), TokenUser, nullptr, 0, &size);
    std::vector<unsigned char> buffer(size);
    if (GetTokenInformation(token.get(), TokenUser, buffer.data(), size, &size) == FALSE) {
        return {};
    }
    const auto* user = reinterpret_cast<const TOKEN_USER*>(buffer.data());
    const DWORD sid_size = GetLengthSid(user->User.Sid);
    std::vector<unsigned char> sid(sid_size);
    CopySid(sid_size, sid.data(), user->User.Sid);
    return sid;
}

}  // namespace

void make_private_folder(const std::string& path) {
    const std::wstring folder = widen(path);
    std::error_code error;
    std::filesystem::create_directories(std::filesystem::path(folder), error);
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

    auto user = current_user_sid();
    if (user.empty()) {
        refuse(path, "the current user is unknown");
    }
    PSID owner = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (GetNamedSecurityInfoW(folder.c_str(), SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &owner,
                              nullptr, nullptr, nullptr, &descriptor) != ERROR_SUCCESS) {
        refuse(path, "its owner cannot be read");
    }
    const std::unique_ptr<void, LocalFreer> owned_descriptor(descriptor);
    if (EqualSid(owner, user.data()) == FALSE) {
        refuse(path, "it belongs to another user");
    }

    EXPLICIT_ACCESSW access{};
    access.grfAccessPermissions = GENERIC_ALL;
    access.grfAccessMode = SET_ACCESS;
    access.grfInheritance = SUB_CONTAINERS_AND_OBJECTS_INHERIT;
    access.Trustee.TrusteeForm = TRUSTEE_IS_SID;
    access.Trustee.TrusteeType = TRUSTEE_IS_USER;
    access.Trustee.ptstrName = reinterpret_cast<LPWSTR>(user.data());
    PACL list = nullptr;
    if (SetEntriesInAclW(1, &access, nullptr, &list) != ERROR_SUCCESS) {
        refuse(path, "its access list cannot be made");
    }
    const std::unique_ptr<void, LocalFreer> owned_list(list);
    if (SetNamedSecurityInfoW(const_cast<LPWSTR>(folder.c_str()), SE_FILE_OBJECT,
                              DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION,
                              nullptr, nullptr, list, nullptr) != ERROR_SUCCESS) {
        refuse(path, "its access list cannot be set");
    }
}

}  // namespace velkor::platform
