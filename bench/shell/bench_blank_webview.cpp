// The engine's floor for the start-up benchmark: the least a WebKitGTK program does to show a
// page. One 1280×800 window, one web view with default settings, a blank document; it prints
// the monotonic time at which that document was painted, the way the host does, and the same
// start-up steps the host prints, so that the benchmark can set the two timelines side by side.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string_view>

#include "platform/gtk/startup_report.h"

namespace {

using velkor::gtk::report_startup_step;

// The frame that shows the document is told with its start, as the host's page tells its own.
constexpr const char* paint_script = R"JS((() => {
  const channel = window.webkit.messageHandlers.firstPaint;
  requestAnimationFrame((frame) => requestAnimationFrame(() => {
    channel.postMessage('painted');
    channel.postMessage(`at page-frame ${performance.now() - frame}`);
  }));
})();
)JS";

std::int64_t monotonic_ns() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<std::int64_t>(now.tv_sec) * 1'000'000'000LL + now.tv_nsec;
}

void report_paint(WebKitUserContentManager* /*manager*/, WebKitJavascriptResult* result,
                  gpointer /*data*/) {
    static bool reported = false;
    JSCValue* value = webkit_javascript_result_get_js_value(result);
    char* text = jsc_value_is_string(value) != FALSE ? jsc_value_to_string(value) : nullptr;
    const std::string_view message = text == nullptr ? std::string_view() : text;
    constexpr std::string_view frame_prefix = "at page-frame ";
    if (message.starts_with(frame_prefix)) {
        const double ago_ms = std::strtod(text + frame_prefix.size(), nullptr);
        report_startup_step("page-frame", static_cast<std::int64_t>(ago_ms * 1e6));
    } else if (!reported) {
        reported = true;
        std::printf("velkor-first-paint %lld\n", static_cast<long long>(monotonic_ns()));
        std::fflush(stdout);
    }
    g_free(text);
}

void report_load(WebKitWebView* /*view*/, WebKitLoadEvent event, gpointer /*data*/) {
    switch (event) {
        case WEBKIT_LOAD_STARTED:
            report_startup_step("load-started");
            break;
        case WEBKIT_LOAD_COMMITTED:
            report_startup_step("load-committed");
            break;
        case WEBKIT_LOAD_FINISHED:
            report_startup_step("load-finished");
            break;
        default:
            break;
    }
}

}  // namespace

int main(int argc, char** argv) {
    velkor::gtk::enable_startup_report();
    report_startup_step("main");
    gtk_init(&argc, &argv);
    report_startup_step("display-open");
    WebKitUserContentManager* manager = webkit_user_content_manager_new();
    g_signal_connect(manager, "script-message-received::firstPaint", G_CALLBACK(report_paint),
                     nullptr);
    webkit_user_content_manager_register_script_message_handler(manager, "firstPaint");
    WebKitUserScript* script =
        webkit_user_script_new(paint_script, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(manager, script);
    webkit_user_script_unref(script);

    GtkWidget* view = webkit_web_view_new_with_user_content_manager(manager);
    g_object_unref(manager);
    report_startup_step("view-created");
    g_signal_connect(view, "load-changed", G_CALLBACK(report_load), nullptr);
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window), 1280, 800);
    gtk_container_add(GTK_CONTAINER(window), view);
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
    report_startup_step("window-created");
    webkit_web_view_load_html(WEBKIT_WEB_VIEW(view), "<!doctype html><html><body></body></html>",
                              "about:blank");
    report_startup_step("load-uri");
    gtk_widget_show_all(window);
    report_startup_step("window-shown");
    gtk_main();
    return 0;
}
