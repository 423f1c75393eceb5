#pragma once

#include <webkit2/webkit2.h>

#include <cstdint>
#include <memory>
#include <string>

#include "platform/gtk/gobject_ptr.h"
#include "shell/bridge.h"
#include "shell/core_components.h"
#include "shell/origin.h"

namespace velkor::gtk {

struct PageViewOptions {
    std::string window_label;
    std::string webview_label;
    shell::LocalOrigins local_origins;
    bool developer_tools = false;
    bool controlled_by_automation = false;
    bool report_first_paint = false;
};

// One web view showing the application's page, wired to the bridge.
//
// Calls belong to the page that made them. The page in view gets a new generation each time a
// document is committed; a call is tagged with the generation it arrived in and its answer is
// only delivered while that generation is still the one in view. Calls that arrive while a
// new document is loading come from the page that is going away and are dropped.
class GtkPageView {
  public:
    GtkPageView(WebKitWebContext* context, const PageViewOptions& options, shell::Bridge& bridge,
                shell::EventLoop& loop, const shell::OpenerComponent* opener);
    ~GtkPageView();
    GtkPageView(const GtkPageView&) = delete;
    GtkPageView& operator=(const GtkPageView&) = delete;

    [[nodiscard]] GtkWidget* widget() const { return GTK_WIDGET(view_.get()); }
    [[nodiscard]] WebKitWebView* view() const { return view_.get(); }
    void load(const std::string& url);

  private:
    // What a late answer needs to know about the page: shared with pending replies, which hold
    // it weakly so that an answer arriving after the view is gone is simply released.
    struct PageState {
        std::uint64_t generation = 0;
        bool loading_new_document = false;
    };

    void install_user_content(const PageViewOptions& options);
    void handle_message(JSCValue* value, WebKitScriptMessageReply* reply);
    bool decide_navigation(WebKitPolicyDecision* decision, WebKitPolicyDecisionType type);

    static gboolean on_script_message(WebKitUserContentManager* manager, JSCValue* value,
                                      WebKitScriptMessageReply* reply, gpointer self);
    static void on_first_paint(WebKitUserContentManager* manager, JSCValue* value, gpointer self);
    static gboolean on_decide_policy(WebKitWebView* view, WebKitPolicyDecision* decision,
                                     WebKitPolicyDecisionType type, gpointer self);
    static void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer self);
    static GtkWidget* on_create(WebKitWebView* view, WebKitNavigationAction* action, gpointer self);

    shell::Bridge& bridge_;
    shell::EventLoop& loop_;
    const shell::OpenerComponent* opener_;
    shell::CallOrigin identity_;  // window and web-view labels; the origin is read per call
    shell::LocalOrigins local_origins_;
    std::string token_;
    std::shared_ptr<PageState> state_ = std::make_shared<PageState>();
    GObjectPtr<WebKitUserContentManager> content_manager_;
    GObjectPtr<WebKitWebView> view_;
};

}  // namespace velkor::gtk
