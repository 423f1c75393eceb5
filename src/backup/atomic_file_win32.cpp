// Windows: the new text goes to a file beside the old one that only the user may open, is
// flushed, then moved over the old one with a write-through move.

#include <windows.h>

#include <algorithm>
#include <array>
#include <random>
#include <stdexcept>
#include <system_error>

#include "backup/atomic_file.h"
#include "platform/utf16.h"
#include "platform/win32/unique_handle.h"
#include "platform/win32/user_only_security.h"

namespace velkor::backup {

namespace {

// One WriteFile or ReadFile moves at most a DWORD's worth; stay well below it.
constexpr std::size_t chunk_limit = std::size_t{1} << 30U;

std::string text_of(const std::filesystem::path& path) { return platform::narrow(path.native()); }

[[noreturn]] void fail(const std::string& what) {
    throw std::system_error(static_cast<int>(GetLastError()), std::system_category(), what);
}

std::filesystem::path temporary_beside(const std::filesystem::path& path) {
    std::random_device random;
    std::uniform_int_distribution<unsigned> digit(0, 15);
    std::wstring suffix = L".tmp-";
    for (int i = 0; i < 12; ++i) {
        suffix += L"0123456789abcdef"[digit(random)];
    }
    return path.parent_path() / (L"." + path.filename().native() + suffix);
}

void write_all(HANDLE file, std::string_view text, const std::filesystem::path& path) {
    while (!text.empty()) {
        const auto count = static_cast<DWORD>(std::min(text.size(), chunk_limit));
        DWORD written = 0;
        if (WriteFile(file, text.data(), count, &written, nullptr) == FALSE) {
            fail("cannot write " + text_of(path));
        }
        text.remove_prefix(written);
    }
}

}  // namespace

void write_file_atomically(const std::filesystem::path& path, std::string_view text) {
    const std::filesystem::path temporary = temporary_beside(path);
    win32::UserOnlySecurity security;
    // CREATE_NEW: never write through a file or link that someone else put there.
    win32::KernelHandle file(CreateFileW(temporary.c_str(), GENERIC_WRITE, 0, security.attributes(),
                                         CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) {
        fail("cannot create " + text_of(temporary));
    }
    try {
        write_all(file.get(), text, temporary);
        if (FlushFileBuffers(file.get()) == FALSE) {
            fail("cannot flush " + text_of(temporary));
        }
        file.reset();
        if (MoveFileExW(temporary.c_str(), path.c_str(),
                        MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) == FALSE) {
            fail("cannot rename " + text_of(temporary) + " to " + text_of(path));
        }
    } catch (...) {
        file.reset();
        DeleteFileW(temporary.c_str());
        throw;
    }
}

std::string read_file_bounded(const std::filesystem::path& path, std::size_t limit) {
    // A folder cannot be opened this way (that needs FILE_FLAG_BACKUP_SEMANTICS).
    const win32::KernelHandle file(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                               OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) {
        fail("cannot open " + text_of(path));
    }
    if (GetFileType(file.get()) != FILE_TYPE_DISK) {
        SetLastError(ERROR_INVALID_PARAMETER);
        fail(text_of(path) + " is not a file");
    }
    std::string text;
    std::array<char, 65536> buffer{};
    for (;;) {
        DWORD count = 0;
        if (ReadFile(file.get(), buffer.data(), static_cast<DWORD>(buffer.size()), &count,
                     nullptr) == FALSE) {
            fail("cannot read " + text_of(path));
        }
        if (count == 0) {
            return text;
        }
        if (text.size() + count > limit) {
            throw std::length_error(text_of(path) + " is longer than " + std::to_string(limit) +
                                    " bytes");
        }
        text.append(buffer.data(), count);
    }
}

}  // namespace velkor::backup
