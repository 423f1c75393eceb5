// Windows: access lists that grant the current user alone.

#include <aclapi.h>
#include <windows.h>

#include <system_error>

#include "platform/win32/user_only_security.h"

namespace velkor::win32 {

namespace {

// Turns a Win32 error code into std::system_error so that code() keeps the number and what() keeps
// the given text. Each failure below calls it with GetLastError() or with the status an API
// returned.
[[noreturn]] void fail(DWORD error, const char* what) {
    throw std::system_error(static_cast<int>(error), std::system_category(), what);
}

}  // namespace

// Reads TokenUser in two passes: a first call with no buffer only reports the size needed, and its
// expected failure is ignored. The second call fills a buffer of that size.
std::vector<unsigned char> current_user_sid() {
    HANDLE raw = nullptr;
    if (OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &raw) == FALSE) {
        fail(GetLastError(), "cannot open the process token");
    }
    const KernelHandle token(raw);
    DWORD size = 0;
    GetTokenInformation(token.get(), TokenUser, nullptr, 0, &size);
    // DWORD-aligned storage for the TOKEN_USER the call writes.
    std::vector<DWORD> buffer((size + sizeof(DWORD) - 1) / sizeof(DWORD));
    // The size is rounded up to whole DWORDs: 44 bytes gives 11 entries, and 45 gives 12 (48
    // bytes), so the buffer is never shorter than the call needs.
    if (GetTokenInformation(token.get(), TokenUser, buffer.data(), size, &size) == FALSE) {
        fail(GetLastError(), "cannot read the current user");
    }
    const auto* user = reinterpret_cast<const TOKEN_USER*>(buffer.data());
    // The SID lies inside `buffer`, which is freed on return, so it is copied into a vector that
    // the caller owns.
    const DWORD sid_size = GetLengthSid(user->User.Sid);
    std::vector<unsigned char> sid(sid_size);
    if (CopySid(sid_size, sid.data(), user->User.Sid) == FALSE) {
        fail(GetLastError(), "cannot copy the current user's identifier");
    }
    return sid;
}

// GetSecurityInfo returns `owner` as a pointer into a descriptor that it allocates with
// LocalAlloc.
bool owned_by(HANDLE object, PSID user) {
    PSID owner = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (const DWORD error = GetSecurityInfo(object, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION,
                                            &owner, nullptr, nullptr, nullptr, &descriptor);
        error != ERROR_SUCCESS) {
        fail(error, "cannot read the owner");
    }
    // Holding the descriptor here keeps `owner` valid through EqualSid and frees the descriptor on
    // every return path.
    const LocalMemory owned_descriptor(descriptor);
    return owner != nullptr && EqualSid(owner, user) != FALSE;
}

bool grants_user_alone(const ACL* acl, SECURITY_DESCRIPTOR_CONTROL control, PSID user) {
    // Accepts only a protected list with exactly one entry. A null list, a list still open to
    // inheritance, or any other count is refused before any entry is read.
    if (acl == nullptr || (control & SE_DACL_PROTECTED) == 0 || acl->AceCount != 1) {
        return false;
    }
    void* entry = nullptr;
    if (GetAce(const_cast<ACL*>(acl), 0, &entry) == FALSE) {
        return false;
    }
    const auto* allowed = static_cast<const ACCESS_ALLOWED_ACE*>(entry);
    // Both flags are needed so that files and subfolders alike receive the entry; an inherit-only
    // or inherited entry would not be the object's own grant.
    constexpr BYTE inherited_by_all = OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE;
    // Windows stores GENERIC_ALL as what it means for files.
    const bool full = allowed->Mask == GENERIC_ALL || allowed->Mask == FILE_ALL_ACCESS;
    // An ACE stores the SID inline, starting at SidStart, so its address serves as the PSID.
    auto* sid = const_cast<DWORD*>(&allowed->SidStart);
    return allowed->Header.AceType == ACCESS_ALLOWED_ACE_TYPE &&
           (allowed->Header.AceFlags & inherited_by_all) == inherited_by_all &&
           (allowed->Header.AceFlags & (INHERIT_ONLY_ACE | INHERITED_ACE)) == 0 && full &&
           EqualSid(sid, user) != FALSE;
}

// Builds the list, then the descriptor that points at it, then the attributes that point at the
// descriptor. Because they point into this object, copying is deleted.
UserOnlySecurity::UserOnlySecurity() : sid_(current_user_sid()) {
    EXPLICIT_ACCESSW access{};
    access.grfAccessPermissions = GENERIC_ALL;
    access.grfAccessMode = SET_ACCESS;
    access.grfInheritance = SUB_CONTAINERS_AND_OBJECTS_INHERIT;
    access.Trustee.TrusteeForm = TRUSTEE_IS_SID;
    access.Trustee.TrusteeType = TRUSTEE_IS_USER;
    // With TRUSTEE_IS_SID, ptstrName carries the SID's address; sid_ is filled first by the member
    // initializer.
    access.Trustee.ptstrName = reinterpret_cast<LPWSTR>(sid_.data());
    PACL list = nullptr;
    // A null old list with SET_ACCESS gives a fresh list holding only this entry, allocated with
    // LocalAlloc.
    if (const DWORD error = SetEntriesInAclW(1, &access, nullptr, &list); error != ERROR_SUCCESS) {
        fail(error, "cannot make an access list");
    }
    // Owning the list before the descriptor steps means a throw below still frees it.
    acl_.reset(list);
    // An absolute descriptor keeps a pointer to `list` rather than a copy, so acl_ must live as
    // long as descriptor_ does; both are members.
    if (InitializeSecurityDescriptor(&descriptor_, SECURITY_DESCRIPTOR_REVISION) == FALSE ||
        SetSecurityDescriptorDacl(&descriptor_, TRUE, list, FALSE) == FALSE ||
        SetSecurityDescriptorControl(&descriptor_, SE_DACL_PROTECTED, SE_DACL_PROTECTED) == FALSE) {
        fail(GetLastError(), "cannot make a security descriptor");
    }
    // attributes_ is what attributes() hands to Create*W calls.
    attributes_.nLength = sizeof(attributes_);
    attributes_.lpSecurityDescriptor = &descriptor_;
    attributes_.bInheritHandle = FALSE;
}

}  // namespace velkor::win32
