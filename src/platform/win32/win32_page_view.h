#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "core/assets.h"
#include "platform/win32/com_object.h"
#include "platform/win32/webview2_loader.h"
#include "platform/win32/webview2_sdk.h"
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
    // The view could not be made, or its runtime failed beyond repair: why (main thread).
    std::function<void(const std::string&)> on_failed;
};

// The page in Edge WebView2 inside the window `parent`, wired to the bridge: the bridge's
// transport is chrome.webview (the page's messages to the host, the host's JSON messages back).
// WebView2 makes its environment and controller asynchronously, on this thread's message loop:
// what is asked before (load, layout) waits for them.
class Win32PageView {
  public:
    Win32PageView(const WebView2Loader& loader, HWND parent, PageViewSetup setup,
                  shell::Bridge& bridge, shell::EventLoop& loop);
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
    void environment_created(HRESULT result, ICoreWebView2Environment* environment);
    void controller_created(HRESULT result, ICoreWebView2Controller* controller);
    bool apply_settings();
    void install_bridge();
    void watch_navigation();
    void serve_assets();
    void watch_processes();
    void fail(const std::string& why);

    void receive_message(ICoreWebView2WebMessageReceivedEventArgs* args);
    void serve(ICoreWebView2WebResourceRequestedEventArgs* args);
    void decide_navigation(ICoreWebView2NavigationStartingEventArgs* args, bool top_frame);
    void refuse_new_window(ICoreWebView2NewWindowRequestedEventArgs* args);
    void process_failed(ICoreWebView2ProcessFailedEventArgs* args);
    void hand_link_to_browser(const std::string& url, bool user_initiated) const;

    HWND parent_;
    PageViewSetup setup_;
    shell::PageChannel channel_;
    std::optional<std::string> pending_url_;
    std::optional<shell::Rect> area_;
    bool failed_ = false;
    bool reloaded_after_crash_ = false;
    ComPtr<ICoreWebView2Environment> environment_;
    ComPtr<ICoreWebView2Controller> controller_;
    ComPtr<ICoreWebView2> view_;
    // Held weakly by the creation callbacks, which may come after the view is gone.
    std::shared_ptr<Win32PageView*> self_ = std::make_shared<Win32PageView*>(this);
};

}  // namespace velkor::win32
