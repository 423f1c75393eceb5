// Windows: the folder is held open, as itself and never through a link, for as long as the
// backups are worked in. The handle does not share deletion, so while it is open the folder can
// be neither renamed nor removed, nor can a folder above it be renamed: its path keeps naming the
// very folder that was checked, and each entry is reached by that path and one name.

#include <aclapi.h>
#include <windows.h>

#include <array>
#include <stdexcept>
#include <system_error>

#include "backup/atomic_file.h"
#include "backup/backup_directory.h"
#include "platform/utf16.h"
#include "platform/win32/unique_handle.h"
#include "platform/win32/user_only_security.h"

namespace velkor::backup {

namespace {

namespace fs = std::filesystem;

std::string text_of(const fs::path& path) { return platform::narrow(path.native()); }

[[noreturn]] void fail(DWORD error, const std::string& what) {
    throw std::system_error(static_cast<int>(error), std::system_category(), what);
}

bool missing(DWORD error) { return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND; }

// The folder's full path in the \\?\ form: the system takes it as it is, so an entry named like a
// device (NUL, COM1) is a file of the folder and not the device.
fs::path literal_path(const fs::path& path) {
    std::wstring full = fs::absolute(path).lexically_normal().make_preferred().native();
    while (full.size() > 3 && full.back() == L'\\') {
        full.pop_back();
    }
    if (full.starts_with(LR"(\\?\)")) {
        return full;
    }
    if (full.starts_with(LR"(\\)")) {
        return LR"(\\?\UNC\)" + full.substr(2);
    }
    return LR"(\\?\)" + full;
}

// One entry of the folder: a name that reaches nowhere else.
bool plain_name(const std::string& name) {
    return !name.empty() && name != "." && name != ".." &&
           name.find_first_of("/\\:") == std::string::npos;
}

BY_HANDLE_FILE_INFORMATION information_of(HANDLE file, const std::string& shown) {
    BY_HANDLE_FILE_INFORMATION information{};
    if (GetFileInformationByHandle(file, &information) == FALSE) {
        fail(GetLastError(), "cannot read " + shown);
    }
    return information;
}

bool is_link(DWORD attributes) { return (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0; }

bool is_folder(DWORD attributes) { return (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0; }

// A regular file of the user's own: no link (symbolic link, junction or any other reparse point),
// no folder, nothing but a file on a disk.
bool is_own_regular_file(HANDLE file, const std::string& shown, PSID user) {
    if (GetFileType(file) != FILE_TYPE_DISK) {
        return false;
    }
    const DWORD attributes = information_of(file, shown).dwFileAttributes;
    return !is_link(attributes) && !is_folder(attributes) && win32::owned_by(file, user);
}

std::string read_open_file(HANDLE file, std::size_t limit, const std::string& shown) {
    std::string text;
    std::array<char, 65536> buffer{};
    for (;;) {
        DWORD count = 0;
        if (ReadFile(file, buffer.data(), static_cast<DWORD>(buffer.size()), &count, nullptr) ==
            FALSE) {
            fail(GetLastError(), "cannot read " + shown);
        }
        if (count == 0) {
            return text;
        }
        if (text.size() + count > limit) {
            throw std::length_error(shown + " is longer than " + std::to_string(limit) + " bytes");
        }
        text.append(buffer.data(), count);
    }
}

class Win32BackupDirectory final : public BackupDirectory {
  public:
    Win32BackupDirectory(win32::KernelHandle folder, fs::path path, fs::path literal)
        : folder_(std::move(folder)),
          path_(std::move(path)),
          literal_(std::move(literal)),
          user_(win32::current_user_sid()) {}

    [[nodiscard]] std::vector<std::string> names() const override {
        WIN32_FIND_DATAW entry{};
        const fs::path pattern = literal_ / L"*";
        win32::FindHandle listing(FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &entry,
                                                   FindExSearchNameMatch, nullptr, 0));
        std::vector<std::string> found;
        if (!listing) {
            // Even an empty folder lists "." and "..": this is a failure.
            fail(GetLastError(), "cannot list " + text_of(path_));
        }
        do {
            const std::wstring_view name = entry.cFileName;
            if (name != L"." && name != L"..") {
                found.push_back(platform::narrow(name));
            }
        } while (FindNextFileW(listing.get(), &entry) != FALSE);
        if (const DWORD error = GetLastError(); error != ERROR_NO_MORE_FILES) {
            fail(error, "cannot list " + text_of(path_));
        }
        return found;
    }

    [[nodiscard]] bool contains(const std::string& name) const override {
        // The attributes of the entry itself: a link is not followed.
        return plain_name(name) &&
               GetFileAttributesW(entry(name).c_str()) != INVALID_FILE_ATTRIBUTES;
    }

    [[nodiscard]] std::optional<std::string> read_own_file(const std::string& name,
                                                           std::size_t limit) const override {
        if (!plain_name(name)) {
            return std::nullopt;
        }
        // FILE_FLAG_OPEN_REPARSE_POINT opens a link itself, which the attributes then refuse;
        // without FILE_FLAG_BACKUP_SEMANTICS a folder does not open at all.
        const win32::KernelHandle file(CreateFileW(entry(name).c_str(), GENERIC_READ | READ_CONTROL,
                                                   FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                                   FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
        if (!file) {
            const DWORD error = GetLastError();
            if (missing(error) || error == ERROR_ACCESS_DENIED) {
                return std::nullopt;
            }
            fail(error, "cannot open " + shown(name));
        }
        if (!is_own_regular_file(file.get(), shown(name), user())) {
            return std::nullopt;
        }
        return read_open_file(file.get(), limit, shown(name));
    }

    void write_file(const std::string& name, std::string_view text) override {
        if (!plain_name(name)) {
            fail(ERROR_INVALID_NAME, "cannot write " + shown(name));
        }
        // A new file of the user's alone beside the name, flushed, then moved over it: the move
        // replaces a link in its place, never what the link leads to.
        write_file_atomically(entry(name), text);
    }

    bool remove(const std::string& name) override {
        if (!plain_name(name)) {
            return false;
        }
        const fs::path path = entry(name);
        const DWORD attributes = GetFileAttributesW(path.c_str());
        if (attributes == INVALID_FILE_ATTRIBUTES) {
            return false;
        }
        // A link to a folder is removed as a folder is, and only the link goes; a real folder
        // stays, as unlinkat leaves it elsewhere.
        if (is_folder(attributes)) {
            return is_link(attributes) && RemoveDirectoryW(path.c_str()) != FALSE;
        }
        return DeleteFileW(path.c_str()) != FALSE;
    }

  private:
    [[nodiscard]] fs::path entry(const std::string& name) const {
        return literal_ / platform::widen(name);
    }
    [[nodiscard]] std::string shown(const std::string& name) const {
        return text_of(path_ / platform::widen(name));
    }
    [[nodiscard]] PSID user() const { return const_cast<unsigned char*>(user_.data()); }

    win32::KernelHandle folder_;
    fs::path path_;
    fs::path literal_;
    std::vector<unsigned char> user_;
};

// The folder itself, not what a link in its place leads to. No FILE_SHARE_DELETE: the folder
// stays where it is until the handle is closed.
win32::KernelHandle open_folder(const fs::path& literal, DWORD access) {
    return win32::KernelHandle(
        CreateFileW(literal.c_str(), access | READ_CONTROL | SYNCHRONIZE,
                    FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                    FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
}

// A symbolic link or junction in the folder's place would have the backups written, made
// private and pruned wherever it leads.
void require_plain_folder(HANDLE folder, const fs::path& path) {
    const DWORD attributes = information_of(folder, text_of(path)).dwFileAttributes;
    if (is_link(attributes)) {
        fail(ERROR_CANT_ACCESS_FILE,
             text_of(path) + " is a symbolic link, not a folder of backups");
    }
    if (!is_folder(attributes)) {
        fail(ERROR_DIRECTORY, text_of(path) + " is not a folder");
    }
}

}  // namespace

std::unique_ptr<BackupDirectory> open_backup_directory(const fs::path& path) {
    const fs::path literal = literal_path(path);
    win32::KernelHandle folder = open_folder(literal, FILE_LIST_DIRECTORY);
    if (!folder) {
        const DWORD error = GetLastError();
        if (missing(error)) {
            return nullptr;
        }
        fail(error, "cannot open the folder " + text_of(path));
    }
    require_plain_folder(folder.get(), path);
    return std::make_unique<Win32BackupDirectory>(std::move(folder), path, literal);
}

std::unique_ptr<BackupDirectory> open_private_backup_directory(const fs::path& path) {
    const fs::path literal = literal_path(path);
    if (path.has_parent_path()) {
        std::error_code ignored;  // a parent that cannot be made shows in CreateDirectoryW below
        fs::create_directories(path.parent_path(), ignored);
    }
    win32::UserOnlySecurity security;
    if (CreateDirectoryW(literal.c_str(), security.attributes()) == FALSE &&
        GetLastError() != ERROR_ALREADY_EXISTS) {
        fail(GetLastError(), "cannot create " + text_of(path));
    }
    win32::KernelHandle folder = open_folder(literal, FILE_LIST_DIRECTORY | WRITE_DAC);
    if (!folder) {
        fail(GetLastError(), "cannot open the folder " + text_of(path));
    }
    require_plain_folder(folder.get(), path);
    if (!win32::owned_by(folder.get(), security.user())) {
        fail(ERROR_ACCESS_DENIED, text_of(path) + " belongs to another user");
    }
    // Set on the handle, so on the folder that was checked; protected, so nothing a parent
    // grants reaches it. Files created in it inherit the same list.
    if (const DWORD error =
            SetSecurityInfo(folder.get(), SE_FILE_OBJECT,
                            DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION,
                            nullptr, nullptr, security.acl(), nullptr);
        error != ERROR_SUCCESS) {
        fail(error, "cannot restrict " + text_of(path));
    }
    return std::make_unique<Win32BackupDirectory>(std::move(folder), path, literal);
}

}  // namespace velkor::backup
