#pragma once

#include <windows.h>

#include <string>
#include <string_view>

// What the user is told when Velkor cannot start or its view cannot go on: a GUI program has no
// console, so every such failure gets a box in French saying what happened and what to do, and
// a line in a short log file in the data folder (no name, no path: only what failed, its error
// code, and the versions), which the box names.
namespace velkor::win32 {

enum class StartupProblem {
    runtime_missing,      // no Edge WebView2 runtime, a broken or too old one
    data_folder_taken,    // a file has the data folder's name
    data_folder_refused,  // Windows refuses the data folder (or the web view's, inside it)
    disk_full,
    view_failed,  // the web view stopped or could not be made for another reason
    unexpected,   // anything else on the way up
};

// HRESULT_FROM_WIN32 as a constant expression, for Windows' error numbers (whose mingw-w64
// macros make literals clang-tidy cannot be told about).
constexpr HRESULT hresult_from_win32(unsigned long error) {
    constexpr unsigned long facility_win32 = 7;
    constexpr unsigned long failure = 0x80000000U;
    return static_cast<HRESULT>((error & 0xFFFFU) | (facility_win32 << 16U) | failure);
}

// The problem an error of the web view's creation stands for.
[[nodiscard]] StartupProblem problem_of(HRESULT result);

// "error 0x8007139f", the form the log and the error stream give codes in.
[[nodiscard]] std::string hresult_text(HRESULT result);

class StartupReport {
  public:
    StartupReport(std::wstring data_folder, std::string version);

    // Writes `event` to the log, then shows the box; returns once the user closed it. `event`
    // is a technical text naming nothing of the user's.
    void tell(StartupProblem problem, std::string_view event) const;
    // Adds `event` to the log, keeping its last lines only; the log's path, or nothing when it
    // cannot be written.
    std::wstring note(std::string_view event) const;  // NOLINT(modernize-use-nodiscard)

  private:
    // The box's text, for `log` (empty: no log could be written).
    [[nodiscard]] std::wstring text(StartupProblem problem, const std::wstring& log) const;

    std::wstring data_folder_;
    std::string version_;
};

}  // namespace velkor::win32
