/*
 * Turns a startup failure into a short log entry in the data folder and a modal message for the
 * user. problem_of sorts a failing HRESULT into a StartupProblem, and hresult_text writes the code
 * out for the log. StartupReport::tell is the path through the rest: note appends the event to
 * velkor.log and returns the file's path, text builds the user's message from the problem and that
 * path, and tell shows the message in a box. For a missing runtime, the box asks Yes or No and
 * offers to open the download page.
 */
#include "platform/win32/win32_startup_failure.h"

#include <array>
#include <cstdio>
#include <ctime>
#include <deque>
#include <filesystem>
#include <fstream>
#include <utility>

#include "platform/host.h"

namespace velkor::win32 {

namespace {

// The log never holds more than this: the 49 latest old lines plus the new one. A 60-line file is
// trimmed to 50.
constexpr std::size_t log_lines_kept = 50;
constexpr const wchar_t* log_name = L"velkor.log";
// Microsoft's page for the Evergreen runtime's installers.
constexpr const char* runtime_download_page =
    "https://developer.microsoft.com/microsoft-edge/webview2/";

// Texts shown to the user in the box. The two data-folder texts carry %FOLDER%, which text() fills
// in.
constexpr const wchar_t* runtime_missing_text =
    L"Velkor a besoin de Microsoft Edge WebView2 pour afficher sa fen\u00eatre, et ce composant "
    L"est absent de cet ordinateur ou trop ancien.\n\nInstallez ou mettez \u00e0 jour "
    L"\u00ab\u00a0Microsoft Edge WebView2 Runtime\u00a0\u00bb (gratuit, sur le site de "
    L"Microsoft ou par Windows Update), puis relancez Velkor.";

constexpr const wchar_t* download_question =
    L"\n\nOuvrir la page de t\u00e9l\u00e9chargement de Microsoft maintenant\u00a0?";

constexpr const wchar_t* data_folder_taken_text =
    L"Velkor ne peut pas cr\u00e9er son dossier de donn\u00e9es\u00a0: un fichier porte "
    L"d\u00e9j\u00e0 ce nom.\n\n%FOLDER%\n\nRenommez ou d\u00e9placez ce fichier (il ne vient "
    L"pas de Velkor), puis relancez Velkor.";

constexpr const wchar_t* data_folder_refused_text =
    L"Velkor ne peut pas utiliser son dossier de donn\u00e9es\u00a0: Windows en refuse "
    L"l\u2019acc\u00e8s.\n\n%FOLDER%\n\nV\u00e9rifiez que ce dossier vous appartient et "
    L"qu\u2019aucun logiciel de s\u00e9curit\u00e9 ne le bloque, puis relancez Velkor.";

constexpr const wchar_t* disk_full_text =
    L"Le disque qui contient les donn\u00e9es de Velkor est plein\u00a0: Velkor ne peut pas "
    L"d\u00e9marrer.\n\nLib\u00e9rez de la place sur ce disque, puis relancez Velkor.";

constexpr const wchar_t* view_failed_text =
    L"L\u2019affichage de Velkor (Microsoft Edge WebView2) s\u2019est arr\u00eat\u00e9 de "
    L"fa\u00e7on inattendue. Relancez Velkor\u00a0; si cela se reproduit, r\u00e9installez "
    L"\u00ab\u00a0Microsoft Edge WebView2 Runtime\u00a0\u00bb.";

constexpr const wchar_t* unexpected_text =
    L"Velkor n\u2019a pas pu d\u00e9marrer. Relancez-le\u00a0; si cela se reproduit, "
    L"r\u00e9installez Velkor.";

// Replaces only the first occurrence of `name`, and returns `text` unchanged when `name` is
// absent. Each template here has exactly one %FOLDER%.
std::wstring replaced(std::wstring text, std::wstring_view name, const std::wstring& value) {
    if (const auto at = text.find(name); at != std::wstring::npos) {
        text.replace(at, name.size(), value);
    }
    return text;
}

// A UTC timestamp in the form year-month-day, T, hour:minute:second, Z. It is "?" when the time
// cannot be broken down. Its 20 characters fit the 32-character buffer.
std::string utc_now() {
    const std::time_t now = std::time(nullptr);
    std::tm parts{};
    if (gmtime_s(&parts, &now) != 0) {
        return "?";
    }
    std::array<char, 32> text{};
    static_cast<void>(std::strftime(text.data(), text.size(), "%Y-%m-%dT%H:%M:%SZ", &parts));
    return text.data();
}

// Windows' own version (GetVersionEx answers what the manifest lists, not what runs).
std::string windows_version() {
    using GetVersion = LONG(WINAPI*)(OSVERSIONINFOW*);
    const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    const auto get = ntdll == nullptr ? nullptr
                                      : reinterpret_cast<GetVersion>(reinterpret_cast<void*>(
                                            GetProcAddress(ntdll, "RtlGetVersion")));
    OSVERSIONINFOW info{};
    info.dwOSVersionInfoSize = sizeof(info);
    // RtlGetVersion returns 0 on success. Any other result, or the function not being found, gives
    // "?".
    if (get == nullptr || get(&info) != 0) {
        return "?";
    }
    return std::to_string(info.dwMajorVersion) + "." + std::to_string(info.dwMinorVersion) + "." +
           std::to_string(info.dwBuildNumber);
}

}  // namespace

// Results not listed here count as view_failed. hresult_from_win32 must be constexpr, because it
// is used as a case label.
StartupProblem problem_of(HRESULT result) {
    // ERROR_FILE_NOT_FOUND, ERROR_PRODUCT_UNINSTALLED, ERROR_DISK_FULL, ERROR_HANDLE_DISK_FULL
    constexpr unsigned long file_not_found = 2;
    constexpr unsigned long product_uninstalled = 1614;
    constexpr unsigned long disk_full = 112;
    constexpr unsigned long handle_disk_full = 39;
    switch (result) {
        case hresult_from_win32(file_not_found):
        case hresult_from_win32(product_uninstalled):
            // The runtime's files are gone, or it was uninstalled while still registered.
            return StartupProblem::runtime_missing;
        case E_ACCESSDENIED:
            return StartupProblem::data_folder_refused;
        case hresult_from_win32(disk_full):
        case hresult_from_win32(handle_disk_full):
            return StartupProblem::disk_full;
        default:
            return StartupProblem::view_failed;
    }
}

// Eight hex digits, so E_ACCESSDENIED gives "error 0x80070005". That is 16 characters plus the
// terminator, well inside 24.
std::string hresult_text(HRESULT result) {
    std::array<char, 24> text{};
    static_cast<void>(std::snprintf(text.data(), text.size(), "error 0x%08lx",
                                    static_cast<unsigned long>(result)));
    return text.data();
}

StartupReport::StartupReport(std::wstring data_folder, std::string version)
    : data_folder_(std::move(data_folder)), version_(std::move(version)) {}

// Returns the log's path, or an empty string when the folder is not a directory or the write
// failed. An empty string makes text() leave out the sentence about the log. A log that does not
// exist yet reads as no lines.
std::wstring StartupReport::note(std::string_view event) const {
    const std::filesystem::path path = std::filesystem::path(data_folder_) / log_name;
    std::error_code error;
    // This checks the folder, not the log file. The error_code overload reports failure instead of
    // throwing.
    if (!std::filesystem::is_directory(data_folder_, error)) {
        return {};
    }
    std::deque<std::string> lines;
    {
        std::ifstream in(path, std::ios::binary);
        for (std::string line; std::getline(in, line);) {
            lines.push_back(std::move(line));
            // Trims while reading, so a long file never sits whole in memory.
            if (lines.size() >= log_lines_kept) {
                lines.pop_front();
            }
        }
    }
    lines.push_back(utc_now() + " Velkor " + version_ + " (Windows " + windows_version() +
                    "): " + std::string(event));
    // The whole file is rewritten from the kept lines rather than appended to.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    for (const auto& line : lines) {
        out << line << '\n';
    }
    out.flush();
    // The stream's state after the flush tells whether every line reached the file.
    return out ? path.native() : std::wstring();
}

std::wstring StartupReport::text(StartupProblem problem, const std::wstring& log) const {
    std::wstring text;
    switch (problem) {
        case StartupProblem::runtime_missing:
            text = runtime_missing_text;
            break;
        case StartupProblem::data_folder_taken:
            text = replaced(data_folder_taken_text, L"%FOLDER%", data_folder_);
            break;
        case StartupProblem::data_folder_refused:
            text = replaced(data_folder_refused_text, L"%FOLDER%", data_folder_);
            break;
        case StartupProblem::disk_full:
            text = disk_full_text;
            break;
        case StartupProblem::view_failed:
            text = view_failed_text;
            break;
        case StartupProblem::unexpected:
            text = unexpected_text;
            break;
    }
    // The log sentence comes before the download question, so the question closes the box that
    // asks Yes or No.
    if (!log.empty()) {
        text += L"\n\nLe d\u00e9tail est not\u00e9 dans le fichier \u00ab\u00a0" + log +
                L"\u00a0\u00bb.";
    }
    if (problem == StartupProblem::runtime_missing) {
        text += download_question;
    }
    return text;
}

void StartupReport::tell(StartupProblem problem, std::string_view event) const {
    // note runs first, so the message can name the log it has just written.
    const std::wstring box = text(problem, note(event));
    constexpr UINT style = MB_ICONERROR | MB_SETFOREGROUND;
    // Every other problem gets a single OK button. The box blocks until the user dismisses it.
    if (problem != StartupProblem::runtime_missing) {
        MessageBoxW(nullptr, box.c_str(), L"Velkor", MB_OK | style);
        return;
    }
    // Yes, the default button, opens the runtime's page in the user's browser.
    if (MessageBoxW(nullptr, box.c_str(), L"Velkor", MB_YESNO | style) == IDYES) {
        // Whether the browser opened is ignored, since the box is already closed and there is
        // nothing left to tell the user.
        static_cast<void>(platform::open_with_system(runtime_download_page));
    }
}

}  // namespace velkor::win32
