// velkor.exe as built, started the way a user starts it, from a folder holding the program and
// the WebView2 loader beside it: the real loader (with no Edge runtime on this machine), a test
// stand-in for it (webview2_stand_in/), or none. Whatever is missing or fails, the user is told
// in French what happened and what to do, in a box that holds the program until it is closed
// (and names the log file in the data folder), and the program then ends by itself with the
// start-up failure status.

// Winsock's headers before windows.h, which would otherwise bring in the old winsock.h.
// clang-format off
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>
// clang-format on
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "platform/win32/unique_handle.h"

namespace velkor::win32 {
namespace {

constexpr DWORD startup_failure_status = 101;

// A build path; a Linux path (Wine) is reached through Wine's drive Z:.
std::wstring windows_path(const std::string& built) {
    std::wstring path;
    for (const char c : built) {
        path.push_back(c == '/' ? L'\\' : static_cast<wchar_t>(static_cast<unsigned char>(c)));
    }
    return path.starts_with(L'\\') ? L"Z:" + path : path;
}

enum class Loader { none, real, stand_in };

// A fresh folder with velkor.exe and the given loader, as an installation would be.
std::wstring installed_folder(const char* name, Loader loader) {
    std::wstring temp(MAX_PATH + 1, L'\0');
    temp.resize(GetTempPathW(static_cast<DWORD>(temp.size()), temp.data()));
    const std::wstring folder =
        temp + L"velkor-exe-" + std::to_wstring(GetCurrentProcessId()) + L"-" + windows_path(name);
    CreateDirectoryW(folder.c_str(), nullptr);
    EXPECT_NE(
        CopyFileW(windows_path(VELKOR_EXE).c_str(), (folder + L"\\velkor.exe").c_str(), FALSE),
        FALSE);
    const std::wstring target = folder + L"\\WebView2Loader.dll";
    DeleteFileW(target.c_str());
    if (loader != Loader::none) {
        const char* source =
            loader == Loader::real ? VELKOR_WEBVIEW2_LOADER : VELKOR_STAND_IN_LOADER;
        EXPECT_NE(CopyFileW(windows_path(source).c_str(), target.c_str(), FALSE), FALSE);
    }
    return folder;
}

HWND find_owned(DWORD process, const wchar_t* window_class, const wchar_t* title) {
    HWND window = nullptr;
    while ((window = FindWindowExW(nullptr, window, window_class, title)) != nullptr) {
        DWORD owner = 0;
        GetWindowThreadProcessId(window, &owner);
        if (owner == process) {
            return window;
        }
    }
    return nullptr;
}

// Every text of the box, its message and its buttons' labels, one per line: a message box and a
// task dialog lay them out differently.
std::wstring box_text(HWND box) {
    std::wstring text;
    EnumChildWindows(
        box,
        [](HWND child, LPARAM gathered) {
            std::wstring part(4096, L'\0');
            part.resize(static_cast<std::size_t>(
                GetWindowTextW(child, part.data(), static_cast<int>(part.size()))));
            *reinterpret_cast<std::wstring*>(gathered) += part + L"\n";
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&text));
    return text;
}

// The user's data folder of this Wine prefix, and the log the program keeps there.
std::wstring data_folder() {
    std::wstring local(32768, L'\0');
    local.resize(
        GetEnvironmentVariableW(L"LOCALAPPDATA", local.data(), static_cast<DWORD>(local.size())));
    return local + L"\\com.velkor.app";
}
std::wstring log_file() { return data_folder() + L"\\velkor.log"; }

std::string read_file(const std::wstring& path) {
    std::ifstream in(std::filesystem::path(path), std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

struct ProgramRun {
    std::wstring box_text;          // empty when no box came up
    bool window_while_box = false;  // the program's own window was open behind the box
    bool offers_download = false;   // the box had a Yes button (to the runtime's page)
    DWORD status = 0;
    double seconds_after_box = 0;
    std::string stand_in_results;
};

struct Start {
    const wchar_t* runtime = L"";  // VELKOR_STAND_IN_RUNTIME
    std::string script;            // VELKOR_STAND_IN_SCRIPT's lines
    std::wstring backend_url;      // VELKOR_BACKEND_URL
    int button = 0;                // the box's button to press; 0: No if it has one, or Return
};

void write_file(const std::wstring& path, const std::string& text) {
    std::ofstream out(std::filesystem::path(path), std::ios::binary | std::ios::trunc);
    out << text;
}

// Starts the program of `folder` and waits for it to end; a box it shows on the way is read and
// closed with Return.
ProgramRun run_program(const std::wstring& folder, const Start& start) {
    const std::wstring results = folder + L"\\stand-in-results.txt";
    const std::wstring script = folder + L"\\stand-in-script.txt";
    DeleteFileW(results.c_str());
    write_file(script, start.script);
    SetEnvironmentVariableW(L"VELKOR_STAND_IN_RESULTS", results.c_str());
    SetEnvironmentVariableW(L"VELKOR_STAND_IN_SCRIPT", script.c_str());
    SetEnvironmentVariableW(L"VELKOR_STAND_IN_RUNTIME", start.runtime);
    SetEnvironmentVariableW(L"VELKOR_BACKEND_URL",
                            start.backend_url.empty() ? nullptr : start.backend_url.c_str());
    const std::wstring program = folder + L"\\velkor.exe";
    std::wstring command = L"\"" + program + L"\"";
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION started{};
    ProgramRun run;
    const BOOL created = CreateProcessW(program.c_str(), command.data(), nullptr, nullptr, FALSE, 0,
                                        nullptr, folder.c_str(), &startup, &started);
    EXPECT_NE(created, FALSE) << GetLastError();
    if (created == FALSE) {
        return run;
    }
    const KernelHandle thread(started.hThread);
    const KernelHandle process(started.hProcess);

    auto closed = std::chrono::steady_clock::now();
    bool ended = false;
    for (int attempt = 0; attempt < 600 && !ended; ++attempt) {
        ended = WaitForSingleObject(process.get(), 100) == WAIT_OBJECT_0;
        const HWND box = ended ? nullptr : find_owned(started.dwProcessId, L"#32770", L"Velkor");
        if (box == nullptr || !run.box_text.empty()) {
            continue;
        }
        Sleep(200);  // until the box has its text and its keyboard focus
        run.box_text = box_text(box);
        run.window_while_box =
            find_owned(started.dwProcessId, L"com.velkor.app.window", nullptr) != nullptr;
        run.offers_download = GetDlgItem(box, IDYES) != nullptr;
        // Never Yes: it would open a browser on this machine.
        const int button = start.button != 0 ? start.button : IDNO;
        if (const HWND pressed = GetDlgItem(box, button); pressed != nullptr) {
            PostMessageW(pressed, BM_CLICK, 0, 0);
        } else {
            // Return presses the box's default button, as the dialog manager reads the key.
            PostMessageW(box, WM_KEYDOWN, VK_RETURN, 0);
            PostMessageW(box, WM_KEYUP, VK_RETURN, 0);
        }
        closed = std::chrono::steady_clock::now();
    }
    if (!ended) {
        ADD_FAILURE() << "the program did not end";
        TerminateProcess(process.get(), 1);
        WaitForSingleObject(process.get(), 5000);
    }
    run.seconds_after_box =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - closed).count();
    GetExitCodeProcess(process.get(), &run.status);
    run.stand_in_results = read_file(results);
    return run;
}

ProgramRun run_until_box_closed(const std::wstring& folder, const wchar_t* runtime) {
    ProgramRun run = run_program(folder, Start{runtime, "", L""});
    EXPECT_FALSE(run.box_text.empty()) << "no message box";
    return run;
}

std::string platform_text(const std::wstring& text) {
    std::string out;
    for (const wchar_t c : text) {
        out.push_back(c < 128 ? static_cast<char>(c) : '?');
    }
    return out;
}

bool names_the_runtime(const std::wstring& text) {
    return text.find(L"Microsoft Edge WebView2") != std::wstring::npos;
}

struct MissingCase {
    const char* name;
    Loader loader;
};

// No runtime, found out before any window opens: by the real loader, by the stand-in saying so,
// or with no loader at all. The box says which component to install; nothing else is shown.
TEST(VelkorExe, WithoutTheEdgeRuntimeItSaysWhatToInstallAndEndsWith101) {
    for (const MissingCase c :
         {MissingCase{"real-loader", Loader::real}, MissingCase{"stand-in", Loader::stand_in},
          MissingCase{"no-loader", Loader::none}}) {
        SCOPED_TRACE(c.name);
        const ProgramRun run = run_until_box_closed(installed_folder(c.name, c.loader), L"missing");
        EXPECT_TRUE(names_the_runtime(run.box_text));
        EXPECT_NE(run.box_text.find(L"Installez ou mettez \u00e0 jour"), std::wstring::npos);
        EXPECT_TRUE(run.offers_download) << "no button to Microsoft's download page";
        EXPECT_NE(run.box_text.find(log_file()), std::wstring::npos) << "the box names the log";
        EXPECT_FALSE(run.window_while_box) << "no window opens without a web view";
        EXPECT_EQ(run.status, startup_failure_status);
        // It ends by itself once the box is gone: nothing waits for the runtime.
        EXPECT_LT(run.seconds_after_box, 5.0);
        if (c.loader == Loader::stand_in) {
            EXPECT_NE(run.stand_in_results.find("version-asked missing\n"), std::string::npos);
            EXPECT_EQ(run.stand_in_results.find("user-data-folder"), std::string::npos);
        }
    }
}

// The statistics backend on the loopback interface: every request gets the same player.
class LoopbackBackend {
  public:
    static constexpr std::string_view body =
        R"({"account":{"name":"Stand-in player"},"battlePass":{"level":42}})";

    LoopbackBackend() {
        WSADATA data{};
        WSAStartup(MAKEWORD(2, 2), &data);
        listener_ = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address);
        listen(listener_, 8);
        int size = sizeof address;
        getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &size);
        port_ = ntohs(address.sin_port);
        thread_ = std::thread([this] { serve(); });
    }
    ~LoopbackBackend() {
        closesocket(listener_);
        thread_.join();
        WSACleanup();
    }
    LoopbackBackend(const LoopbackBackend&) = delete;
    LoopbackBackend& operator=(const LoopbackBackend&) = delete;

    [[nodiscard]] std::wstring url() const { return L"http://127.0.0.1:" + std::to_wstring(port_); }
    [[nodiscard]] std::string origin() const { return "http://127.0.0.1:" + std::to_string(port_); }
    [[nodiscard]] const std::string& first_request_line() const { return request_line_; }

  private:
    void serve() {
        for (;;) {
            const SOCKET client = accept(listener_, nullptr, nullptr);
            if (client == INVALID_SOCKET) {
                return;  // closed
            }
            std::string request;
            char buffer[2048];
            while (request.find("\r\n\r\n") == std::string::npos) {
                const int got = recv(client, buffer, sizeof buffer, 0);
                if (got <= 0) {
                    break;
                }
                request.append(buffer, static_cast<std::size_t>(got));
            }
            if (request_line_.empty()) {
                request_line_ = request.substr(0, request.find("\r\n"));
            }
            const std::string answer =
                "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n"
                "Content-Length: " +
                std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + std::string(body);
            send(client, answer.data(), static_cast<int>(answer.size()), 0);
            shutdown(client, SD_SEND);
            closesocket(client);
        }
    }

    SOCKET listener_ = INVALID_SOCKET;
    unsigned short port_ = 0;
    std::thread thread_;
    std::string request_line_;
};

// The page's markup document as built into the program.
std::size_t markup_size() {
    return std::filesystem::file_size(std::filesystem::path(windows_path(VELKOR_DIST_INDEX)));
}

bool has(const std::string& results, const std::string& line) {
    return results.find(line + "\n") != std::string::npos;
}

std::size_t count(const std::string& results, const std::string& what) {
    std::size_t found = 0;
    for (auto at = results.find(what); at != std::string::npos; at = results.find(what, at + 1)) {
        ++found;
    }
    return found;
}

constexpr std::string_view close_call =
    R"(post velkor://localhost/ {"token":"$TOKEN","id":99,"command":"plugin:window|close","args":{}})";

// The page, played by the stand-in: its files, its calls through the bridge (granted, refused
// with the bridge's texts, forged, from elsewhere, not text, too long), the way out of the
// application, then the page's own close button.
TEST(VelkorExe, ServesThePageAndAnswersItsCallsOverTheBridgeOnly) {
    const LoopbackBackend backend;
    Start start{L"", "", backend.url()};
    start.script = R"(request velkor://localhost/
request velkor://localhost/assets/unknown.js?v=1
request velkor://elsewhere/
post velkor://localhost/ {"token":"$TOKEN","id":1,"command":"plugin:window|maximize","args":{}}
post velkor://localhost/ {"token":"$TOKEN","id":2,"command":"fetch_Stats","args":{}}
post velkor://localhost/ {"token":"0123456789abcdef0123456789abcdef","id":3,"command":"plugin:window|minimize","args":{}}
post https://elsewhere.example/ {"token":"$TOKEN","id":4,"command":"plugin:window|minimize","args":{}}
post-object velkor://localhost/
post-large velkor://localhost/ 1048600
post velkor://localhost/ {"token":"$TOKEN","id":5,"command":"fetch_stats","args":{"username":"Stand-in player"}}
post velkor://localhost/ {"token":"$TOKEN","id":6,"command":"plugin:window|is_maximized","args":{}}
post velkor://localhost/ {"token":"$TOKEN","id":7,"command":"show_notification","args":{"title":"Nouveau rang\u202e","body":"Diamant II"}}
wait 5 20000
frame-navigate https://elsewhere.example/
navigate http://elsewhere.example/ 0
navigate velkor://localhost/about 0
new-window https://elsewhere.example/ 1
tab-out next
tab-out previous
sleep 300
)" + std::string(close_call) +
                   "\n";
    // What an earlier update left in the temporary folder: the program sweeps it.
    const std::filesystem::path leftover =
        std::filesystem::temp_directory_path() / L"velkor-update-00000000000000ff";
    std::filesystem::create_directories(leftover);
    write_file((leftover / L"Velkor-setup.exe").wstring(), "MZ");
    const ProgramRun run = run_program(installed_folder("page", Loader::stand_in), start);
    const std::string& seen = run.stand_in_results;
    EXPECT_TRUE(run.box_text.empty()) << platform_text(run.box_text);
    EXPECT_EQ(run.status, 0U) << seen;
    EXPECT_FALSE(std::filesystem::exists(leftover)) << "the downloaded installer stayed";

    // The first page only once the bridge's script is in place: its document has the bridge.
    const auto ready = seen.find("script-ready 1\n");
    ASSERT_NE(ready, std::string::npos) << seen;
    EXPECT_LT(ready, seen.find("navigate velkor://localhost/index.html\n")) << seen;
    EXPECT_TRUE(has(seen, "document velkor://localhost/index.html bridge=1")) << seen;
    EXPECT_EQ(seen.find("bridge=0"), std::string::npos) << seen;
    // The page's colour before its first paint, never white.
    EXPECT_TRUE(has(seen, "background-variable FF10172F")) << seen;
    EXPECT_TRUE(has(seen, "background FF10172F")) << seen;
    // Tabbing out of the page either way brings the focus round into it again.
    EXPECT_TRUE(has(seen, "move-focus-requested next handled")) << seen;
    EXPECT_TRUE(has(seen, "move-focus-requested previous handled")) << seen;
    EXPECT_TRUE(has(seen, "move-focus 1")) << seen;
    EXPECT_TRUE(has(seen, "move-focus 2")) << seen;

    // Created in its own window (of the class the installer looks for), the page filling it
    // but for the resize band, its files asked from the host.
    EXPECT_TRUE(has(seen, "controller-parent com.velkor.app.window")) << seen;
    EXPECT_TRUE(has(seen, "filter velkor://localhost/* context=0")) << seen;
    EXPECT_TRUE(has(seen, "bounds 5 5 1275 795")) << seen;
    EXPECT_TRUE(has(seen, "navigate velkor://localhost/index.html")) << seen;
    // The bridge: one script, for the top document only, over chrome.webview, with the token.
    EXPECT_TRUE(seen.find(" top-only chrome.webview token\n") != std::string::npos) << seen;

    // Files: the markup document for the start address and for unknown paths, with the policy
    // naming the backend; another host of the scheme is not the program's to answer.
    EXPECT_TRUE(has(seen, "response velkor://localhost/index.html 200 OK")) << seen;
    EXPECT_TRUE(has(seen, "response velkor://localhost/ 200 OK")) << seen;
    EXPECT_NE(
        seen.find("body velkor://localhost/ " + std::to_string(markup_size()) + " <!doctype html>"),
        std::string::npos)
        << seen;
    EXPECT_TRUE(has(seen, "response velkor://localhost/assets/unknown.js?v=1 200 OK")) << seen;
    const auto headers = seen.find("headers velkor://localhost/ ");
    ASSERT_NE(headers, std::string::npos) << seen;
    const std::string header_line = seen.substr(headers, seen.find('\n', headers) - headers);
    EXPECT_NE(header_line.find("Content-Security-Policy: default-src 'none'; script-src 'self';"),
              std::string::npos)
        << header_line;
    EXPECT_NE(header_line.find("connect-src 'self' " + backend.origin()), std::string::npos)
        << header_line;
    EXPECT_NE(header_line.find("Content-Type: text/html"), std::string::npos) << header_line;
    EXPECT_TRUE(has(seen, "response velkor://elsewhere/ unfiltered")) << seen;

    // Calls: refusals with the bridge's own texts, the statistics from the loopback backend, a
    // granted window command; nothing at all for the forged token, the other origin, the
    // message that is no text and the oversized one.
    EXPECT_TRUE(has(
        seen,
        R"(answer {"id":1,"ok":false,"error":"Command plugin:window|maximize not allowed by ACL"})"))
        << seen;
    EXPECT_TRUE(has(seen, R"(answer {"id":2,"ok":false,"error":"Command fetch_Stats not found"})"))
        << seen;
    EXPECT_TRUE(has(
        seen, R"(answer {"id":5,"ok":true,"value":)" + std::string(LoopbackBackend::body) + "}"))
        << seen;
    EXPECT_EQ(backend.first_request_line(), "GET /v1/stats/Stand-in%20player HTTP/1.1");
    EXPECT_TRUE(has(seen, R"(answer {"id":6,"ok":true,"value":false})")) << seen;
    for (const char* never : {R"({"id":3,)", R"({"id":4,)", R"({"id":900,)"}) {
        EXPECT_EQ(seen.find(never), std::string::npos) << never;
    }
    EXPECT_TRUE(has(seen, "waited 5 answers")) << seen;
    // A rank alert reaches the notification area.
    EXPECT_TRUE(has(seen, R"(answer {"id":7,"ok":true,"value":true})")) << seen;

    // The way out: other origins cancelled in frames and in the page, the page's own addresses
    // allowed, no new window.
    EXPECT_TRUE(has(seen, "frame-navigation https://elsewhere.example/ cancelled")) << seen;
    EXPECT_TRUE(has(seen, "navigation http://elsewhere.example/ cancelled")) << seen;
    EXPECT_TRUE(has(seen, "navigation velkor://localhost/about allowed")) << seen;
    EXPECT_TRUE(has(seen, "new-window https://elsewhere.example/ handled=1 view=0")) << seen;

    // The settings of a release build.
    for (const char* setting :
         {"AreDevToolsEnabled 0", "AreDefaultContextMenusEnabled 0", "IsStatusBarEnabled 0",
          "IsZoomControlEnabled 0", "AreBrowserAcceleratorKeysEnabled 0",
          "IsPasswordAutosaveEnabled 0", "IsGeneralAutofillEnabled 0", "AreHostObjectsAllowed 0",
          "IsWebMessageEnabled 1", "IsPinchZoomEnabled 0", "IsSwipeNavigationEnabled 0"}) {
        EXPECT_TRUE(has(seen, std::string("setting ") + setting)) << setting;
    }
    EXPECT_TRUE(has(seen, "controller closed")) << seen;
}

// A renderer that fails is replaced once by a reload, after which the page works again; a
// second failure ends the program as a failure the user is told about.
TEST(VelkorExe, ReloadsThePageOnceAfterARendererFailure) {
    Start start;
    start.script = R"(crash render
sleep 300
post velkor://localhost/ {"token":"$TOKEN","id":8,"command":"plugin:window|is_maximized","args":{}}
wait 1 5000
crash render
sleep 5000
)";
    const ProgramRun run = run_program(installed_folder("crash", Loader::stand_in), start);
    const std::string& seen = run.stand_in_results;
    EXPECT_EQ(count(seen, "\nreload "), 1U) << seen;
    EXPECT_EQ(count(seen, "response velkor://localhost/index.html 200 OK"), 2U) << seen;
    EXPECT_TRUE(has(seen, R"(answer {"id":8,"ok":true,"value":false})")) << seen;
    EXPECT_TRUE(names_the_runtime(run.box_text));
    EXPECT_EQ(run.status, startup_failure_status);
}

// The browser process ends: a new environment and controller, the page again with its bridge,
// and the page works; when it ends a second time the program gives up, telling the user.
TEST(VelkorExe, ReplacesTheBrowserOnceAfterItsProcessEnds) {
    Start start;
    start.script = R"(crash browser
sleep 1500
post velkor://localhost/ {"token":"$TOKEN","id":9,"command":"plugin:window|is_maximized","args":{}}
wait 1 5000
crash browser
sleep 5000
)";
    const ProgramRun run = run_program(installed_folder("browser-exit", Loader::stand_in), start);
    const std::string& seen = run.stand_in_results;
    EXPECT_EQ(count(seen, "user-data-folder "), 2U) << seen;
    EXPECT_LT(seen.find("controller closed"), seen.rfind("user-data-folder ")) << seen;
    EXPECT_EQ(count(seen, "document velkor://localhost/index.html bridge=1"), 2U) << seen;
    EXPECT_TRUE(has(seen, R"(answer {"id":9,"ok":true,"value":false})")) << seen;
    EXPECT_NE(run.box_text.find(L"de fa\u00e7on inattendue"), std::wstring::npos)
        << platform_text(run.box_text);
    EXPECT_EQ(run.status, startup_failure_status);
}

// Right after a browser process ended, making an environment can fail for a moment: it is tried
// again, and the page comes up.
TEST(VelkorExe, TriesTheEnvironmentAgainWhileTheRuntimeIsBusy) {
    Start start{L"busy-once", "", L""};
    start.script =
        R"(post velkor://localhost/ {"token":"$TOKEN","id":3,"command":"plugin:window|is_maximized","args":{}}
wait 1 5000
)" + std::string(close_call) +
        "\n";
    const ProgramRun run = run_program(installed_folder("busy", Loader::stand_in), start);
    const std::string& seen = run.stand_in_results;
    EXPECT_TRUE(run.box_text.empty()) << platform_text(run.box_text);
    EXPECT_TRUE(has(seen, "environment refused 0x800700aa")) << seen;
    EXPECT_TRUE(has(seen, "environment created")) << seen;
    EXPECT_TRUE(has(seen, R"(answer {"id":3,"ok":true,"value":false})")) << seen;
    EXPECT_EQ(run.status, 0U);
}

// A renderer reported unresponsive may be a busy machine: the page is left alone at first (it
// still answers), then the user chooses; Recharger reloads it, and the program never quits.
TEST(VelkorExe, AnUnresponsivePageIsWaitedForThenTheUserMayReloadIt) {
    Start start;
    start.button = 101;  // Recharger
    start.script = R"(crash unresponsive
crash unresponsive
sleep 500
post velkor://localhost/ {"token":"$TOKEN","id":4,"command":"plugin:window|is_maximized","args":{}}
wait 1 5000
crash unresponsive
sleep 4000
)" + std::string(close_call) +
                   "\n";
    const ProgramRun run = run_program(installed_folder("unresponsive", Loader::stand_in), start);
    const std::string& seen = run.stand_in_results;
    EXPECT_NE(run.box_text.find(L"Attendre"), std::wstring::npos) << platform_text(run.box_text);
    EXPECT_NE(run.box_text.find(L"Recharger"), std::wstring::npos);
    const auto answered = seen.find(R"(answer {"id":4,)");
    ASSERT_NE(answered, std::string::npos) << seen;
    ASSERT_NE(seen.find("\nreload "), std::string::npos) << seen;
    EXPECT_EQ(seen.find("\nreload "), seen.rfind("\nreload ")) << "one reload" << seen;
    EXPECT_LT(answered, seen.find("\nreload ")) << seen;
    EXPECT_EQ(run.status, 0U) << seen;
}

// A runtime too old to turn off autofill and the browser's keys: told like a missing one.
TEST(VelkorExe, ARuntimeTooOldForTheReleaseSettingsEndsWith101) {
    const ProgramRun run =
        run_program(installed_folder("old", Loader::stand_in), Start{L"old", "", L""});
    EXPECT_TRUE(names_the_runtime(run.box_text));
    EXPECT_EQ(run.status, startup_failure_status);
    EXPECT_EQ(run.stand_in_results.find("navigate "), std::string::npos) << "no page without them";
}

// A runtime that is there but cannot make the environment: what the program asked for comes
// first (its data folder, its own scheme), then the failure reaches the user and the status.
TEST(VelkorExe, AsksForItsSchemeAndDataFolderAndEndsWith101WhenTheViewCannotBeMade) {
    const ProgramRun run =
        run_until_box_closed(installed_folder("refused", Loader::stand_in), L"refuse");
    const std::string& asked = run.stand_in_results;
    EXPECT_NE(asked.find("\\com.velkor.app\\WebView2\n"), std::string::npos) << asked;
    EXPECT_NE(asked.find("\\AppData\\Local\\"), std::string::npos) << asked;
    EXPECT_NE(asked.find("scheme velkor secure=1 authority=1 origins=velkor://localhost\n"),
              std::string::npos)
        << asked;
    EXPECT_NE(asked.find("target-version "), std::string::npos) << asked;
    // Tried again, as while an ended browser process is still going, then given up on.
    EXPECT_EQ(count(asked, "environment refused 0x8007139f\n"), 5U) << asked;
    EXPECT_EQ(asked.find("environment created"), std::string::npos) << asked;
    EXPECT_TRUE(names_the_runtime(run.box_text));
    EXPECT_EQ(run.status, startup_failure_status);
    EXPECT_LT(run.seconds_after_box, 5.0);
}

std::string log_text() {
    std::ifstream in(std::filesystem::path(log_file()), std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

std::string user_name() {
    std::wstring name(256, L'\0');
    DWORD size = static_cast<DWORD>(name.size());
    GetUserNameW(name.data(), &size);
    name.resize(size > 0 ? size - 1 : 0);
    return platform_text(name);
}

struct FailureCase {
    const wchar_t* runtime;
    const char* code;
    const wchar_t* says;  // what the box says happened
    bool offers_download;
};

// Each way the runtime can refuse to make the view gets its own words, what to do, and a line in
// the log the box names, with the code and nothing of the user's.
TEST(VelkorExe, EachFailureToMakeTheViewIsExplainedAndLogged) {
    const FailureCase cases[] = {
        {L"fail-0x80070002", "0x80070002", L"Installez ou mettez \u00e0 jour", true},
        {L"fail-0x8007064e", "0x8007064e", L"Installez ou mettez \u00e0 jour", true},
        {L"fail-0x80070005", "0x80070005", L"Windows en refuse l\u2019acc\u00e8s", false},
        {L"fail-0x80070070", "0x80070070", L"est plein", false},
    };
    const std::wstring folder = installed_folder("failures", Loader::stand_in);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.code);
        DeleteFileW(log_file().c_str());  // what earlier runs noted is not this one's
        const ProgramRun run = run_until_box_closed(folder, c.runtime);
        EXPECT_NE(run.box_text.find(c.says), std::wstring::npos) << platform_text(run.box_text);
        EXPECT_EQ(run.offers_download, c.offers_download);
        EXPECT_NE(run.box_text.find(log_file()), std::wstring::npos) << "the box names the log";
        EXPECT_EQ(run.status, startup_failure_status);
        const std::string log = log_text();
        EXPECT_NE(log.find(std::string("error ") + c.code), std::string::npos) << log;
        EXPECT_EQ(log.find(user_name()), std::string::npos) << log;
        EXPECT_EQ(log.find("AppData"), std::string::npos) << log;
    }
}

// The data folder's name taken by a file: said so, with the folder, and nothing else is tried.
TEST(VelkorExe, ADataFolderTakenByAFileIsExplained) {
    const std::wstring data = data_folder();
    const std::wstring kept = data + L"-kept";
    const bool moved = MoveFileW(data.c_str(), kept.c_str()) != FALSE;
    write_file(data, "not a folder");
    const ProgramRun run = run_until_box_closed(installed_folder("taken", Loader::stand_in), L"");
    DeleteFileW(data.c_str());
    if (moved) {
        MoveFileW(kept.c_str(), data.c_str());
    }
    EXPECT_NE(run.box_text.find(L"un fichier porte d\u00e9j\u00e0 ce nom"), std::wstring::npos)
        << platform_text(run.box_text);
    EXPECT_NE(run.box_text.find(data), std::wstring::npos);
    EXPECT_FALSE(run.window_while_box);
    EXPECT_EQ(run.status, startup_failure_status);
    EXPECT_EQ(run.stand_in_results.find("user-data-folder"), std::string::npos);
}

// A runtime older than the program needs is told as one to install or update, before any view
// is made.
TEST(VelkorExe, ARuntimeOfAnOlderVersionIsToldToBeUpdated) {
    const ProgramRun run =
        run_until_box_closed(installed_folder("old-version", Loader::stand_in), L"old-version");
    EXPECT_NE(run.box_text.find(L"Installez ou mettez \u00e0 jour"), std::wstring::npos)
        << platform_text(run.box_text);
    EXPECT_TRUE(run.offers_download);
    EXPECT_EQ(run.status, startup_failure_status);
    EXPECT_TRUE(has(run.stand_in_results, "compare 109.0.1518.78 110.0.1587.40"))
        << run.stand_in_results;
    EXPECT_EQ(run.stand_in_results.find("user-data-folder"), std::string::npos);
}

}  // namespace
}  // namespace velkor::win32
