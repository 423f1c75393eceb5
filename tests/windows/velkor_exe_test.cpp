// velkor.exe as built, started the way a user starts it, from a folder holding the program and
// the WebView2 loader beside it: the real loader (with no Edge runtime on this machine), a test
// stand-in for it (webview2_stand_in/), or none. Whatever is missing, the user is told in French
// which component to install, in a box that holds the program until it is closed, and the
// program then ends by itself with the start-up failure status.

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

std::wstring box_text(HWND box) {
    std::wstring text(2048, L'\0');
    // The message is the box's static control 0xFFFF.
    text.resize(static_cast<std::size_t>(
        GetDlgItemTextW(box, 0xFFFF, text.data(), static_cast<int>(text.size()))));
    return text;
}

std::string read_file(const std::wstring& path) {
    std::ifstream in(std::filesystem::path(path), std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

struct ProgramRun {
    std::wstring box_text;          // empty when no box came up
    bool window_while_box = false;  // the program's own window was open behind the box
    DWORD status = 0;
    double seconds_after_box = 0;
    std::string stand_in_results;
};

struct Start {
    const wchar_t* runtime = L"";  // VELKOR_STAND_IN_RUNTIME
    std::string script;            // VELKOR_STAND_IN_SCRIPT's lines
    std::wstring backend_url;      // VELKOR_BACKEND_URL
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
        // Return presses the box's default button, as the dialog manager reads the key.
        PostMessageW(box, WM_KEYDOWN, VK_RETURN, 0);
        PostMessageW(box, WM_KEYUP, VK_RETURN, 0);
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
    EXPECT_NE(asked.find("environment refused\n"), std::string::npos) << asked;
    EXPECT_TRUE(names_the_runtime(run.box_text));
    EXPECT_EQ(run.status, startup_failure_status);
    EXPECT_LT(run.seconds_after_box, 5.0);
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
wait 4 20000
frame-navigate https://elsewhere.example/
navigate http://elsewhere.example/ 0
navigate velkor://localhost/about 0
new-window https://elsewhere.example/ 1
sleep 300
)" + std::string(close_call) +
                   "\n";
    const ProgramRun run = run_program(installed_folder("page", Loader::stand_in), start);
    const std::string& seen = run.stand_in_results;
    EXPECT_TRUE(run.box_text.empty()) << platform_text(run.box_text);
    EXPECT_EQ(run.status, 0U) << seen;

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
    EXPECT_TRUE(has(seen, "waited 4 answers")) << seen;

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

// A runtime too old to turn off autofill and the browser's keys: told like a missing one.
TEST(VelkorExe, ARuntimeTooOldForTheReleaseSettingsEndsWith101) {
    const ProgramRun run =
        run_program(installed_folder("old", Loader::stand_in), Start{L"old", "", L""});
    EXPECT_TRUE(names_the_runtime(run.box_text));
    EXPECT_EQ(run.status, startup_failure_status);
    EXPECT_EQ(run.stand_in_results.find("navigate "), std::string::npos) << "no page without them";
}

}  // namespace
}  // namespace velkor::win32
