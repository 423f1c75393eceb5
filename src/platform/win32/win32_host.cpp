// The Win32 back end: the life cycle's hooks (shell/lifecycle.h) and the host facade
// (platform/host.h). The page is shown by Edge WebView2, through the loader beside the program.

#include <objbase.h>
#include <shellapi.h>
#include <shobjidl.h>
#include <windows.h>

#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "platform/file_dialogs.h"
#include "platform/host.h"
#include "platform/private_folder.h"
#include "platform/process.h"
#include "platform/utf16.h"
#include "platform/win32/webview2_loader.h"
#include "platform/win32/win32_event_loop.h"
#include "platform/win32/win32_page_view.h"
#include "platform/win32/win32_single_instance.h"
#include "platform/win32/win32_startup_failure.h"
#include "platform/win32/win32_window.h"
#include "shell/lifecycle.h"
#include "shell/origin.h"

namespace velkor::win32 {

namespace {

using platform::HostOptions;

constexpr int startup_failure_status = 101;

// Whether the user has been told why the program cannot go on: a failure the back end reported
// with its own box is not reported again, more vaguely, on its way out (main thread only).
bool user_told = false;

void tell_user(const StartupReport& report, StartupProblem problem, std::string_view event) {
    user_told = true;
    report.tell(problem, event);
}

// Why the data folder cannot be made private: a file of its name, or Windows' refusal.
StartupProblem data_folder_problem(const std::wstring& folder) {
    const DWORD attributes = GetFileAttributesW(folder.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0
               ? StartupProblem::data_folder_taken
               : StartupProblem::data_folder_refused;
}

// The window and its page, opened together and taken down together: the view first.
class Win32OpenWindow final : public shell::OpenWindow {
  public:
    Win32OpenWindow(const shell::WindowRequest& request, const WindowIcon& icon)
        : window_(request.description, icon, request.on_closed) {}

    void attach(std::unique_ptr<Win32PageView> page) {
        page_ = std::move(page);
        Win32PageView* view = page_.get();
        window_.host_page({[view](std::optional<shell::Rect> area) { view->place(area); },
                           [view] { view->parent_moved(); }, [view] { view->take_focus(); }});
    }

    shell::Window& window() override { return window_; }
    [[nodiscard]] HWND handle() const { return window_.handle(); }
    void load(const std::string& url) override { page_->load(url); }
    void show() override { window_.show(); }
    void destroy_quietly() override {
        window_.host_page({});
        page_.reset();
        window_.destroy_quietly();
    }
    void bring_forward() { window_.bring_forward(); }

  private:
    Win32ShellWindow window_;
    std::unique_ptr<Win32PageView> page_;
};

class Win32BackEnd final : public shell::BackEnd {
  public:
    explicit Win32BackEnd(HostOptions options)
        : options_(std::move(options)), loop_(Win32EventLoop::instance()) {}

    std::unique_ptr<shell::InstanceClaim> claim_instance(const AppContext& context) override {
        auto claim = SingleInstance::claim(context.identity.identifier,
                                           platform::user_data_folder(context.identity.identifier));
        claim->on_show_request([this] {
            if (window_ != nullptr) {
                window_->bring_forward();
            }
        });
        claim_notice_ = claim->notice();
        return claim;
    }

    void open_display(const AppContext& /*context*/) override {
        // The file dialogs, and the web view to come, are COM objects of this thread.
        const HRESULT result = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
        if (FAILED(result)) {
            throw shell::StartupError("cannot initialise COM (error " + std::to_string(result) +
                                      ")");
        }
    }

    void prepare_pages(const AppContext& context, shell::Bridge& bridge,
                       const shell::OpenerComponent* opener) override {
        context_ = &context;
        bridge_ = &bridge;
        opener_ = opener;
        const std::string data = platform::user_data_folder(context.identity.identifier);
        const std::wstring data_folder = platform::widen(data);
        report_.emplace(data_folder, context.identity.version);
        try {
            platform::make_private_folder(data);
        } catch (const shell::StartupError&) {
            // Its text names the folder, and so the user: the log gets only what failed.
            tell_user(*report_, data_folder_problem(data_folder),
                      "the data folder cannot be made private");
            throw;
        }
        if (!claim_notice_.empty()) {
            static_cast<void>(report_->note(claim_notice_));
        }
        // Inside the private folder, the web view's own (local storage, caches).
        web_view_folder_ = data_folder + L"\\WebView2";
        // No window opens without a web view to show the page in.
        std::string problem;
        loader_ = WebView2Loader::load(problem);
        if (loader_) {
            if (const auto version = loader_->runtime_version(); !version) {
                problem = "no Microsoft Edge WebView2 runtime is installed";
            } else if (loader_->too_old(*version)) {
                problem = "the Microsoft Edge WebView2 runtime " + platform::narrow(*version) +
                          " is too old";
            }
        }
        if (!problem.empty()) {
            tell_user(*report_, StartupProblem::runtime_missing, problem);
            throw shell::StartupError(problem);
        }
    }

    std::unique_ptr<shell::OpenWindow> open_window(const shell::WindowRequest& request) override {
        try {
            auto open = std::make_unique<Win32OpenWindow>(request, context_->default_window_icon);
            PageViewSetup setup{request.description.label,
                                request.origins,
                                request.developer_tools,
                                &context_->assets,
                                opener_,
                                web_view_folder_,
                                [this](const std::string& why, StartupProblem problem) {
                                    view_failed(why, problem);
                                }};
            open->attach(std::make_unique<Win32PageView>(*loader_, open->handle(), std::move(setup),
                                                         *bridge_, loop_));
            window_ = open.get();
            return open;
        } catch (const std::exception&) {
            tell_user(*report_, StartupProblem::unexpected, "the window cannot be opened");
            throw;
        }
    }

    [[nodiscard]] shell::EventLoop& loop() override { return loop_; }
    int run_loop() override { return loop_.run(); }
    void close_pages() override { window_ = nullptr; }

  private:
    // The view could not be made, or its runtime broke down: the program cannot go on. The
    // error stream says why, as for any start-up failure; the user gets the box. Called from
    // the loop, never from inside one of the web view's handlers.
    void view_failed(const std::string& why, StartupProblem problem) {
        static_cast<void>(std::fprintf(stderr, "failed to run Velkor: %s\n", why.c_str()));
        static_cast<void>(std::fflush(stderr));
        tell_user(*report_, problem, why);
        loop_.quit(startup_failure_status);
    }

    HostOptions options_;
    Win32EventLoop& loop_;
    const AppContext* context_ = nullptr;
    shell::Bridge* bridge_ = nullptr;
    const shell::OpenerComponent* opener_ = nullptr;
    std::wstring web_view_folder_;
    std::optional<WebView2Loader> loader_;
    std::optional<StartupReport> report_;
    std::string claim_notice_;
    Win32OpenWindow* window_ = nullptr;
};

}  // namespace

}  // namespace velkor::win32

namespace velkor::platform {

namespace {

// The installer's APP_ID (packaging/windows/velkor.nsi), the identifier of the program.
constexpr const wchar_t* app_user_model_id = L"com.velkor.app";

}  // namespace

void prepare_process() {
    // Sizes are CSS pixels scaled by each monitor's DPI, so the system must not stretch the
    // window's bitmap; the manifest may have said so already.
    SetProcessDpiAwarenessContext(DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2);
    // The identity the installer gives the Start-menu shortcut: the taskbar groups the window
    // with it, and the notifications come from "Velkor".
    SetCurrentProcessExplicitAppUserModelID(app_user_model_id);
}

std::unique_ptr<shell::Application> build_application(shell::Builder builder, AppContext context,
                                                      HostOptions options) {
    shell::LifecycleOptions lifecycle{
        options.mode, [path = options.executable_path, arguments = options.arguments] {
            return relaunch(path, arguments);
        }};
    const std::string identifier = context.identity.identifier;
    const std::string version = context.identity.version;
    try {
        return shell::build_application(std::move(builder), std::move(context),
                                        std::move(lifecycle),
                                        std::make_unique<win32::Win32BackEnd>(std::move(options)));
    } catch (const std::exception&) {
        // Whatever failed on the way without a box of its own: the user still hears of it.
        if (!win32::user_told) {
            std::wstring folder;
            try {
                folder = widen(user_data_folder(identifier));
            } catch (const std::exception&) {
                folder.clear();  // no log then; the box still comes
            }
            win32::tell_user(win32::StartupReport(folder, version),
                             win32::StartupProblem::unexpected, "the program cannot be built");
        }
        throw;
    }
}

bool open_with_system(const std::string& url) {
    // Only web addresses leave the program, and only to the user's browser: never a file, a
    // program or another scheme's handler.
    if (!shell::is_https_address(url)) {
        return false;
    }
    const std::wstring address = widen(url);
    const auto result = reinterpret_cast<INT_PTR>(
        ShellExecuteW(nullptr, L"open", address.c_str(), nullptr, nullptr, SW_SHOWNORMAL));
    return result > 32;
}

}  // namespace velkor::platform
