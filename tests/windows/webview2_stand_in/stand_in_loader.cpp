// A stand-in for WebView2's loader (WebView2Loader.dll) and the runtime behind it, put beside a
// copy of velkor.exe by the tests: the Edge runtime cannot run here. It exports the loader's two
// entry points and implements, through the COM interfaces of the SDK's header, what the program
// uses of the environment, the controller, the view and its settings. It records what the
// program asks, one "key value" line each, in the file named by VELKOR_STAND_IN_RESULTS, and
// plays the page from the script named by VELKOR_STAND_IN_SCRIPT once the first document has
// loaded (see run_step for its lines).
//
// VELKOR_STAND_IN_RUNTIME says which runtime it plays:
//   missing      none is installed (the version query fails)
//   refuse       one is there, but making the environment fails, every time, as while an
//                ended browser process is still going (ERROR_INVALID_STATE)
//   busy-once    the first environment fails with ERROR_BUSY, the next ones are made
//   fail-<hex>   making the environment fails with that HRESULT
//   old          one too old for the settings the program needs (no ICoreWebView2Settings4)
//   old-version  one whose version is older than the program needs (109)
//   anything else: a working runtime.
// As the real runtime, it runs a script added at document creation only in documents created
// once the script's completion handler has been called, which it calls a while after.
//
// The objects are C-style COM objects (CINTERFACE): a vtable whose every slot first answers
// E_NOTIMPL (on x64 the caller cleans the stack, so one such function fits every slot), then
// the methods the stand-in plays. They live as long as the process; reference counts are not
// kept.

#define CINTERFACE
#define COBJMACROS
#include <WebView2.h>
#include <objbase.h>
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <cwchar>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

namespace {

// --- Records -----------------------------------------------------------------------------

std::wstring variable(const wchar_t* name) {
    // The buffer holds 32768 characters, the largest value an environment variable can have.
    // GetEnvironmentVariableW returns the characters copied when the value fits, or the size it
    // would need when it does not. So a result at least as large as the buffer is cut to empty,
    // the same as an unset variable (0). Callers therefore cannot tell unset, empty and oversized
    // values apart.
    std::wstring value(32768, L'\0');
    const DWORD size =
        GetEnvironmentVariableW(name, value.data(), static_cast<DWORD>(value.size()));
    value.resize(size < value.size() ? size : 0);
    return value;
}

// The conversion runs in two passes: the first call, with no buffer, measures the UTF-8 size, and
// the second fills a string of exactly that size. An empty text returns at once, so the conversion
// calls never get a zero length.
std::string utf8(const std::wstring& text) {
    if (text.empty()) {
        return {};
    }
    const int size = WideCharToMultiByte(CP_UTF8, 0, text.c_str(), static_cast<int>(text.size()),
                                         nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<std::size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.c_str(), static_cast<int>(text.size()), out.data(), size,
                        nullptr, nullptr);
    return out;
}

// The mirror of utf8: it measures first, then converts, and returns early on empty input.
std::wstring wide(const std::string& text) {
    if (text.empty()) {
        return {};
    }
    const int size =
        MultiByteToWideChar(CP_UTF8, 0, text.c_str(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring out(static_cast<std::size_t>(size), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.c_str(), static_cast<int>(text.size()), out.data(), size);
    return out;
}

// The file is opened, appended to and closed for every line, so each record is on disk before the
// call returns, and lines from all callers stay in call order. "ab" keeps "\n" from becoming
// "\r\n". When VELKOR_STAND_IN_RESULTS is unset, nothing is written at all.
void record(const std::string& key, const std::string& value) {
    const std::wstring path = variable(L"VELKOR_STAND_IN_RESULTS");
    if (path.empty()) {
        return;
    }
    if (FILE* file = _wfopen(path.c_str(), L"ab")) {
        std::fprintf(file, "%s %s\n", key.c_str(), value.c_str());
        std::fclose(file);
    }
}

// Wide values, such as URIs and window classes, go to the file as UTF-8.
void record(const std::string& key, const std::wstring& value) { record(key, utf8(value)); }

// Copies a string that one of the program's objects handed out, then frees it with CoTaskMemFree,
// since the caller of such a getter owns the memory. A null string becomes empty.
std::wstring take(LPWSTR text) {
    std::wstring copy = text != nullptr ? text : L"";
    CoTaskMemFree(text);
    return copy;
}

// Out-strings of the COM interfaces must be CoTaskMemAlloc memory, which the program frees. The
// copy includes the terminating null, hence size + 1 characters.
LPWSTR task_text(const std::wstring& text) {
    auto* copy = static_cast<LPWSTR>(CoTaskMemAlloc((text.size() + 1) * sizeof(wchar_t)));
    std::wmemcpy(copy, text.c_str(), text.size() + 1);
    return copy;
}

// --- C-style COM scaffolding ---------------------------------------------------------------

HRESULT STDMETHODCALLTYPE not_implemented(void* /*self*/) { return E_NOTIMPL; }
// AddRef and Release both answer a fixed count of 1; nothing is ever freed through them.
ULONG STDMETHODCALLTYPE kept(void* /*self*/) { return 1; }

// Casting through void* lets a function whose first parameter is a concrete interface pointer, or
// one with fewer parameters, fill a slot of any function-pointer type.
template <typename Slot, typename Function>
void put(Slot& slot, Function* function) {
    slot = reinterpret_cast<Slot>(reinterpret_cast<void*>(function));
}

// Every slot E_NOTIMPL, AddRef and Release no-ops.
template <typename Table>
Table stub_table() {
    // A vtable is only function pointers, so the table is filled as an array of sizeof(Table) /
    // sizeof(void*) slots. QueryInterface stays E_NOTIMPL unless a table sets it; only settings
    // and controller do.
    Table table{};
    auto* slots = reinterpret_cast<void**>(&table);
    for (std::size_t i = 0; i < sizeof(Table) / sizeof(void*); ++i) {
        slots[i] = reinterpret_cast<void*>(&not_implemented);
    }
    put(table.AddRef, &kept);
    put(table.Release, &kept);
    return table;
}

// An object: the interface (its vtable pointer) first, then what the stand-in keeps.
template <typename Interface, typename Table>
struct Object {
    Interface com{};
    // lpVtbl is declared non-const in the SDK header, hence the const_cast; the tables are never
    // written through it.
    explicit Object(const Table* table) { com.lpVtbl = const_cast<Table*>(table); }
};

// --- The runtime's state and the main-thread queue of what it does next ------------------

struct Registered {
    // The program's registered handlers, one per event. They are invoked synchronously from
    // load_document, request_resource, post_message and run_step. A later registration replaces
    // the stored one.
    ICoreWebView2WebMessageReceivedEventHandler* message = nullptr;
    ICoreWebView2NavigationStartingEventHandler* navigation = nullptr;
    ICoreWebView2NavigationStartingEventHandler* frame_navigation = nullptr;
    ICoreWebView2ContentLoadingEventHandler* content_loading = nullptr;
    ICoreWebView2NavigationCompletedEventHandler* completed = nullptr;
    ICoreWebView2NewWindowRequestedEventHandler* new_window = nullptr;
    ICoreWebView2WebResourceRequestedEventHandler* resource = nullptr;
    ICoreWebView2ProcessFailedEventHandler* process_failed = nullptr;
    // Prefixes given to AddWebResourceRequestedFilter, matched by filtered().
    std::vector<std::wstring> filters;
    ICoreWebView2MoveFocusRequestedEventHandler* move_focus = nullptr;
    // Read from the injected script by view_add_script and substituted for $TOKEN in posted
    // messages.
    std::string token;
    // URI of the current top document: returned by get_Source and loaded again by Reload.
    std::wstring source;
    // Counts PostWebMessageAsJson calls; "wait" steps compare against this running total.
    int answers = 0;
    // Set once, so the script file is queued only after the first document completes, never again.
    bool script_started = false;
    bool bridge_script_ready = false;  // its completion handler was called
    bool bridge_in_document = false;   // the current document was created with it
    // Counts every environment request, so busy-once fails only the first.
    int environments = 0;
} host;

// One queued action. A run that returns false stays at the queue's front and is tried again on the
// next tick.
struct Step {
    std::function<bool()> run;  // false: not done yet, try again later
};
// All runtime actions and page steps run from this one queue, on the thread that created the
// timer.
std::deque<Step> queue;
// At most one timer is pending. arm does nothing while one is set, so the delay of the first arm
// wins until tick clears the flag.
bool timer_armed = false;

void CALLBACK tick(HWND, UINT, UINT_PTR timer, DWORD);

void arm(UINT delay) {
    if (!timer_armed) {
        timer_armed = true;
        // A null window and id 0 make a new thread timer. Its callback runs only when the
        // program's message loop dispatches WM_TIMER. So nothing queued happens while the program
        // is blocked or not pumping messages.
        SetTimer(nullptr, 0, delay, tick);
    }
}

// Page steps go to the back, so they run in script order.
void later(std::function<bool()> step) {
    queue.push_back({std::move(step)});
    arm(10);
}

// Ahead of the page's script: what the runtime answers the program (a view made, a navigation,
// a reload), which the page's steps do not hold up.
void next(std::function<bool()> step) {
    // Two next calls made before a tick run in the reverse order of the calls, since each goes to
    // the front.
    queue.push_front({std::move(step)});
    arm(10);
}

// Thread timers repeat until killed, so each tick kills its own timer and arms a fresh one if work
// remains. One step runs per tick, with 20 ms between steps.
void CALLBACK tick(HWND /*window*/, UINT /*message*/, UINT_PTR timer, DWORD /*time*/) {
    KillTimer(nullptr, timer);
    timer_armed = false;
    if (queue.empty()) {
        return;
    }
    Step step = std::move(queue.front());
    queue.pop_front();
    if (!step.run()) {
        // An unfinished step (wait, sleep) goes back in front, so it holds up every later page
        // step but not runtime answers pushed later with next.
        queue.push_front(std::move(step));
    }
    if (!queue.empty()) {
        arm(20);
    }
}

// AddRef keeps the handler even if the program releases its own reference. The token is always 1,
// the same for every event.
template <typename Handler>
Handler* keep_handler(Handler* handler, EventRegistrationToken* token) {
    if (handler != nullptr) {
        handler->lpVtbl->AddRef(handler);
    }
    if (token != nullptr) {
        token->value = 1;
    }
    return handler;
}

// What the arguments of an event hold, handed out as the runtime hands them.
template <typename Args, typename Interface>
HRESULT STDMETHODCALLTYPE uri_of(Interface* self, LPWSTR* uri) {
    *uri = task_text(reinterpret_cast<Args*>(self)->uri);
    // Each call hands out a fresh CoTaskMem copy of the stored URI, which the program frees.
    return S_OK;
}
template <typename Args, typename Interface>
HRESULT STDMETHODCALLTYPE user_of(Interface* self, BOOL* user) {
    *user = reinterpret_cast<Args*>(self)->user;
    return S_OK;
}

// --- Settings --------------------------------------------------------------------------------

using Settings = Object<ICoreWebView2Settings6, ICoreWebView2Settings6Vtbl>;
// Set on each environment request from VELKOR_STAND_IN_RUNTIME == "old"; makes settings refuse
// versions 4 to 6.
bool old_runtime = false;

// One object answers every accepted version, because ICoreWebView2Settings6's vtable begins with
// the slots of the earlier versions. The pointer is returned without AddRef, which is a no-op here
// anyway. On refusal *out is nulled and E_NOINTERFACE returned.
HRESULT STDMETHODCALLTYPE settings_query(ICoreWebView2Settings6* self, REFIID riid, void** out) {
    const bool known = IsEqualIID(riid, IID_IUnknown) ||
                       IsEqualIID(riid, IID_ICoreWebView2Settings) ||
                       IsEqualIID(riid, IID_ICoreWebView2Settings2) ||
                       IsEqualIID(riid, IID_ICoreWebView2Settings3) ||
                       (!old_runtime && (IsEqualIID(riid, IID_ICoreWebView2Settings4) ||
                                         IsEqualIID(riid, IID_ICoreWebView2Settings5) ||
                                         IsEqualIID(riid, IID_ICoreWebView2Settings6)));
    *out = known ? self : nullptr;
    return known ? S_OK : E_NOINTERFACE;
}

// Each setter writes "setting <Name> 1|0"; put_IsScriptEnabled(FALSE), for example, records
// "setting IsScriptEnabled 0". The getters stay E_NOTIMPL.
#define VELKOR_RECORDED_SETTING(name)                                                    \
    HRESULT STDMETHODCALLTYPE set_##name(ICoreWebView2Settings6* /*self*/, BOOL value) { \
        record("setting", std::string(#name) + (value ? " 1" : " 0"));                   \
        return S_OK;                                                                     \
    }
VELKOR_RECORDED_SETTING(IsScriptEnabled)
VELKOR_RECORDED_SETTING(IsWebMessageEnabled)
VELKOR_RECORDED_SETTING(AreDefaultScriptDialogsEnabled)
VELKOR_RECORDED_SETTING(IsStatusBarEnabled)
VELKOR_RECORDED_SETTING(AreDevToolsEnabled)
VELKOR_RECORDED_SETTING(AreDefaultContextMenusEnabled)
VELKOR_RECORDED_SETTING(AreHostObjectsAllowed)
VELKOR_RECORDED_SETTING(IsZoomControlEnabled)
VELKOR_RECORDED_SETTING(AreBrowserAcceleratorKeysEnabled)
VELKOR_RECORDED_SETTING(IsPasswordAutosaveEnabled)
VELKOR_RECORDED_SETTING(IsGeneralAutofillEnabled)
VELKOR_RECORDED_SETTING(IsPinchZoomEnabled)
VELKOR_RECORDED_SETTING(IsSwipeNavigationEnabled)
#undef VELKOR_RECORDED_SETTING

const ICoreWebView2Settings6Vtbl settings_table = [] {
    auto table = stub_table<ICoreWebView2Settings6Vtbl>();
    table.QueryInterface = settings_query;
    table.put_IsScriptEnabled = set_IsScriptEnabled;
    table.put_IsWebMessageEnabled = set_IsWebMessageEnabled;
    table.put_AreDefaultScriptDialogsEnabled = set_AreDefaultScriptDialogsEnabled;
    table.put_IsStatusBarEnabled = set_IsStatusBarEnabled;
    table.put_AreDevToolsEnabled = set_AreDevToolsEnabled;
    table.put_AreDefaultContextMenusEnabled = set_AreDefaultContextMenusEnabled;
    table.put_AreHostObjectsAllowed = set_AreHostObjectsAllowed;
    table.put_IsZoomControlEnabled = set_IsZoomControlEnabled;
    table.put_AreBrowserAcceleratorKeysEnabled = set_AreBrowserAcceleratorKeysEnabled;
    table.put_IsPasswordAutosaveEnabled = set_IsPasswordAutosaveEnabled;
    table.put_IsGeneralAutofillEnabled = set_IsGeneralAutofillEnabled;
    table.put_IsPinchZoomEnabled = set_IsPinchZoomEnabled;
    table.put_IsSwipeNavigationEnabled = set_IsSwipeNavigationEnabled;
    return table;
}();
// The single settings object, handed out by every get_Settings call.
Settings settings(&settings_table);

// --- Event arguments -------------------------------------------------------------------------

struct NavigationArgs : Object<ICoreWebView2NavigationStartingEventArgs,
                               ICoreWebView2NavigationStartingEventArgsVtbl> {
    using Object::Object;
    std::wstring uri;
    BOOL user = FALSE;
    BOOL cancel = FALSE;
};
// The flag stays in the arguments, which live on the caller's stack, and load_document reads it
// after the handler returns.
HRESULT STDMETHODCALLTYPE navigation_cancel(ICoreWebView2NavigationStartingEventArgs* self,
                                            BOOL cancel) {
    reinterpret_cast<NavigationArgs*>(self)->cancel = cancel;
    return S_OK;
}
const ICoreWebView2NavigationStartingEventArgsVtbl navigation_table = [] {
    auto table = stub_table<ICoreWebView2NavigationStartingEventArgsVtbl>();
    table.get_Uri = uri_of<NavigationArgs>;
    table.get_IsUserInitiated = user_of<NavigationArgs>;
    table.put_Cancel = navigation_cancel;
    return table;
}();

struct NewWindowArgs : Object<ICoreWebView2NewWindowRequestedEventArgs,
                              ICoreWebView2NewWindowRequestedEventArgsVtbl> {
    using Object::Object;
    std::wstring uri;
    BOOL user = FALSE;
    BOOL handled = FALSE;
    bool view_given = false;
};
HRESULT STDMETHODCALLTYPE new_window_handled(ICoreWebView2NewWindowRequestedEventArgs* self,
                                             BOOL handled) {
    reinterpret_cast<NewWindowArgs*>(self)->handled = handled;
    return S_OK;
}
HRESULT STDMETHODCALLTYPE new_window_view(ICoreWebView2NewWindowRequestedEventArgs* self,
                                          ICoreWebView2* view) {
    reinterpret_cast<NewWindowArgs*>(self)->view_given = view != nullptr;
    return S_OK;
}
const ICoreWebView2NewWindowRequestedEventArgsVtbl new_window_table = [] {
    auto table = stub_table<ICoreWebView2NewWindowRequestedEventArgsVtbl>();
    table.get_Uri = uri_of<NewWindowArgs>;
    table.get_IsUserInitiated = user_of<NewWindowArgs>;
    table.put_Handled = new_window_handled;
    table.put_NewWindow = new_window_view;
    return table;
}();

struct MessageArgs : Object<ICoreWebView2WebMessageReceivedEventArgs,
                            ICoreWebView2WebMessageReceivedEventArgsVtbl> {
    using Object::Object;
    std::wstring source;
    std::wstring text;
    // False makes TryGetWebMessageAsString fail, as for a JSON object posted by the page.
    bool is_string = true;
};
HRESULT STDMETHODCALLTYPE message_source(ICoreWebView2WebMessageReceivedEventArgs* self,
                                         LPWSTR* source) {
    *source = task_text(reinterpret_cast<MessageArgs*>(self)->source);
    return S_OK;
}
HRESULT STDMETHODCALLTYPE message_string(ICoreWebView2WebMessageReceivedEventArgs* self,
                                         LPWSTR* text) {
    const auto* args = reinterpret_cast<MessageArgs*>(self);
    if (!args->is_string) {
        *text = nullptr;
        return E_INVALIDARG;  // what the runtime answers for a message that is not a string
    }
    *text = task_text(args->text);
    return S_OK;
}
const ICoreWebView2WebMessageReceivedEventArgsVtbl message_table = [] {
    auto table = stub_table<ICoreWebView2WebMessageReceivedEventArgsVtbl>();
    table.get_Source = message_source;
    table.TryGetWebMessageAsString = message_string;
    return table;
}();

struct FailedArgs
    : Object<ICoreWebView2ProcessFailedEventArgs, ICoreWebView2ProcessFailedEventArgsVtbl> {
    using Object::Object;
    COREWEBVIEW2_PROCESS_FAILED_KIND kind{};
};
HRESULT STDMETHODCALLTYPE failed_kind(ICoreWebView2ProcessFailedEventArgs* self,
                                      COREWEBVIEW2_PROCESS_FAILED_KIND* kind) {
    *kind = reinterpret_cast<FailedArgs*>(self)->kind;
    return S_OK;
}
const ICoreWebView2ProcessFailedEventArgsVtbl failed_table = [] {
    auto table = stub_table<ICoreWebView2ProcessFailedEventArgsVtbl>();
    table.get_ProcessFailedKind = failed_kind;
    return table;
}();

// These two events carry no readable fields here: every getter of their arguments answers
// E_NOTIMPL.
const ICoreWebView2ContentLoadingEventArgsVtbl content_loading_table =
    stub_table<ICoreWebView2ContentLoadingEventArgsVtbl>();
const ICoreWebView2NavigationCompletedEventArgsVtbl completed_table =
    stub_table<ICoreWebView2NavigationCompletedEventArgsVtbl>();

struct MoveFocusArgs : Object<ICoreWebView2MoveFocusRequestedEventArgs,
                              ICoreWebView2MoveFocusRequestedEventArgsVtbl> {
    using Object::Object;
    COREWEBVIEW2_MOVE_FOCUS_REASON reason{};
    BOOL handled = FALSE;
};
HRESULT STDMETHODCALLTYPE move_focus_reason(ICoreWebView2MoveFocusRequestedEventArgs* self,
                                            COREWEBVIEW2_MOVE_FOCUS_REASON* reason) {
    *reason = reinterpret_cast<MoveFocusArgs*>(self)->reason;
    return S_OK;
}
HRESULT STDMETHODCALLTYPE move_focus_handled(ICoreWebView2MoveFocusRequestedEventArgs* self,
                                             BOOL handled) {
    reinterpret_cast<MoveFocusArgs*>(self)->handled = handled;
    return S_OK;
}
const ICoreWebView2MoveFocusRequestedEventArgsVtbl move_focus_table = [] {
    auto table = stub_table<ICoreWebView2MoveFocusRequestedEventArgsVtbl>();
    table.get_Reason = move_focus_reason;
    table.put_Handled = move_focus_handled;
    return table;
}();

ICoreWebView2Controller* controller_interface();

// --- Resource requests and responses ---------------------------------------------------------

struct Request : Object<ICoreWebView2WebResourceRequest, ICoreWebView2WebResourceRequestVtbl> {
    using Object::Object;
    std::wstring uri;
};
// Every request is reported as a GET, whatever the page's step says.
HRESULT STDMETHODCALLTYPE request_method(ICoreWebView2WebResourceRequest* /*self*/,
                                         LPWSTR* method) {
    *method = task_text(L"GET");
    return S_OK;
}
const ICoreWebView2WebResourceRequestVtbl request_table = [] {
    auto table = stub_table<ICoreWebView2WebResourceRequestVtbl>();
    table.get_Uri = uri_of<Request>;
    table.get_Method = request_method;
    return table;
}();

// Built by CreateWebResourceResponse and read back by request_resource; its vtable is all stubs,
// so the program cannot read it through the interface.
struct Response : Object<ICoreWebView2WebResourceResponse, ICoreWebView2WebResourceResponseVtbl> {
    using Object::Object;
    int status = 0;
    std::wstring reason;
    std::wstring headers;
    std::string body;
};
const ICoreWebView2WebResourceResponseVtbl response_table =
    stub_table<ICoreWebView2WebResourceResponseVtbl>();

struct ResourceArgs : Object<ICoreWebView2WebResourceRequestedEventArgs,
                             ICoreWebView2WebResourceRequestedEventArgsVtbl> {
    using Object::Object;
    // Points to a Request on request_resource's stack: valid only while the handler runs.
    Request* request = nullptr;
    Response* response = nullptr;
};
HRESULT STDMETHODCALLTYPE resource_request(ICoreWebView2WebResourceRequestedEventArgs* self,
                                           ICoreWebView2WebResourceRequest** request) {
    *request = &reinterpret_cast<ResourceArgs*>(self)->request->com;
    return S_OK;
}
HRESULT STDMETHODCALLTYPE resource_response(ICoreWebView2WebResourceRequestedEventArgs* self,
                                            ICoreWebView2WebResourceResponse* response) {
    reinterpret_cast<ResourceArgs*>(self)->response = reinterpret_cast<Response*>(response);
    return S_OK;
}
const ICoreWebView2WebResourceRequestedEventArgsVtbl resource_table = [] {
    auto table = stub_table<ICoreWebView2WebResourceRequestedEventArgsVtbl>();
    table.get_Request = resource_request;
    table.put_Response = resource_response;
    return table;
}();

// --- The view ----------------------------------------------------------------------------

using View = Object<ICoreWebView2, ICoreWebView2Vtbl>;
extern View view;

bool filtered(const std::wstring& uri) {
    for (const auto& filter : host.filters) {
        const std::wstring prefix =
            filter.substr(0, filter.size() - (filter.ends_with(L"*") ? 1 : 0));
        if (uri.starts_with(prefix)) {
            return true;
        }
    }
    return false;
}

// CR and LF become '|' so a value stays on one record line; "A: 1\r\nB: 2" becomes "A: 1||B: 2".
std::string one_line(std::wstring text) {
    for (auto& c : text) {
        if (c == L'\r' || c == L'\n') {
            c = L'|';
        }
    }
    return utf8(text);
}

// The page asks for `uri`: the program's answer, as the runtime would hand it on.
void request_resource(const std::wstring& uri) {
    if (host.resource == nullptr || !filtered(uri)) {
        record("response", utf8(uri) + " unfiltered");
        return;
    }
    Request request(&request_table);
    request.uri = uri;
    ResourceArgs args(&resource_table);
    args.request = &request;
    // The handler runs synchronously with the view as sender; its put_Response lands in args
    // before Invoke returns.
    host.resource->lpVtbl->Invoke(host.resource, &view.com, &args.com);
    if (args.response == nullptr) {
        record("response", utf8(uri) + " none");
        return;
    }
    const Response& response = *args.response;
    record("response",
           utf8(uri) + " " + std::to_string(response.status) + " " + utf8(response.reason));
    record("headers", utf8(uri) + " " + one_line(response.headers));
    record("body", utf8(uri) + " " + std::to_string(response.body.size()) + " " +
                       one_line(wide(response.body.substr(0, 40))));
}

void run_script();

// A document loads in the top frame, as the runtime does it: the navigation is asked for, the
// document requested, then the content loads and the navigation completes.
bool load_document(const std::wstring& uri, BOOL user) {
    // The order matters. A cancel in NavigationStarting stops the load before the resource
    // request, the source change and the document record, so the previous document and its bridge
    // state stay.
    NavigationArgs args(&navigation_table);
    args.uri = uri;
    args.user = user;
    if (host.navigation != nullptr) {
        host.navigation->lpVtbl->Invoke(host.navigation, &view.com, &args.com);
    }
    record("navigation", utf8(uri) + (args.cancel ? " cancelled" : " allowed"));
    if (args.cancel) {
        return false;
    }
    request_resource(uri);
    host.source = uri;
    // Whether the document gets the bridge is fixed at creation: only when the script's completion
    // was already called. A later completion does not reach this document.
    host.bridge_in_document = host.bridge_script_ready;
    record("document", utf8(uri) + (host.bridge_in_document ? " bridge=1" : " bridge=0"));
    Object<ICoreWebView2ContentLoadingEventArgs, ICoreWebView2ContentLoadingEventArgsVtbl> loading(
        &content_loading_table);
    if (host.content_loading != nullptr) {
        host.content_loading->lpVtbl->Invoke(host.content_loading, &view.com, &loading.com);
    }
    Object<ICoreWebView2NavigationCompletedEventArgs, ICoreWebView2NavigationCompletedEventArgsVtbl>
        completed(&completed_table);
    if (host.completed != nullptr) {
        host.completed->lpVtbl->Invoke(host.completed, &view.com, &completed.com);
    }
    // The page's script starts after the first completed document. Its steps are queued behind
    // whatever the program asked meanwhile with next.
    if (!host.script_started) {
        host.script_started = true;
        run_script();
    }
    return true;
}

// The Settings6 object is handed out as ICoreWebView2Settings, since its vtable starts with that
// interface's slots.
HRESULT STDMETHODCALLTYPE view_settings(ICoreWebView2* /*self*/, ICoreWebView2Settings** out) {
    *out = reinterpret_cast<ICoreWebView2Settings*>(&settings.com);
    return S_OK;
}
HRESULT STDMETHODCALLTYPE view_source(ICoreWebView2* /*self*/, LPWSTR* uri) {
    *uri = task_text(host.source);
    return S_OK;
}
// The call is recorded at once, but the document loads later from the queue, ahead of page steps,
// so NavigationStarting fires after Navigate has returned. Such navigations are never
// user-initiated.
HRESULT STDMETHODCALLTYPE view_navigate(ICoreWebView2* /*self*/, LPCWSTR uri) {
    record("navigate", std::wstring(uri));
    next([target = std::wstring(uri)] {
        load_document(target, FALSE);
        return true;
    });
    return S_OK;
}
// The lambda reads host.source when it runs, not when Reload is called, so a navigation queued in
// between changes what is reloaded.
HRESULT STDMETHODCALLTYPE view_reload(ICoreWebView2* /*self*/) {
    record("reload", host.source);
    next([] {
        load_document(host.source, FALSE);
        return true;
    });
    return S_OK;
}
// Holds the completion handler of the latest AddScriptToExecuteOnDocumentCreated call until
// complete_script invokes and releases it.
ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler* script_done = nullptr;

// The runtime answers AddScriptToExecuteOnDocumentCreated a while after the call, off the queue
// of the page's steps: a navigation asked meanwhile makes a document without the script.
void CALLBACK complete_script(HWND /*window*/, UINT /*message*/, UINT_PTR timer, DWORD /*time*/) {
    // One-shot: the timer is killed at once. The script becomes ready for documents created from
    // now on, and "script-1" is the id handed to the program.
    KillTimer(nullptr, timer);
    host.bridge_script_ready = true;
    record("script-ready", "1");
    if (script_done != nullptr) {
        script_done->lpVtbl->Invoke(script_done, S_OK, L"script-1");
        script_done->lpVtbl->Release(script_done);
        script_done = nullptr;
    }
}

// The 300 ms timer is separate from the step queue, so steps and navigations can run before the
// completion arrives. The token is the text between "const token = '" and the next quote; "const
// token = 'abc';" gives "abc", and with no closing quote the rest of the script is taken. " token"
// is recorded only when that text is exactly 32 characters.
HRESULT STDMETHODCALLTYPE
view_add_script(ICoreWebView2* /*self*/, LPCWSTR script,
                ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler* done) {
    if (done != nullptr) {
        done->lpVtbl->AddRef(done);
        script_done = done;
    }
    SetTimer(nullptr, 0, 300, complete_script);
    const std::string text = utf8(script);
    const std::string marker = "const token = '";
    const auto at = text.find(marker);
    if (at != std::string::npos) {
        host.token = text.substr(at + marker.size(),
                                 text.find('\'', at + marker.size()) - at - marker.size());
    }
    record("script",
           std::to_string(text.size()) + " bytes" +
               (text.find("window !== window.top") != std::string::npos ? " top-only" : "") +
               (text.find("window.chrome.webview") != std::string::npos ? " chrome.webview" : "") +
               (host.token.size() == 32 ? " token" : ""));
    return S_OK;
}
// Each answer raises the count that "wait" steps check and is recorded with its JSON.
HRESULT STDMETHODCALLTYPE view_post_json(ICoreWebView2* /*self*/, LPCWSTR json) {
    ++host.answers;
    record("answer", std::wstring(json));
    return S_OK;
}
// The context is recorded as its number only; matching ignores it.
HRESULT STDMETHODCALLTYPE view_add_filter(ICoreWebView2* /*self*/, LPCWSTR uri,
                                          COREWEBVIEW2_WEB_RESOURCE_CONTEXT context) {
    host.filters.emplace_back(uri);
    record("filter", utf8(uri) + " context=" + std::to_string(static_cast<int>(context)));
    return S_OK;
}

// Each generated add_<Event> stores the handler in its host member and records "handler <Event>".
#define VELKOR_KEPT_HANDLER(event, member, type)                                       \
    HRESULT STDMETHODCALLTYPE view_add_##event(ICoreWebView2* /*self*/, type* handler, \
                                               EventRegistrationToken* token) {        \
        host.member = keep_handler(handler, token);                                    \
        record("handler", #event);                                                     \
        return S_OK;                                                                   \
    }
VELKOR_KEPT_HANDLER(WebMessageReceived, message, ICoreWebView2WebMessageReceivedEventHandler)
VELKOR_KEPT_HANDLER(NavigationStarting, navigation, ICoreWebView2NavigationStartingEventHandler)
VELKOR_KEPT_HANDLER(FrameNavigationStarting, frame_navigation,
                    ICoreWebView2NavigationStartingEventHandler)
VELKOR_KEPT_HANDLER(ContentLoading, content_loading, ICoreWebView2ContentLoadingEventHandler)
VELKOR_KEPT_HANDLER(NavigationCompleted, completed, ICoreWebView2NavigationCompletedEventHandler)
VELKOR_KEPT_HANDLER(NewWindowRequested, new_window, ICoreWebView2NewWindowRequestedEventHandler)
VELKOR_KEPT_HANDLER(WebResourceRequested, resource, ICoreWebView2WebResourceRequestedEventHandler)
VELKOR_KEPT_HANDLER(ProcessFailed, process_failed, ICoreWebView2ProcessFailedEventHandler)
#undef VELKOR_KEPT_HANDLER

const ICoreWebView2Vtbl view_table = [] {
    auto table = stub_table<ICoreWebView2Vtbl>();
    table.get_Settings = view_settings;
    table.get_Source = view_source;
    table.Navigate = view_navigate;
    table.Reload = view_reload;
    table.AddScriptToExecuteOnDocumentCreated = view_add_script;
    table.PostWebMessageAsJson = view_post_json;
    table.AddWebResourceRequestedFilter = view_add_filter;
    table.add_WebMessageReceived = view_add_WebMessageReceived;
    table.add_NavigationStarting = view_add_NavigationStarting;
    table.add_FrameNavigationStarting = view_add_FrameNavigationStarting;
    table.add_ContentLoading = view_add_ContentLoading;
    table.add_NavigationCompleted = view_add_NavigationCompleted;
    table.add_NewWindowRequested = view_add_NewWindowRequested;
    table.add_WebResourceRequested = view_add_WebResourceRequested;
    table.add_ProcessFailed = view_add_ProcessFailed;
    return table;
}();
View view(&view_table);

// --- Controller and environment ------------------------------------------------------------

HRESULT STDMETHODCALLTYPE controller_view(ICoreWebView2Controller2* /*self*/, ICoreWebView2** out) {
    *out = &view.com;
    return S_OK;
}
// Controller and Controller2 share a vtable prefix, so the one object answers both. Any later
// controller version is refused, and *out is nulled.
HRESULT STDMETHODCALLTYPE controller_query(ICoreWebView2Controller2* self, REFIID riid,
                                           void** out) {
    const bool known = IsEqualIID(riid, IID_IUnknown) ||
                       IsEqualIID(riid, IID_ICoreWebView2Controller) ||
                       IsEqualIID(riid, IID_ICoreWebView2Controller2);
    *out = known ? self : nullptr;
    return known ? S_OK : E_NOINTERFACE;
}
// Recorded as "left top right bottom".
HRESULT STDMETHODCALLTYPE controller_bounds(ICoreWebView2Controller2* /*self*/, RECT bounds) {
    record("bounds", std::to_string(bounds.left) + " " + std::to_string(bounds.top) + " " +
                         std::to_string(bounds.right) + " " + std::to_string(bounds.bottom));
    return S_OK;
}
HRESULT STDMETHODCALLTYPE controller_visible(ICoreWebView2Controller2* /*self*/, BOOL visible) {
    record("visible", visible ? "1" : "0");
    return S_OK;
}
HRESULT STDMETHODCALLTYPE controller_close(ICoreWebView2Controller2* /*self*/) {
    record("controller", "closed");
    return S_OK;
}
HRESULT STDMETHODCALLTYPE controller_move_focus(ICoreWebView2Controller2* /*self*/,
                                                COREWEBVIEW2_MOVE_FOCUS_REASON reason) {
    record("move-focus", std::to_string(static_cast<int>(reason)));
    return S_OK;
}
HRESULT STDMETHODCALLTYPE controller_background(ICoreWebView2Controller2* /*self*/,
                                                COREWEBVIEW2_COLOR colour) {
    char text[16];
    // Recorded as alpha, red, green, blue in hex: transparent white (A=0, R=G=B=255) gives
    // "00FFFFFF". The 16-byte buffer fits the 8 digits and the null.
    std::snprintf(text, sizeof text, "%02X%02X%02X%02X", colour.A, colour.R, colour.G, colour.B);
    record("background", text);
    return S_OK;
}
HRESULT STDMETHODCALLTYPE controller_add_move_focus(
    ICoreWebView2Controller2* /*self*/, ICoreWebView2MoveFocusRequestedEventHandler* handler,
    EventRegistrationToken* token) {
    host.move_focus = keep_handler(handler, token);
    record("handler", "MoveFocusRequested");
    return S_OK;
}
const ICoreWebView2Controller2Vtbl controller_table = [] {
    auto table = stub_table<ICoreWebView2Controller2Vtbl>();
    table.QueryInterface = controller_query;
    table.get_CoreWebView2 = controller_view;
    table.put_Bounds = controller_bounds;
    table.put_IsVisible = controller_visible;
    table.Close = controller_close;
    table.MoveFocus = controller_move_focus;
    table.add_MoveFocusRequested = controller_add_move_focus;
    table.put_DefaultBackgroundColor = controller_background;
    return table;
}();
Object<ICoreWebView2Controller2, ICoreWebView2Controller2Vtbl> controller(&controller_table);

// The Controller2 object is handed out as ICoreWebView2Controller through the shared vtable
// prefix.
ICoreWebView2Controller* controller_interface() {
    return reinterpret_cast<ICoreWebView2Controller*>(&controller.com);
}

// done must not be null: it is used without a check. It is AddRef'd before queuing and released
// after the queued Invoke, so it outlives this call. GetClassNameW returns 0 for a null or bad
// parent, which is recorded as "none".
HRESULT STDMETHODCALLTYPE
environment_controller(ICoreWebView2Environment* /*self*/, HWND parent,
                       ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* done) {
    // The window's class, which the installer looks for to close a running copy.
    std::wstring window_class(256, L'\0');
    window_class.resize(static_cast<std::size_t>(
        GetClassNameW(parent, window_class.data(), static_cast<int>(window_class.size()))));
    record("controller-parent", window_class.empty() ? std::wstring(L"none") : window_class);
    done->lpVtbl->AddRef(done);
    next([done] {
        done->lpVtbl->Invoke(done, S_OK, controller_interface());
        done->lpVtbl->Release(done);
        return true;
    });
    return S_OK;
}
HRESULT STDMETHODCALLTYPE environment_response(ICoreWebView2Environment* /*self*/, IStream* content,
                                               int status, LPCWSTR reason, LPCWSTR headers,
                                               ICoreWebView2WebResourceResponse** out) {
    // Each response is a new heap object that is never freed; put_Response later casts it back.
    auto* response = new Response(&response_table);
    response->status = status;
    response->reason = reason != nullptr ? reason : L"";
    response->headers = headers != nullptr ? headers : L"";
    if (content != nullptr) {
        char buffer[4096];
        ULONG read = 0;
        // Reads from the stream's current position in 4096-byte chunks until a read fails or
        // returns 0 bytes. The bytes are kept as they are, so the body size is the stream's byte
        // count.
        while (SUCCEEDED(content->lpVtbl->Read(content, buffer, sizeof buffer, &read)) &&
               read > 0) {
            response->body.append(buffer, read);
        }
    }
    *out = &response->com;
    return S_OK;
}
const ICoreWebView2EnvironmentVtbl environment_table = [] {
    auto table = stub_table<ICoreWebView2EnvironmentVtbl>();
    table.CreateCoreWebView2Controller = environment_controller;
    table.CreateWebResourceResponse = environment_response;
    return table;
}();
// The single environment object, handed to every successful environment request.
Object<ICoreWebView2Environment, ICoreWebView2EnvironmentVtbl> environment(&environment_table);

// --- The page, played from the script ------------------------------------------------------

std::wstring with_token(std::string text) {
    for (auto at = text.find("$TOKEN"); at != std::string::npos; at = text.find("$TOKEN")) {
        text.replace(at, 6, host.token);
    }
    return wide(text);
}

// When the current document was created without the bridge, the message is dropped and recorded,
// whether or not a handler is registered. Delivered messages are not recorded here, only the
// program's answers.
void post_message(const std::wstring& source, const std::wstring& text, bool is_string) {
    MessageArgs args(&message_table);
    args.source = source;
    args.text = text;
    args.is_string = is_string;
    if (!host.bridge_in_document) {
        record("message", "dropped: the document has no bridge");
        return;
    }
    if (host.message != nullptr) {
        host.message->lpVtbl->Invoke(host.message, &view.com, &args.com);
    }
}

// One line of the script:
//   request <uri>                 the page asks for a file
//   post <source> <text>          a string message from the top document at <source>
//                                 ($TOKEN is the run's token, read from the injected script)
//   post-object <source>          a message that is not a string
//   post-large <source> <bytes>   a call to fetch_stats padded to <bytes> bytes
//   wait <answers> <ms>           until that many answers came back in all (or the time is up)
//   navigate <uri> <user 0|1>     the top document navigates
//   frame-navigate <uri>          a frame navigates
//   new-window <uri> <user 0|1>   the page opens a window
//   crash <render|browser|unresponsive>  a process of the runtime fails, or a renderer is
//                                 reported unresponsive
//   tab-out <next|previous>       the user tabs past the page's last (first) control
//   sleep <ms>
bool run_step(const std::string& line, DWORD& waiting_since) {
    std::istringstream words(line);
    std::string verb;
    std::string first;
    words >> verb >> first;
    std::string rest;
    std::getline(words >> std::ws, rest);
    if (verb == "request") {
        request_resource(wide(first));
    } else if (verb == "post") {
        post_message(wide(first), with_token(rest), true);
    } else if (verb == "post-object") {
        post_message(wide(first), L"{}", false);
    } else if (verb == "post-large") {
        std::string text =
            R"({"token":"$TOKEN","id":900,"command":"fetch_stats","args":{"username":")";
        const std::size_t size = std::stoul(rest);
        // The padding is the requested size minus the prefix length minus 4, measured before
        // $TOKEN is replaced, with a single x when the size is too small. The closing quote and
        // braces follow.
        text += std::string(size > text.size() + 4 ? size - text.size() - 4 : 1, 'x') + R"("}})";
        post_message(wide(first), with_token(text), true);
    } else if (verb == "wait") {
        // waiting_since is the step's own value, kept by its lambda; 0 means the step has not been
        // tried yet, so the clock starts on the first try.
        const DWORD now = GetTickCount();
        if (waiting_since == 0) {
            waiting_since = now;
        }
        // Stays queued while fewer answers have come back than asked and the limit in ms has not
        // passed. Either way, the count reached is then recorded.
        if (host.answers < std::stoi(first) && now - waiting_since < std::stoul(rest)) {
            return false;
        }
        record("waited", std::to_string(host.answers) + " answers");
    } else if (verb == "navigate") {
        // Unlike Navigate from the program, this load runs at once inside the step, with the user
        // flag from the script.
        load_document(wide(first), rest == "1" ? TRUE : FALSE);
    } else if (verb == "frame-navigate") {
        // A frame navigation asks only the frame handler. It changes neither source nor the bridge
        // state, and it is never user-initiated.
        NavigationArgs args(&navigation_table);
        args.uri = wide(first);
        if (host.frame_navigation != nullptr) {
            host.frame_navigation->lpVtbl->Invoke(host.frame_navigation, &view.com, &args.com);
        }
        record("frame-navigation", first + (args.cancel ? " cancelled" : " allowed"));
    } else if (verb == "new-window") {
        NewWindowArgs args(&new_window_table);
        args.uri = wide(first);
        args.user = rest == "1" ? TRUE : FALSE;
        if (host.new_window != nullptr) {
            host.new_window->lpVtbl->Invoke(host.new_window, &view.com, &args.com);
        }
        record("new-window", first + " handled=" + (args.handled ? "1" : "0") +
                                 " view=" + (args.view_given ? "1" : "0"));
    } else if (verb == "crash") {
        FailedArgs args(&failed_table);
        args.kind = first == "browser" ? COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED
                    : first == "unresponsive"
                        ? COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_UNRESPONSIVE
                        : COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED;
        record("crash", first);
        // Only a browser exit drops the bridge: documents after it lack the bridge until the
        // program adds the script again and its completion arrives. Renderer failures keep both
        // flags.
        if (first == "browser") {
            // Its scripts and documents went with it.
            host.bridge_script_ready = false;
            host.bridge_in_document = false;
        }
        if (host.process_failed != nullptr) {
            host.process_failed->lpVtbl->Invoke(host.process_failed, &view.com, &args.com);
        }
    } else if (verb == "tab-out") {
        MoveFocusArgs args(&move_focus_table);
        args.reason = first == "previous" ? COREWEBVIEW2_MOVE_FOCUS_REASON_PREVIOUS
                                          : COREWEBVIEW2_MOVE_FOCUS_REASON_NEXT;
        if (host.move_focus != nullptr) {
            // The sender is the controller, as this event is registered on the controller, not the
            // view.
            host.move_focus->lpVtbl->Invoke(host.move_focus, controller_interface(), &args.com);
        }
        record("move-focus-requested", first + (args.handled ? " handled" : " unhandled"));
    } else if (verb == "sleep") {
        const DWORD now = GetTickCount();
        if (waiting_since == 0) {
            waiting_since = now;
        }
        // Returns true once the given ms have passed since the first try; until then it is retried
        // on each 20 ms tick.
        return now - waiting_since >= std::stoul(first);
    }
    // Unknown verbs, and known ones that finished, count as done.
    return true;
}

void run_script() {
    // The whole file is queued at once; blank lines and lines starting with '#' are skipped. With
    // the variable unset the path is empty, the stream fails, and only the final "script done"
    // step is queued.
    std::ifstream script(std::filesystem::path(variable(L"VELKOR_STAND_IN_SCRIPT")));
    std::string line;
    while (std::getline(script, line)) {
        if (line.empty() || line.starts_with('#')) {
            continue;
        }
        // Each line gets its own waiting_since, starting at 0, which the mutable lambda keeps
        // between tries.
        later([line, since = DWORD{0}]() mutable { return run_step(line, since); });
    }
    later([] {
        record("script", "done");
        return true;
    });
}

// Records the target version, then each custom scheme as "name secure=1|0 authority=1|0
// origins=a,b". A null options object records "options none", and options without
// ICoreWebView2EnvironmentOptions4 record "schemes none".
void record_options(ICoreWebView2EnvironmentOptions* options) {
    if (options == nullptr) {
        record("options", "none");
        return;
    }
    LPWSTR target = nullptr;
    if (SUCCEEDED(options->lpVtbl->get_TargetCompatibleBrowserVersion(options, &target))) {
        record("target-version", take(target));
    }
    ICoreWebView2EnvironmentOptions4* schemes = nullptr;
    if (FAILED(options->lpVtbl->QueryInterface(options, IID_ICoreWebView2EnvironmentOptions4,
                                               reinterpret_cast<void**>(&schemes)))) {
        record("schemes", "none");
        return;
    }
    UINT32 count = 0;
    ICoreWebView2CustomSchemeRegistration** list = nullptr;
    // The caller owns what GetCustomSchemeRegistrations hands out: each registration is released
    // and the array freed with CoTaskMemFree, as each origin string is by take.
    if (SUCCEEDED(schemes->lpVtbl->GetCustomSchemeRegistrations(schemes, &count, &list))) {
        for (UINT32 i = 0; i < count; ++i) {
            ICoreWebView2CustomSchemeRegistration* scheme = list[i];
            LPWSTR name = nullptr;
            BOOL secure = FALSE;
            BOOL authority = FALSE;
            scheme->lpVtbl->get_SchemeName(scheme, &name);
            scheme->lpVtbl->get_TreatAsSecure(scheme, &secure);
            scheme->lpVtbl->get_HasAuthorityComponent(scheme, &authority);
            std::wstring line = take(name) + L" secure=" + (secure ? L"1" : L"0") + L" authority=" +
                                (authority ? L"1" : L"0") + L" origins=";
            UINT32 origin_count = 0;
            LPWSTR* origins = nullptr;
            if (SUCCEEDED(scheme->lpVtbl->GetAllowedOrigins(scheme, &origin_count, &origins))) {
                for (UINT32 j = 0; j < origin_count; ++j) {
                    line += (j > 0 ? L"," : L"") + take(origins[j]);
                }
                CoTaskMemFree(origins);
            }
            record("scheme", line);
            scheme->lpVtbl->Release(scheme);
        }
        CoTaskMemFree(list);
    }
    schemes->lpVtbl->Release(schemes);
}

}  // namespace

// The mode is recorded on every query. "missing" fails with the not-found HRESULT; "old-version"
// reports a 109 version and every other mode a 131 one. The folder argument is ignored.
extern "C" __declspec(dllexport) HRESULT STDAPICALLTYPE
    GetAvailableCoreWebView2BrowserVersionString(PCWSTR /*folder*/, LPWSTR* version) {
    const std::wstring runtime = variable(L"VELKOR_STAND_IN_RUNTIME");
    record("version-asked", runtime);
    *version = nullptr;
    if (runtime == L"missing") {
        return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
    }
    *version = task_text(runtime == L"old-version" ? L"109.0.1518.78" : L"131.0.2903.40");
    return S_OK;
}

// As the loader compares: part by part, as numbers.
extern "C" __declspec(dllexport) HRESULT STDAPICALLTYPE
    CompareBrowserVersions(PCWSTR first, PCWSTR second, int* result) {
    if (first == nullptr || second == nullptr || result == nullptr) {
        return E_INVALIDARG;
    }
    record("compare", utf8(first) + " " + utf8(second));
    std::wistringstream a(first);
    std::wistringstream b(second);
    *result = 0;
    for (int part = 0; part < 4 && *result == 0; ++part) {
        unsigned long x = 0;
        unsigned long y = 0;
        wchar_t dot = 0;
        a >> x;
        b >> y;
        a >> dot;
        b >> dot;
        *result = x < y ? -1 : (x > y ? 1 : 0);
    }
    return S_OK;
}

// The folder and options are recorded before the null check, so even a call answered E_INVALIDARG
// leaves them in the results. A failure chosen by the mode is never returned here: the call
// returns S_OK and the failure reaches the program through the completion handler.
extern "C" __declspec(dllexport) HRESULT STDAPICALLTYPE CreateCoreWebView2EnvironmentWithOptions(
    PCWSTR /*folder*/, PCWSTR user_data_folder, ICoreWebView2EnvironmentOptions* options,
    ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* done) {
    record("user-data-folder",
           std::wstring(user_data_folder != nullptr ? user_data_folder : L"(none)"));
    record_options(options);
    if (done == nullptr) {
        return E_INVALIDARG;
    }
    record("background-variable", variable(L"WEBVIEW2_DEFAULT_BACKGROUND_COLOR"));
    const std::wstring runtime = variable(L"VELKOR_STAND_IN_RUNTIME");
    // Recomputed on every request, so the settings of a later environment follow the mode read at
    // that time.
    old_runtime = runtime == L"old";
    ++host.environments;
    HRESULT answer = S_OK;
    if (runtime == L"refuse") {
        answer = HRESULT_FROM_WIN32(ERROR_INVALID_STATE);
    } else if (runtime == L"busy-once" && host.environments == 1) {
        answer = HRESULT_FROM_WIN32(ERROR_BUSY);
    } else if (runtime.starts_with(L"fail-")) {
        // The text after "fail-" is read as hex: "fail-80004005" gives E_FAIL, recorded as
        // "environment refused 0x80004005". Text that is not hex reads as 0, which is S_OK, so the
        // environment is made.
        answer = static_cast<HRESULT>(std::wcstoul(runtime.c_str() + 5, nullptr, 16));
    }
    done->lpVtbl->AddRef(done);
    // Answered from the caller's message loop, as the runtime answers, ahead of the page's steps.
    next([done, answer] {
        char code[16];
        std::snprintf(code, sizeof code, "0x%08lx", static_cast<unsigned long>(answer));
        record("environment",
               SUCCEEDED(answer) ? std::string("created") : std::string("refused ") + code);
        // On failure the handler gets a null environment along with the HRESULT; on success it
        // gets the single environment object.
        done->lpVtbl->Invoke(done, answer, SUCCEEDED(answer) ? &environment.com : nullptr);
        done->lpVtbl->Release(done);
        return true;
    });
    return S_OK;
}
