/*
 * Declares a WebKitGTK web view wired to the bridge through a PageChannel. The constructor
 * installs the bridge scripts and reply handler, builds the view, and connects its signals with
 * `this` as user data. The static callbacks cast that data back to the instance, and the
 * destructor disconnects them. Navigation is kept to the local origins; windows are never opened.
 */
#pragma once

#include <webkit2/webkit2.h>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "platform/gtk/gobject_ptr.h"
#include "shell/bridge.h"
#include "shell/core_components.h"
#include "shell/origin.h"
#include "shell/page_channel.h"

namespace velkor::gtk {

struct PageViewOptions {
    std::string window_label;
    std::string webview_label;
    shell::LocalOrigins local_origins;
    bool developer_tools = false;
    bool controlled_by_automation = false;
    bool report_first_paint = false;
};

// One web view showing the application's page, wired to the bridge. It is the bridge's
// transport on WebKitGTK: the bridge's host-side script and the message handler live in a
// private script world of the top frame; the handler's replies carry the answers back.
class GtkPageView {
  public:
    // `opener` may be null, and then outside links are only refused.
    GtkPageView(WebKitWebContext* context, const PageViewOptions& options, shell::Bridge& bridge,
                shell::EventLoop& loop, const shell::OpenerComponent* opener);
    // The view and content manager are reference-counted and the view's window may still hold it,
    // so signals must stop reaching this object.
    ~GtkPageView();
    GtkPageView(const GtkPageView&) = delete;
    GtkPageView& operator=(const GtkPageView&) = delete;

    [[nodiscard]] GtkWidget* widget() const { return GTK_WIDGET(view_.get()); }
    [[nodiscard]] WebKitWebView* view() const { return view_.get(); }
    void load(const std::string& url);

  private:
    void install_user_content(const PageViewOptions& options);
    void handle_message(JSCValue* value, WebKitScriptMessageReply* reply);
    bool decide_navigation(WebKitPolicyDecision* decision, WebKitPolicyDecisionType type);

    static gboolean on_script_message(WebKitUserContentManager* manager, JSCValue* value,
                                      WebKitScriptMessageReply* reply, gpointer self);
    static void on_first_paint(WebKitUserContentManager* manager, WebKitJavascriptResult* result,
                               gpointer self);
    // Takes "<step> <ms>" with a lowercase-and-hyphen name and 0 to 3,600,000 ms; "page-frame
    // 12.5" reports 12,500,000 ns.
    static void report_page_step(std::string_view step_and_ago);
    static gboolean on_decide_policy(WebKitWebView* view, WebKitPolicyDecision* decision,
                                     WebKitPolicyDecisionType type, gpointer self);
    static void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer self);
    // Returning null means no new view is ever created.
    static GtkWidget* on_create(WebKitWebView* view, WebKitNavigationAction* action, gpointer self);

    const shell::OpenerComponent* opener_;
    shell::LocalOrigins local_origins_;
    // Built with a fresh bridge token that the injected scripts carry.
    shell::PageChannel channel_;
    GObjectPtr<WebKitUserContentManager> content_manager_;
    GObjectPtr<WebKitWebView> view_;
};

}  // namespace velkor::gtk
