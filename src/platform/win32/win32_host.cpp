// The Win32 back end: the life cycle's hooks (shell/lifecycle.h) and the host facade
// (platform/host.h). The page's web view (WebView2) is not part of it yet: the program opens
// everything up to the view, then says so and ends with the start-up failure status.

#include <objbase.h>
#include <shellapi.h>
#include <windows.h>

#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "platform/file_dialogs.h"
#include "platform/host.h"
#include "platform/private_folder.h"
#include "platform/process.h"
#include "platform/utf16.h"
#include "platform/win32/win32_event_loop.h"
#include "platform/win32/win32_single_instance.h"
#include "platform/win32/win32_window.h"
#include "shell/lifecycle.h"
#include "shell/origin.h"

namespace velkor::win32 {

namespace {

using platform::HostOptions;

constexpr const wchar_t* view_unavailable_text =
    L"Velkor ne peut pas encore afficher sa fen\u00eatre sur Windows\u00a0: le composant qui "
    L"affiche la page (Microsoft Edge WebView2) n\u2019est pas encore int\u00e9gr\u00e9 \u00e0 "
    L"cette version.";

// Says so to the user, who has no console to read the error stream; returns once the box is
// closed (Return closes it: OK is its default button).
void tell_view_unavailable() {
    MessageBoxW(nullptr, view_unavailable_text, L"Velkor", MB_OK | MB_ICONERROR | MB_SETFOREGROUND);
}

// The window and, once WebView2 is part of the back end, its page.
class Win32OpenWindow final : public shell::OpenWindow {
  public:
    Win32OpenWindow(const shell::WindowRequest& request, const WindowIcon& icon)
        : window_(request.description, icon, request.on_closed) {
        tell_view_unavailable();
        throw shell::StartupError("the page's web view (WebView2) is not part of this build yet");
    }

    shell::Window& window() override { return window_; }
    void load(const std::string& /*url*/) override {}
    void show() override { window_.show(); }
    void destroy_quietly() override { window_.destroy_quietly(); }
    void bring_forward() { window_.bring_forward(); }

  private:
    Win32ShellWindow window_;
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

    void prepare_pages(const AppContext& context, shell::Bridge& /*bridge*/,
                       const shell::OpenerComponent* /*opener*/) override {
        context_ = &context;
        platform::make_private_folder(platform::user_data_folder(context.identity.identifier));
    }

    std::unique_ptr<shell::OpenWindow> open_window(const shell::WindowRequest& request) override {
        auto open = std::make_unique<Win32OpenWindow>(request, context_->default_window_icon);
        window_ = open.get();
        return open;
    }

    [[nodiscard]] shell::EventLoop& loop() override { return loop_; }
    int run_loop() override { return loop_.run(); }
    void close_pages() override { window_ = nullptr; }

  private:
    HostOptions options_;
    Win32EventLoop& loop_;
    const AppContext* context_ = nullptr;
    Win32OpenWindow* window_ = nullptr;
};

}  // namespace

}  // namespace velkor::win32

namespace velkor::platform {

void prepare_process() {
    // Sizes are CSS pixels scaled by each monitor's DPI, so the system must not stretch the
    // window's bitmap; the manifest may have said so already.
    SetProcessDpiAwarenessContext(DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2);
}

std::unique_ptr<shell::Application> build_application(shell::Builder builder, AppContext context,
                                                      HostOptions options) {
    shell::LifecycleOptions lifecycle{
        options.mode, [path = options.executable_path, arguments = options.arguments] {
            return relaunch(path, arguments);
        }};
    return shell::build_application(std::move(builder), std::move(context), std::move(lifecycle),
                                    std::make_unique<win32::Win32BackEnd>(std::move(options)));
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
