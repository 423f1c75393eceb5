// The engine's floor for the start-up benchmark: the least a WebKitGTK program does to show a
// page. One 1280×800 window, one web view with default settings, a blank document; it prints
// the monotonic time at which that document was painted, the way the host does.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <ctime>

namespace {

constexpr const char* paint_script = R"JS((() => {
  const channel = window.webkit.messageHandlers.firstPaint;
  requestAnimationFrame(() => requestAnimationFrame(() => channel.postMessage('painted')));
})();
)JS";

void report_paint(WebKitUserContentManager* /*manager*/, JSCValue* /*value*/, gpointer /*data*/) {
    static bool reported = false;
    if (reported) return;
    reported = true;
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    std::printf("velkor-first-paint %lld\n",
                static_cast<long long>(now.tv_sec) * 1'000'000'000LL + now.tv_nsec);
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
    gtk_init(&argc, &argv);
    WebKitUserContentManager* manager = webkit_user_content_manager_new();
    g_signal_connect(manager, "script-message-received::firstPaint", G_CALLBACK(report_paint),
                     nullptr);
    webkit_user_content_manager_register_script_message_handler(manager, "firstPaint");
    WebKitUserScript* script =
        webkit_user_script_new(paint_script, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(manager, script);
    webkit_user_script_unref(script);

    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window), 1280, 800);
    GtkWidget* view = webkit_web_view_new_with_user_content_manager(manager);
    g_object_unref(manager);
    gtk_container_add(GTK_CONTAINER(window), view);
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
    webkit_web_view_load_html(WEBKIT_WEB_VIEW(view), "<!doctype html><html><body></body></html>",
                              "about:blank");
    gtk_widget_show_all(window);
    gtk_main();
    return 0;
}
