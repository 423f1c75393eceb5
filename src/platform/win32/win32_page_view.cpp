#include "platform/win32/win32_page_view.h"

// clang-format off
#include <shlwapi.h>
#include <commctrl.h>
// clang-format on

#include <array>
#include <cstdio>
#include <cwchar>
#include <functional>
#include <type_traits>
#include <utility>

#include "platform/utf16.h"
#include "platform/win32/webview2_options.h"
#include "platform/win32/win32_window.h"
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

// Creating an environment right after a browser process ended can fail while that process is
// still going; it is tried again, this many times, this far apart (about two seconds in all).
constexpr int environment_retries = 4;
constexpr unsigned environment_retry_ms = 500;

bool worth_retrying(HRESULT result) {
    constexpr unsigned long invalid_state = 5023;  // ERROR_INVALID_STATE
    constexpr unsigned long busy = 170;            // ERROR_BUSY
    return result == hresult_from_win32(invalid_state) || result == hresult_from_win32(busy);
}

// An unresponsive renderer may only be a busy machine (a game running): the user is asked only
// once it has been reported this many times in a row, each within the gap of the one before.
constexpr int unresponsive_reports_before_asking = 3;
constexpr ULONGLONG unresponsive_streak_gap_ms = 15000;

// The page's own background: the view shows it before the page's first paint instead of white.
constexpr COREWEBVIEW2_COLOR background_colour{
    255, GetRValue(page_background), GetGValue(page_background), GetBValue(page_background)};

// The same colour for the runtime's variable, read when a view is made: opaque ARGB in hex.
void set_background_variable() {
    std::array<wchar_t, 16> argb{};
    static_cast<void>(std::swprintf(argb.data(), argb.size(), L"FF%02X%02X%02X",
                                    background_colour.R, background_colour.G, background_colour.B));
    SetEnvironmentVariableW(L"WEBVIEW2_DEFAULT_BACKGROUND_COLOR", argb.data());
}

constexpr int wait_button = 100;
constexpr int reload_button = 101;

// The user's choice, on the loop; true to reload.
bool user_wants_reload(HWND parent) {
    std::array<TASKDIALOG_BUTTON, 2> buttons{
        {{wait_button, L"Attendre"}, {reload_button, L"Recharger"}}};
    TASKDIALOGCONFIG config{};
    config.cbSize = sizeof(config);
    config.hwndParent = parent;
    config.dwFlags = TDF_POSITION_RELATIVE_TO_WINDOW;
    config.pszWindowTitle = L"Velkor";
    config.pszMainIcon = TD_WARNING_ICON;
    config.pszMainInstruction = L"Velkor ne r\u00e9pond pas";
    config.pszContent =
        L"La page de Velkor ne r\u00e9pond plus pour l\u2019instant, peut-\u00eatre parce que "
        L"l\u2019ordinateur est tr\u00e8s occup\u00e9 (un jeu en cours, par exemple).\n\n"
        L"Vous pouvez attendre qu\u2019elle r\u00e9ponde de nouveau, ou la recharger.";
    config.cButtons = static_cast<UINT>(buttons.size());
    config.pButtons = buttons.data();
    config.nDefaultButton = wait_button;
    int chosen = wait_button;
    if (FAILED(TaskDialogIndirect(&config, &chosen, nullptr, nullptr))) {
        return false;  // no dialog to be had: waiting is the harmless answer
    }
    return chosen == reload_button;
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
                             shell::Bridge& bridge, Win32EventLoop& loop)
    : loader_(loader),
      parent_(parent),
      setup_(std::move(setup)),
      loop_(loop),
      channel_(bridge, loop, setup_.window_label, setup_.window_label, shell::new_bridge_token()) {
    set_background_variable();
    creation_retries_left_ = environment_retries;
    create_environment();
}

void Win32PageView::from_loop(std::function<void(Win32PageView&)> task, unsigned delay_ms) {
    auto run = [self = std::weak_ptr<Win32PageView*>(self_), task = std::move(task)] {
        if (const auto view = self.lock()) {
            task(**view);
        }
    };
    if (delay_ms == 0) {
        loop_.post(std::move(run));
    } else {
        loop_.post_after(delay_ms, std::move(run));
    }
}

void Win32PageView::create_environment() {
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
        loader_.create_environment(setup_.user_data_folder, options.Get(), done.Get());
    if (FAILED(result)) {
        environment_failed(result);
    }
}

void Win32PageView::environment_failed(HRESULT result) {
    if (worth_retrying(result) && creation_retries_left_ > 0) {
        --creation_retries_left_;
        from_loop([](Win32PageView& view) { view.create_environment(); }, environment_retry_ms);
        return;
    }
    fail("cannot create the web view's environment (" + hresult_text(result) + ")",
         problem_of(result));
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

void Win32PageView::fail(const std::string& why, StartupProblem problem) {
    if (failed_) {
        return;
    }
    failed_ = true;
    // Possibly inside one of the runtime's handlers: the box comes from the loop.
    from_loop([why, problem](Win32PageView& view) {
        if (view.setup_.on_failed) {
            view.setup_.on_failed(why, problem);
        }
    });
}

void Win32PageView::environment_created(HRESULT result, ICoreWebView2Environment* environment) {
    if (FAILED(result) || environment == nullptr) {
        environment_failed(FAILED(result) ? result : E_FAIL);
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
        fail("cannot create the web view (" + hresult_text(started) + ")", problem_of(started));
    }
}

void Win32PageView::controller_created(HRESULT result, ICoreWebView2Controller* controller) {
    if (FAILED(result) || controller == nullptr) {
        fail("cannot create the web view (" + hresult_text(result) + ")", problem_of(result));
        return;
    }
    controller_ = controller;
    if (const auto coloured =
            query<ICoreWebView2Controller2>(controller_.Get(), IID_ICoreWebView2Controller2)) {
        coloured->put_DefaultBackgroundColor(background_colour);
    }
    if (FAILED(controller_->get_CoreWebView2(view_.GetAddressOf())) || view_ == nullptr) {
        fail("the web view has no page");
        return;
    }
    if (!apply_settings()) {
        fail("the Microsoft Edge WebView2 runtime is too old: it cannot turn off autofill",
             StartupProblem::runtime_missing);
        return;
    }
    install_bridge();
    watch_navigation();
    serve_assets();
    watch_processes();
    watch_focus();
    place(area_);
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
    subscribe(view_.Get(), &ICoreWebView2::add_WebMessageReceived,
              IID_ICoreWebView2WebMessageReceivedEventHandler,
              [this](ICoreWebView2WebMessageReceivedEventArgs* args) { receive_message(args); });
    const shell::BridgeScripts scripts = shell::bridge_scripts(channel_.token(), bridge_transport);
    const std::wstring script = platform::widen(bridge_injection(scripts, setup_.origins));
    // The script is in place only once its completion handler has run: a document made before
    // would have no bridge, so the first page waits for it.
    std::weak_ptr<Win32PageView*> self = self_;
    auto done = make_handler<ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler>(
        IID_ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler,
        [self](HRESULT result, LPCWSTR /*id*/) {
            if (const auto view = self.lock()) {
                (*view)->bridge_installed(result);
            }
            return S_OK;
        });
    const HRESULT added = view_->AddScriptToExecuteOnDocumentCreated(script.c_str(), done.Get());
    if (FAILED(added)) {
        bridge_installed(added);
    }
}

void Win32PageView::bridge_installed(HRESULT result) {
    if (FAILED(result)) {
        fail("cannot add the bridge's script (" + hresult_text(result) + ")");
        return;
    }
    bridge_ready_ = true;
    if (pending_url_) {
        load(*std::exchange(pending_url_, std::nullopt));
    }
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
            // The view is dead with its browser; Microsoft's way back is a new environment and
            // controller, made outside this handler.
            if (browser_replaced_) {
                fail("the web view's browser process ended again");
                return;
            }
            browser_replaced_ = true;
            from_loop([](Win32PageView& view) { view.replace_browser(); });
            return;
        case COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_UNRESPONSIVE:
            renderer_unresponsive();
            return;
        case COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED:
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

void Win32PageView::renderer_unresponsive() {
    if (asking_user_) {
        return;
    }
    const ULONGLONG now = GetTickCount64();
    if (unresponsive_reports_ > 0 && now - last_unresponsive_report_ > unresponsive_streak_gap_ms) {
        unresponsive_reports_ = 0;  // it answered in between: a new streak
    }
    last_unresponsive_report_ = now;
    if (++unresponsive_reports_ < unresponsive_reports_before_asking) {
        return;
    }
    asking_user_ = true;
    from_loop([](Win32PageView& view) { view.ask_wait_or_reload(); });
}

void Win32PageView::ask_wait_or_reload() {
    const bool reload = user_wants_reload(parent_);
    asking_user_ = false;
    unresponsive_reports_ = 0;
    if (reload && view_ != nullptr) {
        view_->Reload();
    }
}

void Win32PageView::replace_browser() {
    if (controller_ != nullptr) {
        controller_->Close();
    }
    view_.Reset();
    controller_.Reset();
    environment_.Reset();
    bridge_ready_ = false;
    if (!pending_url_ && !loaded_url_.empty()) {
        pending_url_ = loaded_url_;
    }
    creation_retries_left_ = environment_retries;
    create_environment();
}

void Win32PageView::watch_focus() {
    // Tabbing past the page's first or last control: nothing else in the window takes the
    // focus, so it goes round into the page again.
    const auto handler = make_handler<ICoreWebView2MoveFocusRequestedEventHandler>(
        IID_ICoreWebView2MoveFocusRequestedEventHandler,
        [this](ICoreWebView2Controller* /*sender*/,
               ICoreWebView2MoveFocusRequestedEventArgs* args) {
            COREWEBVIEW2_MOVE_FOCUS_REASON reason{};
            if (SUCCEEDED(args->get_Reason(&reason))) {
                args->put_Handled(TRUE);
                controller_->MoveFocus(reason);
            }
            return S_OK;
        });
    EventRegistrationToken token{};
    controller_->add_MoveFocusRequested(handler.Get(), &token);
}

void Win32PageView::load(const std::string& url) {
    if (view_ == nullptr || !bridge_ready_) {
        pending_url_ = url;
        return;
    }
    loaded_url_ = url;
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
