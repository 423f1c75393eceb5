#include "platform/win32/win32_page_view.h"

#include <shlwapi.h>

#include <array>
#include <cstdio>
#include <cwchar>
#include <functional>
#include <type_traits>
#include <utility>

#include "platform/utf16.h"
#include "platform/win32/webview2_options.h"
#include "shell/application.h"
#include "shell/asset_response.h"
#include "shell/bridge_script.h"

namespace velkor::win32 {

namespace {

// The bridge's transport on WebView2: chrome.webview, captured before the page runs. Answers
// come as JSON messages, handed on as text.
constexpr std::string_view bridge_transport = R"JS((receive) => {
    const webview = window.chrome.webview;
    const post = webview.postMessage.bind(webview);
    const stringify = JSON.stringify;
    webview.addEventListener('message', (event) => {
      receive(stringify(event.data));
    });
    return (text) => {
      post(text);
    };
  })JS";

// WebView2 runs scripts added at document creation in every frame and has no private script
// world: the bridge goes into the top document of the application's own pages only, where both
// of its scripts share the page's world.
std::string bridge_injection(const shell::BridgeScripts& scripts,
                             const shell::LocalOrigins& origins) {
    std::string condition = "location.href.startsWith('" + origins.app + "/')";
    if (origins.development) {
        condition += " || location.href.startsWith('" + *origins.development + "/')";
    }
    return "(() => {\n  if (window !== window.top || !(" + condition + ")) return;\n" +
           scripts.page_world + ";\n" + scripts.host_world + ";\n})();\n";
}

// A navigation the page may make: to the application's own pages, or to an empty document.
bool stays_in_application(const std::string& url, const shell::LocalOrigins& origins) {
    return url == "about:blank" || url == "about:srcdoc" ||
           shell::classify_origin(url, origins) == permissions::Origin::local;
}

std::string narrowed(const std::wstring& text) { return platform::narrow(text); }

std::string hresult_text(HRESULT result) {
    std::array<char, 24> text{};
    static_cast<void>(std::snprintf(text.data(), text.size(), "error 0x%08lx",
                                    static_cast<unsigned long>(result)));
    return text.data();
}

// The event arguments a handler interface's Invoke takes.
template <typename Invoke>
struct EventArgsOf;
template <typename Handler, typename Args>
struct EventArgsOf<HRESULT (STDMETHODCALLTYPE Handler::*)(ICoreWebView2*, Args*)> {
    using type = Args;
};

// Calls `act` with each event's arguments; `add` is the view's add_ method of the event.
template <typename Handler>
void subscribe(ICoreWebView2* view,
               HRESULT (STDMETHODCALLTYPE ICoreWebView2::*add)(Handler*, EventRegistrationToken*),
               const IID& iid,
               std::type_identity_t<
                   std::function<void(typename EventArgsOf<decltype(&Handler::Invoke)>::type*)>>
                   act) {
    using Args = typename EventArgsOf<decltype(&Handler::Invoke)>::type;
    const auto handler =
        make_handler<Handler>(iid, [act = std::move(act)](ICoreWebView2* /*sender*/, Args* args) {
            act(args);
            return S_OK;
        });
    EventRegistrationToken token{};
    (view->*add)(handler.Get(), &token);
}

}  // namespace

Win32PageView::Win32PageView(const WebView2Loader& loader, HWND parent, PageViewSetup setup,
                             shell::Bridge& bridge, shell::EventLoop& loop)
    : parent_(parent),
      setup_(std::move(setup)),
      channel_(bridge, loop, setup_.window_label, setup_.window_label, shell::new_bridge_token()) {
    std::weak_ptr<Win32PageView*> self = self_;
    auto done = make_handler<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler>(
        IID_ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler,
        [self](HRESULT result, ICoreWebView2Environment* environment) {
            if (const auto view = self.lock()) {
                (*view)->environment_created(result, environment);
            }
            return S_OK;
        });
    const auto options = make_environment_options();
    const HRESULT result =
        loader.create_environment(setup_.user_data_folder, options.Get(), done.Get());
    if (FAILED(result)) {
        throw shell::StartupError("cannot create the web view's environment (" +
                                  hresult_text(result) + ")");
    }
}

Win32PageView::~Win32PageView() { close(); }

void Win32PageView::close() {
    self_.reset();
    if (controller_ != nullptr) {
        controller_->Close();
    }
    view_.Reset();
    controller_.Reset();
    environment_.Reset();
}

void Win32PageView::fail(const std::string& why) {
    if (failed_) {
        return;
    }
    failed_ = true;
    if (setup_.on_failed) {
        setup_.on_failed(why);
    }
}

void Win32PageView::environment_created(HRESULT result, ICoreWebView2Environment* environment) {
    if (FAILED(result) || environment == nullptr) {
        fail("cannot create the web view's environment (" + hresult_text(result) + ")");
        return;
    }
    environment_ = environment;
    std::weak_ptr<Win32PageView*> self = self_;
    auto done = make_handler<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler>(
        IID_ICoreWebView2CreateCoreWebView2ControllerCompletedHandler,
        [self](HRESULT created, ICoreWebView2Controller* controller) {
            if (const auto view = self.lock()) {
                (*view)->controller_created(created, controller);
            }
            return S_OK;
        });
    const HRESULT started = environment_->CreateCoreWebView2Controller(parent_, done.Get());
    if (FAILED(started)) {
        fail("cannot create the web view (" + hresult_text(started) + ")");
    }
}

void Win32PageView::controller_created(HRESULT result, ICoreWebView2Controller* controller) {
    if (FAILED(result) || controller == nullptr) {
        fail("cannot create the web view (" + hresult_text(result) + ")");
        return;
    }
    controller_ = controller;
    if (FAILED(controller_->get_CoreWebView2(view_.GetAddressOf())) || view_ == nullptr) {
        fail("the web view has no page");
        return;
    }
    if (!apply_settings()) {
        fail("the Microsoft Edge WebView2 runtime is too old: it cannot turn off autofill");
        return;
    }
    install_bridge();
    watch_navigation();
    serve_assets();
    watch_processes();
    place(area_);
    if (pending_url_) {
        load(*std::exchange(pending_url_, std::nullopt));
    }
}

bool Win32PageView::apply_settings() {
    ComPtr<ICoreWebView2Settings> settings;
    if (FAILED(view_->get_Settings(settings.GetAddressOf())) || settings == nullptr) {
        return false;
    }
    const BOOL tools = setup_.developer_tools ? TRUE : FALSE;
    settings->put_AreDevToolsEnabled(tools);
    settings->put_AreDefaultContextMenusEnabled(tools);
    settings->put_IsStatusBarEnabled(FALSE);
    settings->put_IsZoomControlEnabled(FALSE);
    settings->put_AreHostObjectsAllowed(FALSE);
    settings->put_IsWebMessageEnabled(TRUE);
    settings->put_IsScriptEnabled(TRUE);
    // The page's dialogs are its own; a script's alert() would be a bare browser box.
    settings->put_AreDefaultScriptDialogsEnabled(FALSE);
    const auto accelerators =
        query<ICoreWebView2Settings3>(settings.Get(), IID_ICoreWebView2Settings3);
    const auto autofill = query<ICoreWebView2Settings4>(settings.Get(), IID_ICoreWebView2Settings4);
    if (accelerators == nullptr || autofill == nullptr) {
        return false;
    }
    // Reload, find, print and the like: the page is an application, not a document.
    accelerators->put_AreBrowserAcceleratorKeysEnabled(tools);
    autofill->put_IsPasswordAutosaveEnabled(FALSE);
    autofill->put_IsGeneralAutofillEnabled(FALSE);
    if (const auto pinch =
            query<ICoreWebView2Settings5>(settings.Get(), IID_ICoreWebView2Settings5)) {
        pinch->put_IsPinchZoomEnabled(FALSE);
    }
    if (const auto swipe =
            query<ICoreWebView2Settings6>(settings.Get(), IID_ICoreWebView2Settings6)) {
        swipe->put_IsSwipeNavigationEnabled(FALSE);
    }
    return true;
}

void Win32PageView::install_bridge() {
    const shell::BridgeScripts scripts = shell::bridge_scripts(channel_.token(), bridge_transport);
    const std::wstring script = platform::widen(bridge_injection(scripts, setup_.origins));
    view_->AddScriptToExecuteOnDocumentCreated(script.c_str(), nullptr);
    subscribe(view_.Get(), &ICoreWebView2::add_WebMessageReceived,
              IID_ICoreWebView2WebMessageReceivedEventHandler,
              [this](ICoreWebView2WebMessageReceivedEventArgs* args) { receive_message(args); });
}

void Win32PageView::receive_message(ICoreWebView2WebMessageReceivedEventArgs* args) {
    // Only the top document raises this event; its address says whether it is the
    // application's own page.
    LPWSTR source = nullptr;
    if (FAILED(args->get_Source(&source))) {
        return;
    }
    const std::string address = narrowed(take_task_text(source));
    const auto origin = shell::classify_origin(address, setup_.origins);
    if (origin != permissions::Origin::local) {
        return;
    }
    LPWSTR message = nullptr;
    if (FAILED(args->TryGetWebMessageAsString(&message))) {
        return;  // not a string: not the bridge's
    }
    const TaskMemoryText owned(message);
    const std::size_t units = owned ? std::wcslen(owned.get()) : 0;
    // Each UTF-16 unit is at least one byte of UTF-8: a text this long is too long either way,
    // and is not converted at all.
    if (units > shell::max_page_message_bytes) {
        return;
    }
    const std::string text = platform::narrow(platform::Utf16View(owned.get(), units));
    static_cast<void>(channel_.receive(text, origin, [this](const std::string& answer) {
        if (view_ != nullptr) {
            const std::wstring json = platform::widen(answer);
            view_->PostWebMessageAsJson(json.c_str());
        }
    }));
}

void Win32PageView::watch_navigation() {
    subscribe(
        view_.Get(), &ICoreWebView2::add_NavigationStarting,
        IID_ICoreWebView2NavigationStartingEventHandler,
        [this](ICoreWebView2NavigationStartingEventArgs* args) { decide_navigation(args, true); });
    subscribe(
        view_.Get(), &ICoreWebView2::add_FrameNavigationStarting,
        IID_ICoreWebView2NavigationStartingEventHandler,
        [this](ICoreWebView2NavigationStartingEventArgs* args) { decide_navigation(args, false); });
    subscribe(
        view_.Get(), &ICoreWebView2::add_ContentLoading,
        IID_ICoreWebView2ContentLoadingEventHandler,
        [this](ICoreWebView2ContentLoadingEventArgs* /*args*/) { channel_.load_committed(); });
    subscribe(
        view_.Get(), &ICoreWebView2::add_NavigationCompleted,
        IID_ICoreWebView2NavigationCompletedEventHandler,
        [this](ICoreWebView2NavigationCompletedEventArgs* /*args*/) { channel_.load_finished(); });
    subscribe(view_.Get(), &ICoreWebView2::add_NewWindowRequested,
              IID_ICoreWebView2NewWindowRequestedEventHandler,
              [this](ICoreWebView2NewWindowRequestedEventArgs* args) { refuse_new_window(args); });
}

void Win32PageView::decide_navigation(ICoreWebView2NavigationStartingEventArgs* args,
                                      bool top_frame) {
    LPWSTR uri = nullptr;
    const std::string url = SUCCEEDED(args->get_Uri(&uri)) ? narrowed(take_task_text(uri)) : "";
    if (stays_in_application(url, setup_.origins)) {
        if (top_frame) {
            channel_.load_started();
        }
        return;
    }
    // The page never leaves the application. A link the user follows to the outside goes to
    // the system's browser instead; other attempts are just refused.
    args->put_Cancel(TRUE);
    BOOL user = FALSE;
    args->get_IsUserInitiated(&user);
    hand_link_to_browser(url, top_frame && user != FALSE);
}

void Win32PageView::refuse_new_window(ICoreWebView2NewWindowRequestedEventArgs* args) {
    // Handled without a new view: no window opens.
    args->put_Handled(TRUE);
    LPWSTR uri = nullptr;
    const std::string url = SUCCEEDED(args->get_Uri(&uri)) ? narrowed(take_task_text(uri)) : "";
    BOOL user = FALSE;
    args->get_IsUserInitiated(&user);
    hand_link_to_browser(url, user != FALSE);
}

void Win32PageView::hand_link_to_browser(const std::string& url, bool user_initiated) const {
    if (user_initiated && setup_.opener != nullptr && shell::is_https_address(url)) {
        // Refused here whether or not the system could open it.
        static_cast<void>(setup_.opener->handle_link_click(url));
    }
}

void Win32PageView::serve_assets() {
    const std::wstring filter = platform::widen(setup_.origins.app) + L"/*";
    view_->AddWebResourceRequestedFilter(filter.c_str(), COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL);
    subscribe(view_.Get(), &ICoreWebView2::add_WebResourceRequested,
              IID_ICoreWebView2WebResourceRequestedEventHandler,
              [this](ICoreWebView2WebResourceRequestedEventArgs* args) { serve(args); });
}

void Win32PageView::serve(ICoreWebView2WebResourceRequestedEventArgs* args) {
    ComPtr<ICoreWebView2WebResourceRequest> request;
    LPWSTR uri = nullptr;
    if (FAILED(args->get_Request(request.GetAddressOf())) || request == nullptr ||
        FAILED(request->get_Uri(&uri))) {
        return;
    }
    const shell::AssetResponse answer =
        shell::answer_asset_request(*setup_.assets, narrowed(take_task_text(uri)));
    ComPtr<IStream> body;
    body.Attach(SHCreateMemStream(answer.body.data(), static_cast<UINT>(answer.body.size())));
    std::string headers = "Content-Security-Policy: " + answer.content_security_policy;
    if (answer.status == 200) {
        headers += "\r\nContent-Type: " + answer.content_type;
    }
    const std::wstring header_text = platform::widen(headers);
    ComPtr<ICoreWebView2WebResourceResponse> response;
    if (SUCCEEDED(environment_->CreateWebResourceResponse(
            body.Get(), answer.status, answer.status == 200 ? L"OK" : L"Not Found",
            header_text.c_str(), response.GetAddressOf()))) {
        args->put_Response(response.Get());
    }
}

void Win32PageView::watch_processes() {
    subscribe(view_.Get(), &ICoreWebView2::add_ProcessFailed,
              IID_ICoreWebView2ProcessFailedEventHandler,
              [this](ICoreWebView2ProcessFailedEventArgs* args) { process_failed(args); });
}

void Win32PageView::process_failed(ICoreWebView2ProcessFailedEventArgs* args) {
    COREWEBVIEW2_PROCESS_FAILED_KIND kind{};
    if (FAILED(args->get_ProcessFailedKind(&kind))) {
        return;
    }
    switch (kind) {
        case COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED:
            fail("the web view's browser process ended");
            return;
        case COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED:
        case COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_UNRESPONSIVE:
            break;
        default:
            return;  // a helper process (GPU, utility, a frame's): the page goes on
    }
    // Once per run the page is loaded again; what it had stored is in its storage. A page that
    // fails again has a fault that another reload would only repeat.
    if (reloaded_after_crash_) {
        fail("the page's renderer failed again after a reload");
        return;
    }
    reloaded_after_crash_ = true;
    view_->Reload();
}

void Win32PageView::load(const std::string& url) {
    if (view_ == nullptr) {
        pending_url_ = url;
        return;
    }
    const std::wstring address = platform::widen(url);
    view_->Navigate(address.c_str());
}

void Win32PageView::place(std::optional<shell::Rect> area) {
    area_ = area;
    if (controller_ == nullptr) {
        return;
    }
    if (!area) {
        controller_->put_IsVisible(FALSE);
        return;
    }
    controller_->put_Bounds(RECT{area->left, area->top, area->right, area->bottom});
    controller_->put_IsVisible(TRUE);
}

void Win32PageView::parent_moved() {
    if (controller_ != nullptr) {
        controller_->NotifyParentWindowPositionChanged();
    }
}

void Win32PageView::take_focus() {
    if (controller_ != nullptr) {
        controller_->MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON_PROGRAMMATIC);
    }
}

}  // namespace velkor::win32
