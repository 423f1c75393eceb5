#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "core/assets.h"
#include "platform/win32/com_object.h"
#include "platform/win32/webview2_loader.h"
#include "platform/win32/webview2_sdk.h"
#include "platform/win32/win32_event_loop.h"
#include "platform/win32/win32_startup_failure.h"
#include "shell/bridge.h"
#include "shell/core_components.h"
#include "shell/event_loop.h"
#include "shell/origin.h"
#include "shell/page_channel.h"
#include "shell/window_frame.h"

namespace velkor::win32 {

struct PageViewSetup {
    std::string window_label;
    shell::LocalOrigins origins;
    bool developer_tools = false;
    const assets::AssetTable* assets = nullptr;
    const shell::OpenerComponent* opener = nullptr;
    std::wstring user_data_folder;
    // The view could not be made, or its runtime failed beyond repair: why, for the error
    // stream and the log, and what to tell the user. Called from the loop, never from inside
    // one of the runtime's handlers, where a modal box must not run.
    std::function<void(const std::string&, StartupProblem)> on_failed;
};

// The page in Edge WebView2 inside the window `parent`, wired to the bridge: the bridge's
// transport is chrome.webview (the page's messages to the host, the host's JSON messages back).
// WebView2 makes its environment and controller asynchronously, on this thread's message loop:
// what is asked before (load, layout) waits for them, and the first page waits for the bridge's
// script to be in place. A browser process that ends is replaced once, environment and all.
class Win32PageView {
  public:
    Win32PageView(const WebView2Loader& loader, HWND parent, PageViewSetup setup,
                  shell::Bridge& bridge, Win32EventLoop& loop);
    ~Win32PageView();
    Win32PageView(const Win32PageView&) = delete;
    Win32PageView& operator=(const Win32PageView&) = delete;

    void load(const std::string& url);
    // The part of the parent's client area the page covers, in the parent's pixels; nothing
    // while the parent is minimised.
    void place(std::optional<shell::Rect> area);
    void parent_moved();
    void take_focus();
    // Takes the view down before its window goes.
    void close();

  private:
    void create_environment();
    void environment_failed(HRESULT result);
    void environment_created(HRESULT result, ICoreWebView2Environment* environment);
    void controller_created(HRESULT result, ICoreWebView2Controller* controller);
    bool apply_settings();
    void install_bridge();
    void bridge_installed(HRESULT result);
    void watch_navigation();
    void serve_assets();
    void watch_processes();
    void watch_focus();
    void fail(const std::string& why, StartupProblem problem = StartupProblem::view_failed);
    // Runs `task` from the loop, if this view is still there then.
    void from_loop(std::function<void(Win32PageView&)> task, unsigned delay_ms = 0);

    void receive_message(ICoreWebView2WebMessageReceivedEventArgs* args);
    void serve(ICoreWebView2WebResourceRequestedEventArgs* args);
    void decide_navigation(ICoreWebView2NavigationStartingEventArgs* args, bool top_frame);
    void refuse_new_window(ICoreWebView2NewWindowRequestedEventArgs* args);
    void process_failed(ICoreWebView2ProcessFailedEventArgs* args);
    void renderer_unresponsive();
    void ask_wait_or_reload();
    void replace_browser();
    void hand_link_to_browser(const std::string& url, bool user_initiated) const;

    const WebView2Loader& loader_;
    HWND parent_;
    PageViewSetup setup_;
    Win32EventLoop& loop_;
    shell::PageChannel channel_;
    std::optional<std::string> pending_url_;
    std::string loaded_url_;
    std::optional<shell::Rect> area_;
    bool failed_ = false;
    bool bridge_ready_ = false;
    int creation_retries_left_ = 0;
    bool reloaded_after_crash_ = false;
    bool browser_replaced_ = false;
    // The runtime reports an unresponsive renderer every few seconds while it stays so.
    int unresponsive_reports_ = 0;
    ULONGLONG last_unresponsive_report_ = 0;
    bool asking_user_ = false;
    ComPtr<ICoreWebView2Environment> environment_;
    ComPtr<ICoreWebView2Controller> controller_;
    ComPtr<ICoreWebView2> view_;
    // Held weakly by the creation callbacks, which may come after the view is gone.
    std::shared_ptr<Win32PageView*> self_ = std::make_shared<Win32PageView*>(this);
};

}  // namespace velkor::win32
