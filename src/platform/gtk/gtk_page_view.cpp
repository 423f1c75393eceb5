#include "platform/gtk/gtk_page_view.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string_view>
#include <utility>

#include "platform/gtk/startup_report.h"
#include "shell/bridge_script.h"

namespace velkor::gtk {

namespace {

// What an answer to a message that did not come from the bridge script says.
constexpr const char* refused_message = "the call did not come from the application's page";

// The bridge's transport in the private world: the handler's reply carries the answer.
constexpr std::string_view bridge_transport = R"JS((receive) => {
    const channel = window.webkit.messageHandlers.velkor;
    const post = channel.postMessage.bind(channel);
    return (text) => {
      post(text).then(receive, () => {});
    };
  })JS";

// Run only when the program was asked for it, which builds with test hooks allow: tells when
// the root view was first painted, and when the dashboard's K/D curve was, for the start-up
// benchmark. Two animation frames after the content is there, it is on screen. The curve is
// watched without polling, so a page that never shows one costs nothing while idle. With the
// first paint go the page's own steps ("at <step> <ms ago>"): when its document and script
// arrived, and its first drawing's script work, so the benchmark can tell where time went.
constexpr const char* first_paint_handler = "velkorFirstPaint";
constexpr const char* first_paint_script = R"JS((() => {
  const channel = window.webkit.messageHandlers.velkorFirstPaint;
  let fontsReady = 0;
  document.fonts.ready.then(() => { fontsReady = performance.now(); });
  const tellSteps = (frame) => {
    const now = performance.now();
    const at = (step, time) => {
      if (time > 0) channel.postMessage(`at ${step} ${now - time}`);
    };
    const [navigation] = performance.getEntriesByType('navigation');
    if (navigation) {
      at('page-request', navigation.requestStart);
      at('page-response', navigation.responseEnd);
      at('page-dom-interactive', navigation.domInteractive);
    }
    for (const entry of performance.getEntriesByType('resource')) {
      if (entry.name.endsWith('.js')) at('page-script-loaded', entry.responseEnd);
    }
    at('page-frame', frame);
    at('page-fonts-ready', fontsReady);
    for (const entry of performance.getEntriesByType('measure')) {
      if (entry.name === 'velkor:first-render') {
        at('page-render-start', entry.startTime);
        at('page-render-end', entry.startTime + entry.duration);
      }
    }
  };
  const tellChartSteps = (inDom) => {
    const now = performance.now();
    channel.postMessage(`at page-curve-in-dom ${now - inDom}`);
  };
  const afterPaint = (what) => {
    const changed = performance.now();
    requestAnimationFrame((frame) => requestAnimationFrame(() => {
      channel.postMessage(what);
      if (what === 'painted') tellSteps(frame);
      else tellChartSteps(changed);
    }));
  };
  const rendered = () => {
    const root = document.getElementById('root');
    return root !== null && root.childNodes.length > 0;
  };
  const wait = () => {
    if (rendered()) afterPaint('painted');
    else requestAnimationFrame(wait);
  };
  requestAnimationFrame(wait);
  const curveShown = () => {
    const curve = document.querySelector('.kd-curve');
    return curve !== null && (curve.getAttribute('d') ?? '') !== '';
  };
  const watcher = new MutationObserver(() => {
    if (!curveShown()) return;
    watcher.disconnect();
    afterPaint('curve');
  });
  watcher.observe(document, { childList: true, subtree: true, attributes: true,
                              attributeFilter: ['d'] });
})();
)JS";

// A navigation the page's own frame may make: to the application's own pages, or to an empty
// document.
bool stays_in_application(const char* uri, const shell::LocalOrigins& local) {
    if (uri == nullptr) {
        return false;
    }
    const std::string_view address(uri);
    return address == "about:blank" || address == "about:srcdoc" ||
           shell::classify_origin(address, local) == permissions::Origin::local;
}

// Adds a script run at document start in the top frame of the allowed pages only; in the page's
// own world when `world` is null, else in that private world.
void add_user_script(WebKitUserContentManager* manager, const std::string& source,
                     const char* const* allow_list, const char* world = nullptr) {
    WebKitUserScript* script =
        world == nullptr
            ? webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                     WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow_list,
                                     nullptr)
            : webkit_user_script_new_for_world(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, world,
                                               allow_list, nullptr);
    webkit_user_content_manager_add_script(manager, script);
    webkit_user_script_unref(script);
}

}  // namespace

GtkPageView::GtkPageView(WebKitWebContext* context, const PageViewOptions& options,
                         shell::Bridge& bridge, shell::EventLoop& loop,
                         const shell::OpenerComponent* opener)
    : opener_(opener),
      local_origins_(options.local_origins),
      channel_(bridge, loop, options.window_label, options.webview_label,
               shell::new_bridge_token()),
      content_manager_(adopt(webkit_user_content_manager_new())) {
    install_user_content(options);

    auto settings = adopt(webkit_settings_new());
    webkit_settings_set_enable_developer_extras(settings.get(),
                                                options.developer_tools ? TRUE : FALSE);
    webkit_settings_set_enable_write_console_messages_to_stdout(settings.get(), FALSE);
    webkit_settings_set_enable_back_forward_navigation_gestures(settings.get(), FALSE);
    webkit_settings_set_javascript_can_open_windows_automatically(settings.get(), FALSE);

    auto* view = g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager",
                              content_manager_.get(), "settings", settings.get(),
                              "is-controlled-by-automation",
                              options.controlled_by_automation ? TRUE : FALSE, nullptr);
    // The view is owned here, not only by the window it will sit in.
    view_.reset(WEBKIT_WEB_VIEW(g_object_ref_sink(view)));

    g_signal_connect(view_.get(), "decide-policy", G_CALLBACK(on_decide_policy), this);
    g_signal_connect(view_.get(), "load-changed", G_CALLBACK(on_load_changed), this);
    g_signal_connect(view_.get(), "create", G_CALLBACK(on_create), this);
}

GtkPageView::~GtkPageView() {
    g_signal_handlers_disconnect_by_data(content_manager_.get(), this);
    g_signal_handlers_disconnect_by_data(view_.get(), this);
}

void GtkPageView::install_user_content(const PageViewOptions& options) {
    WebKitUserContentManager* manager = content_manager_.get();
    g_signal_connect(manager, "script-message-with-reply-received::velkor",
                     G_CALLBACK(on_script_message), this);
    const std::string world(shell::bridge_world_name);
    const std::string handler(shell::bridge_handler_name);
    // Only the bridge's private world can reach the handler: not the page's scripts, and not
    // any frame, into which the bridge is never injected.
    webkit_user_content_manager_register_script_message_handler_with_reply(manager, handler.c_str(),
                                                                           world.c_str());

    // The bridge goes into the application's own pages only.
    const std::string app_pattern = options.local_origins.app + "/*";
    std::string development_pattern;
    std::vector<const char*> allow_list{app_pattern.c_str()};
    if (options.local_origins.development) {
        // Content patterns match on the host alone, without the port.
        development_pattern = "http://localhost/*";
        allow_list.push_back(development_pattern.c_str());
    }
    allow_list.push_back(nullptr);
    const shell::BridgeScripts scripts = shell::bridge_scripts(channel_.token(), bridge_transport);
    add_user_script(manager, scripts.page_world, allow_list.data());
    add_user_script(manager, scripts.host_world, allow_list.data(), world.c_str());

    if (options.report_first_paint) {
        g_signal_connect(manager, "script-message-received::velkorFirstPaint",
                         G_CALLBACK(on_first_paint), this);
        webkit_user_content_manager_register_script_message_handler(manager, first_paint_handler);
        add_user_script(manager, first_paint_script, allow_list.data());
    }
}

void GtkPageView::load(const std::string& url) {
    webkit_web_view_load_uri(view_.get(), url.c_str());
}

void GtkPageView::handle_message(JSCValue* value, WebKitScriptMessageReply* reply) {
    // Each reply object is released once, on the main thread, whatever becomes of the call:
    // releasing an unanswered one lets WebKit settle the script's promise.
    std::shared_ptr<WebKitScriptMessageReply> held(webkit_script_message_reply_ref(reply),
                                                   webkit_script_message_reply_unref);
    std::string text;
    if (jsc_value_is_string(value) != FALSE) {
        GCharPtr converted(jsc_value_to_string(value));
        text = converted ? converted.get() : "";
    }
    const char* uri = webkit_web_view_get_uri(view_.get());
    const auto origin = shell::classify_origin(uri == nullptr ? "" : uri, local_origins_);
    std::shared_ptr<JSCContext> context(
        static_cast<JSCContext*>(g_object_ref(jsc_value_get_context(value))), g_object_unref);
    const bool accepted =
        channel_.receive(text, origin, [held, context](const std::string& answer) {
            auto js_text = adopt(jsc_value_new_string(context.get(), answer.c_str()));
            webkit_script_message_reply_return_value(held.get(), js_text.get());
        });
    if (!accepted) {
        webkit_script_message_reply_return_error_message(held.get(), refused_message);
    }
}

bool GtkPageView::decide_navigation(WebKitPolicyDecision* decision, WebKitPolicyDecisionType type) {
    auto* navigation = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(navigation);
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));

    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
        stays_in_application(uri, local_origins_)) {
        webkit_policy_decision_use(decision);
        return true;
    }
    // The page never leaves the application and never opens windows. A link the user follows
    // to the outside goes to the system's browser instead; other attempts are just refused.
    if (uri != nullptr && opener_ != nullptr &&
        webkit_navigation_action_is_user_gesture(action) != FALSE) {
        // Refused here whether or not the system could open it.
        static_cast<void>(opener_->handle_link_click(uri));
    }
    webkit_policy_decision_ignore(decision);
    return true;
}

gboolean GtkPageView::on_script_message(WebKitUserContentManager* /*manager*/, JSCValue* value,
                                        WebKitScriptMessageReply* reply, gpointer self) {
    static_cast<GtkPageView*>(self)->handle_message(value, reply);
    return TRUE;
}

void GtkPageView::on_first_paint(WebKitUserContentManager* /*manager*/,
                                 WebKitJavascriptResult* result, gpointer /*self*/) {
    static bool painted_reported = false;
    static bool curve_reported = false;
    // This signal still hands over a result wrapper in this API version, not the value itself.
    JSCValue* value = webkit_javascript_result_get_js_value(result);
    GCharPtr what(jsc_value_is_string(value) != FALSE ? jsc_value_to_string(value) : nullptr);
    const std::string_view text = what ? std::string_view(what.get()) : std::string_view();
    if (text.starts_with("at ")) {
        report_page_step(text.substr(3));
        return;
    }
    const bool curve = text == "curve";
    bool& reported = curve ? curve_reported : painted_reported;
    if (reported) {
        return;
    }
    reported = true;
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    static_cast<void>(
        std::printf("%s %lld\n", curve ? "velkor-curve-paint" : "velkor-first-paint",
                    static_cast<long long>(now.tv_sec) * 1'000'000'000LL + now.tv_nsec));
    static_cast<void>(std::fflush(stdout));
}

void GtkPageView::report_page_step(std::string_view step_and_ago) {
    // "<step> <milliseconds ago>", from the page's own script: trusted only as far as a
    // benchmark's figure goes.
    const auto space = step_and_ago.find(' ');
    if (space == std::string_view::npos) {
        return;
    }
    const std::string step(step_and_ago.substr(0, space));
    // A name as the benchmark knows them: nothing that could start a line of its own.
    const bool plain_name = !step.empty() && std::all_of(step.begin(), step.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || c == '-';
    });
    if (!plain_name) {
        return;
    }
    const std::string ago(step_and_ago.substr(space + 1));
    char* end = nullptr;
    const double ago_ms = std::strtod(ago.c_str(), &end);
    if (end == ago.c_str() || !(ago_ms >= 0) || ago_ms > 3'600'000) {
        return;
    }
    report_startup_step(step.c_str(), static_cast<std::int64_t>(ago_ms * 1e6));
}

gboolean GtkPageView::on_decide_policy(WebKitWebView* /*view*/, WebKitPolicyDecision* decision,
                                       WebKitPolicyDecisionType type, gpointer self) {
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
        type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
        return FALSE;  // responses: WebKit's own handling
    }
    return static_cast<GtkPageView*>(self)->decide_navigation(decision, type) ? TRUE : FALSE;
}

void GtkPageView::on_load_changed(WebKitWebView* /*view*/, WebKitLoadEvent event, gpointer self) {
    shell::PageChannel& channel = static_cast<GtkPageView*>(self)->channel_;
    switch (event) {
        case WEBKIT_LOAD_STARTED:
            report_startup_step("load-started");
            channel.load_started();
            break;
        case WEBKIT_LOAD_COMMITTED:
            report_startup_step("load-committed");
            channel.load_committed();
            break;
        case WEBKIT_LOAD_FINISHED:
            report_startup_step("load-finished");
            channel.load_finished();
            break;
        default:
            break;
    }
}

GtkWidget* GtkPageView::on_create(WebKitWebView* /*view*/, WebKitNavigationAction* /*action*/,
                                  gpointer /*self*/) {
    return nullptr;
}

}  // namespace velkor::gtk
