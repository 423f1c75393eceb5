#pragma once

#include <windows.h>

#include <vector>

#include "platform/win32/unique_handle.h"

namespace velkor::win32 {

// The security identifier of the user this process runs as. Throws std::system_error.
std::vector<unsigned char> current_user_sid();

// Whether the file or folder open as `object` (with READ_CONTROL) is owned by `user`. Throws
// std::system_error when its owner cannot be read.
bool owned_by(HANDLE object, PSID user);

// Whether `acl`, with its descriptor's `control` flags, is the one UserOnlySecurity sets: protected
// from inheritance, one entry granting `user` full access, passed on to files and folders
// inside. Setting a folder's list again makes Windows rewrite it on everything below.
bool grants_user_alone(const ACL* acl, SECURITY_DESCRIPTOR_CONTROL control, PSID user);

// A security descriptor with a protected access list (nothing inherited from a parent) that
// grants the current user full access and nobody else anything: for the user's data folder, the
// files written in it and the objects the program names.
class UserOnlySecurity {
  public:
    // Throws std::system_error.
    UserOnlySecurity();
    UserOnlySecurity(const UserOnlySecurity&) = delete;
    UserOnlySecurity& operator=(const UserOnlySecurity&) = delete;
    ~UserOnlySecurity() = default;

    [[nodiscard]] PSID user() const { return const_cast<unsigned char*>(sid_.data()); }
    [[nodiscard]] PACL acl() const { return static_cast<PACL>(acl_.get()); }
    // For Create*W: the descriptor, on a handle that child processes do not inherit.
    [[nodiscard]] SECURITY_ATTRIBUTES* attributes() { return &attributes_; }

  private:
    std::vector<unsigned char> sid_;
    LocalMemory acl_;
    SECURITY_DESCRIPTOR descriptor_{};
    SECURITY_ATTRIBUTES attributes_{};
};

}  // namespace velkor::win32
