// Windows: the package is an NSIS installer, started in the configured mode; the program then
// ends at once so that the installer can replace it, and the installer starts the new program
// when it is done. The downloaded installer cannot remove itself: the next start sweeps it.

#include <fcntl.h>
#include <io.h>
#include <share.h>
#include <sodium.h>
#include <sys/stat.h>
#include <windows.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>

#include "core/unique_fd.h"
#include "platform/win32/unique_handle.h"
#include "updater/error.h"
#include "updater/file_io.h"
#include "updater/installer.h"

namespace velkor::updater {

namespace {

std::wstring random_hex() {
    std::array<unsigned char, 8> random{};
    randombytes_buf(random.data(), random.size());
    std::wstring text;
    for (const auto byte : random) {
        text += L"0123456789abcdef"[byte >> 4];
        text += L"0123456789abcdef"[byte & 0x0F];
    }
    return text;
}

constexpr const wchar_t* update_folder_prefix = L"velkor-update-";
constexpr const wchar_t* installer_name = L"Velkor-setup.exe";

// The installer's switches for the mode: "quiet" shows nothing (NSIS's own /S), "basicUi" the
// whole installer (its last page offers to start Velkor), and "passive", the default, a progress
// display without questions. /R starts Velkor again once installed: the update was not the
// user's reason to quit.
std::wstring installer_switches(std::string_view install_mode) {
    if (install_mode == "quiet") {
        return L"/S /R";
    }
    if (install_mode == "basicUi") {
        return L"";
    }
    return L"/P /R";
}

std::filesystem::path write_installer(int package_fd) {
    std::error_code error;
    const auto directory =
        std::filesystem::temp_directory_path(error) / (update_folder_prefix + random_hex());
    if (error || !std::filesystem::create_directory(directory, error)) {
        throw Error("the installer could not be written: no temporary folder");
    }
    auto path = directory / installer_name;
    int raw = -1;
    if (_wsopen_s(&raw, path.c_str(), _O_CREAT | _O_EXCL | _O_WRONLY | _O_BINARY | _O_NOINHERIT,
                  _SH_DENYWR, _S_IREAD | _S_IWRITE) != 0) {
        throw Error("the installer could not be written: " + system_error_text());
    }
    UniqueFd fd(raw);
    copy_content(package_fd, fd.get(), "the installer could not be written");
    if (_commit(fd.get()) != 0) {
        throw Error("the installer could not be written: " + system_error_text());
    }
    return path;
}

}  // namespace

void install_executable([[maybe_unused]] int package_fd,
                        [[maybe_unused]] const std::filesystem::path& executable) {
    throw Error("this system installs updates through its installer");
}

void start_windows_installer(int package_fd, std::string_view install_mode) {
    const auto installer = write_installer(package_fd);
    std::wstring command = L"\"" + installer.native() + L"\"";
    if (const auto mode = installer_switches(install_mode); !mode.empty()) {
        command += L" " + mode;
    }
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    // bInheritHandles FALSE: the installer gets none of this process's handles, the package
    // file's among them.
    if (CreateProcessW(installer.c_str(), command.data(), nullptr, nullptr, FALSE, 0, nullptr,
                       nullptr, &startup, &process) == FALSE) {
        throw Error("the installer could not be started (error " + std::to_string(GetLastError()) +
                    ")");
    }
    const win32::KernelHandle thread(process.hThread);
    const win32::KernelHandle child(process.hProcess);
}

int remove_downloaded_installers(const std::filesystem::path& temp_folder) {
    const std::wstring pattern = (temp_folder / update_folder_prefix).native() + L"*";
    WIN32_FIND_DATAW found{};
    const win32::FindHandle search(FindFirstFileW(pattern.c_str(), &found));
    if (!search) {
        return 0;
    }
    int left = 0;
    do {
        // Only folders of our own making: a link or junction of that name is never followed,
        // and a folder holding anything else is left alone (RemoveDirectory refuses it).
        const DWORD attributes = found.dwFileAttributes;
        if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0 ||
            (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
            continue;
        }
        const std::filesystem::path folder = temp_folder / found.cFileName;
        const std::wstring installer = (folder / installer_name).native();
        // A running installer's file cannot be deleted: it is tried again later.
        const bool installer_gone =
            DeleteFileW(installer.c_str()) != FALSE || GetLastError() == ERROR_FILE_NOT_FOUND;
        if (!installer_gone || RemoveDirectoryW(folder.c_str()) == FALSE) {
            ++left;
        }
    } while (FindNextFileW(search.get(), &found) != FALSE);
    return left;
}

DownloadedInstallerSweep::DownloadedInstallerSweep()
    : worker_([](const std::stop_token& stop) {
          constexpr int attempts = 30;
          constexpr auto pause = std::chrono::seconds(2);
          std::error_code error;
          const auto temp = std::filesystem::temp_directory_path(error);
          if (error) {
              return;
          }
          std::mutex mutex;
          std::condition_variable_any wake;
          for (int attempt = 0; attempt < attempts; ++attempt) {
              if (remove_downloaded_installers(temp) == 0) {
                  return;
              }
              std::unique_lock lock(mutex);
              // Nothing but a stop request wakes it before the pause is over.
              static_cast<void>(wake.wait_for(lock, stop, pause, [] { return false; }));
              if (stop.stop_requested()) {
                  return;
              }
          }
      }) {}

std::filesystem::path current_executable() {
    std::wstring path(32768, L'\0');
    const auto length = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (length == 0 || length >= path.size()) {
        return {};
    }
    path.resize(length);
    return path;
}

bool install_package(int package_fd, const std::filesystem::path& /*executable*/,
                     std::string_view windows_install_mode) {
    start_windows_installer(package_fd, windows_install_mode);
    return true;
}

std::string_view build_target() { return "windows-x86_64"; }

std::optional<std::string> build_installer_kind() { return "nsis"; }

}  // namespace velkor::updater
