#pragma once

#include <filesystem>
#include <string_view>
#include <thread>

namespace velkor::updater {

// Linux package: the Velkor executable itself, as built and stripped by scripts/release.sh.
//
// Replaces the program at executable with the bytes of the file open at package_fd, so that
// the program's path names either the old or the new executable at every instant: the new
// bytes are written beside it, synced, the old one is kept as "<executable>.previous" (a
// failed start can be rolled back by hand), the new one is renamed over it and the directory
// synced. Throws Error when any step fails, before the rename leaves the program untouched.
void install_executable(int package_fd, const std::filesystem::path& executable);

// Throws Error unless a file can be made in the executable's folder now; the probe file is
// removed at once. A program installed by the system's package manager lives in a folder that
// is not the user's, and it must not start an update it cannot finish.
void require_writable_program_folder(const std::filesystem::path& executable);

// Windows package: an NSIS installer. Writes it to a fresh file in a fresh folder of the
// temporary folder and starts it in install_mode: "passive" (progress, no questions: its /P
// switch), "quiet" (/S), both with /R so that the installer starts the program again, or
// "basicUi" (the whole installer); the caller then ends the process at once so that the
// installer can replace the program. Throws Error.
void start_windows_installer(int package_fd, std::string_view install_mode);

// Windows: deletes the installers start_windows_installer left in temp_folder, with their
// folders; one still running stays. Returns how many folders stay.
int remove_downloaded_installers(const std::filesystem::path& temp_folder);

// The program's sweep of the installers earlier updates left in the user's temporary folder
// (Windows; nothing elsewhere): at once, then again every few seconds for a minute while any
// stays, since the installer that started this program ends only after it. On a thread of its
// own, stopped and joined when destroyed.
class DownloadedInstallerSweep {
  public:
    DownloadedInstallerSweep();

  private:
    std::jthread worker_;
};

// Installs a verified package the way this system's packages are installed (install_executable
// on Linux, start_windows_installer on Windows). Returns true when the program must end at once
// for the installer to go on.
bool install_package(int package_fd, const std::filesystem::path& executable,
                     std::string_view windows_install_mode);

// The path of the running program as the system gives it now; empty when it cannot.
std::filesystem::path current_executable();

}  // namespace velkor::updater
