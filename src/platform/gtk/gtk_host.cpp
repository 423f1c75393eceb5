// The GTK 3 + WebKitGTK 4.1 back end: the life cycle's hooks (shell/lifecycle.h) and the host
// facade (platform/host.h).

#include <gio/gio.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/semver.h"
#include "platform/gtk/data_folder.h"
#include "platform/gtk/gobject_ptr.h"
#include "platform/gtk/gtk_event_loop.h"
#include "platform/gtk/gtk_page_view.h"
#include "platform/gtk/gtk_single_instance.h"
#include "platform/gtk/gtk_window.h"
#include "platform/gtk/startup_report.h"
#include "platform/host.h"
#include "platform/private_folder.h"
#include "platform/process.h"
#include "shell/asset_response.h"
#include "shell/bridge.h"
#include "shell/core_components.h"
#include "shell/host_plan.h"
#include "shell/lifecycle.h"
#include "shell/origin.h"

namespace velkor::gtk {

namespace {

using platform::HostOptions;

// Answers the web view's requests for velkor://localhost/... from the embedded assets.
void serve_asset(WebKitURISchemeRequest* request, gpointer data) {
    const auto& assets = *static_cast<const assets::AssetTable*>(data);
    const char* uri = webkit_uri_scheme_request_get_uri(request);
    shell::AssetResponse answer = shell::answer_asset_request(assets, uri == nullptr ? "" : uri);
    if (answer.status != 200) {
        const char* path = webkit_uri_scheme_request_get_path(request);
        GErrorPtr error(g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "%s not found",
                                    path == nullptr ? "" : path));
        webkit_uri_scheme_request_finish_error(request, error.get());
        return;
    }
    // The bytes go to GLib, which frees them through the function below.
    auto bytes_owner = std::make_unique<std::vector<std::uint8_t>>(std::move(answer.body));
    GBytes* bytes = g_bytes_new_with_free_func(
        bytes_owner->data(), bytes_owner->size(),
        [](gpointer owner) {
            const std::unique_ptr<std::vector<std::uint8_t>> freed(
                static_cast<std::vector<std::uint8_t>*>(owner));
        },
        bytes_owner.get());
    static_cast<void>(bytes_owner.release());
    const auto size = static_cast<gint64>(g_bytes_get_size(bytes));
    auto stream = adopt(g_memory_input_stream_new_from_bytes(bytes));
    g_bytes_unref(bytes);
    auto response = adopt(webkit_uri_scheme_response_new(stream.get(), size));
    webkit_uri_scheme_response_set_content_type(response.get(), answer.content_type.c_str());
    webkit_uri_scheme_response_set_status(response.get(), 200, nullptr);
    std::unique_ptr<SoupMessageHeaders, decltype(&soup_message_headers_unref)> headers(
        soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE), soup_message_headers_unref);
    soup_message_headers_append(headers.get(), "Content-Security-Policy",
                                answer.content_security_policy.c_str());
    webkit_uri_scheme_response_set_http_headers(response.get(), headers.release());  // takes them
    webkit_uri_scheme_request_finish_with_response(request, response.get());
}

// The window and its page, opened together and taken down together.
class GtkOpenWindow final : public shell::OpenWindow {
  public:
    GtkOpenWindow(std::unique_ptr<GtkPageView> page, std::unique_ptr<GtkShellWindow> window)
        : page_(std::move(page)), window_(std::move(window)) {}

    shell::Window& window() override { return *window_; }
    void load(const std::string& url) override { page_->load(url); }
    void show() override { window_->show(); }
    void destroy_quietly() override { window_->destroy_quietly(); }

  private:
    std::unique_ptr<GtkPageView> page_;
    std::unique_ptr<GtkShellWindow> window_;
};

// Keeps the session-bus name of the data folder for as long as the program runs.
class GtkInstanceClaim final : public shell::InstanceClaim {
  public:
    explicit GtkInstanceClaim(std::unique_ptr<SingleInstance> instance)
        : instance_(std::move(instance)) {}
    [[nodiscard]] bool primary() const override { return instance_->primary(); }
    void report() const override { instance_->report(); }

  private:
    std::unique_ptr<SingleInstance> instance_;
};

class GtkBackEnd final : public shell::BackEnd {
  public:
    explicit GtkBackEnd(HostOptions options)
        : options_(std::move(options)), loop_(GtkEventLoop::instance()) {}

    std::unique_ptr<shell::InstanceClaim> claim_instance(const AppContext& context) override {
        return std::make_unique<GtkInstanceClaim>(SingleInstance::claim(
            context.identity.identifier, data_folders_for(context.identity.identifier).data));
    }

    void open_display(const AppContext& context) override {
        const std::string& identifier = context.identity.identifier;
        // The window's class (X11) and application id (Wayland) name the desktop entry, so docks
        // group the window with its launcher and show its icon.
        g_set_prgname(identifier.c_str());
        if (gtk_init_check(nullptr, nullptr) == FALSE) {
            const char* display = g_getenv("DISPLAY");
            throw shell::StartupError(display == nullptr || *display == '\0'
                                          ? std::string("cannot open a display: DISPLAY is not set")
                                          : "cannot open the display " + std::string(display));
        }
        // After the initialisation, which would set it to the capitalised program name.
        gdk_set_program_class(identifier.c_str());
    }

    void prepare_pages(const AppContext& context, shell::Bridge& bridge,
                       const shell::OpenerComponent* opener) override {
        context_ = &context;
        bridge_ = &bridge;
        opener_ = opener;
        const DataFolders folders = data_folders_for(context.identity.identifier);
        platform::make_private_folder(folders.data);
        platform::make_private_folder(folders.cache);
        data_manager_ = adopt(webkit_website_data_manager_new(
            "base-data-directory", folders.data.c_str(), "base-cache-directory",
            folders.cache.c_str(), nullptr));
        if (data_manager_ == nullptr) {
            throw shell::StartupError("cannot create the web view's data store in " + folders.data);
        }
        web_context_ = adopt(webkit_web_context_new_with_website_data_manager(data_manager_.get()));
        if (web_context_ == nullptr) {
            throw shell::StartupError("cannot create the web context");
        }
        // One page that never navigates, but it preloads its faces: the document viewer's model
        // keeps no resource that nothing uses at the moment, so every preloaded face was thrown
        // away before the style sheet asked for it, fetched again, and the first frame, which
        // WebKit holds back while a face in use loads, came about 100 ms later.
        webkit_web_context_set_cache_model(web_context_.get(), WEBKIT_CACHE_MODEL_DOCUMENT_BROWSER);
        // GLib passes the table on untyped; serve_asset only reads it.
        webkit_web_context_register_uri_scheme(
            web_context_.get(), shell::app_scheme.data(), serve_asset,
            const_cast<assets::AssetTable*>(&context.assets), nullptr);
        allow_automation();
    }

    std::unique_ptr<shell::OpenWindow> open_window(const shell::WindowRequest& request) override {
        const WindowDescription& description = request.description;
        const PageViewOptions page_options{
            description.label,       description.label,   request.origins,
            request.developer_tools, options_.automation, options_.report_first_paint,
        };
        auto page = std::make_unique<GtkPageView>(web_context_.get(), page_options, *bridge_, loop_,
                                                  opener_);
        report_startup_step("view-created");
        auto window = std::make_unique<GtkShellWindow>(description, context_->default_window_icon,
                                                       page->widget(), request.on_closed);
        // window.close() in the page, or WebDriver's "close window", closes like the system does.
        g_signal_connect_swapped(page->view(), "close", G_CALLBACK(close_window), window.get());
        pages_.push_back(page->view());
        return std::make_unique<GtkOpenWindow>(std::move(page), std::move(window));
    }

    [[nodiscard]] shell::EventLoop& loop() override { return loop_; }
    int run_loop() override { return loop_.run(); }

    void close_pages() override {
        pages_.clear();
        web_context_.reset();
        data_manager_.reset();
    }

    void reached(std::string_view step) override { report_startup_step(std::string(step).c_str()); }

  private:
    void allow_automation() {
#ifdef VELKOR_TEST_HOOKS
        if (!options_.automation) {
            return;
        }
        webkit_web_context_set_automation_allowed(web_context_.get(), TRUE);
        g_signal_connect(web_context_.get(), "automation-started",
                         G_CALLBACK(on_automation_started), this);
#endif
    }

#ifdef VELKOR_TEST_HOOKS
    static void on_automation_started(WebKitWebContext* /*context*/,
                                      WebKitAutomationSession* session, gpointer self) {
        auto* back_end = static_cast<GtkBackEnd*>(self);
        WebKitApplicationInfo* info = webkit_application_info_new();
        webkit_application_info_set_name(info, back_end->context_->identity.product_name.c_str());
        const auto version = SemVer::parse(back_end->context_->identity.version).value_or(SemVer{});
        webkit_application_info_set_version(info, static_cast<guint64>(version.major),
                                            static_cast<guint64>(version.minor),
                                            static_cast<guint64>(version.patch));
        webkit_automation_session_set_application_info(session, info);
        webkit_application_info_unref(info);
        g_signal_connect(session, "create-web-view", G_CALLBACK(on_create_web_view), self);
    }

    // WebDriver asks for a browsing context to drive: it gets the main window's page.
    static WebKitWebView* on_create_web_view(WebKitAutomationSession* /*session*/, gpointer self) {
        auto* back_end = static_cast<GtkBackEnd*>(self);
        return back_end->pages_.empty() ? nullptr : back_end->pages_.front();
    }
#endif

    static void close_window(GtkShellWindow* window) { window->close(); }

    HostOptions options_;
    GtkEventLoop& loop_;
    const AppContext* context_ = nullptr;
    shell::Bridge* bridge_ = nullptr;
    const shell::OpenerComponent* opener_ = nullptr;
    GObjectPtr<WebKitWebsiteDataManager> data_manager_;
    GObjectPtr<WebKitWebContext> web_context_;
    // The pages of the open windows, which the windows own.
    std::vector<WebKitWebView*> pages_;
};

bool has_gpu_render_node() {
    bool found = false;
    if (GDir* devices = g_dir_open("/dev/dri", 0, nullptr)) {
        while (const char* name = g_dir_read_name(devices)) {
            found = found || g_str_has_prefix(name, "renderD") != FALSE;
        }
        g_dir_close(devices);
    }
    return found;
}

// Without a GPU render node (a virtual display, a headless machine) WebKit's DMA-BUF renderer
// draws through software GL, which costs about 300 ms of start-up and 100 MiB; its
// shared-memory renderer is then the faster one. GTK's own GL would be software GL too, and
// nothing in the window draws with it, but setting it up when the display opens loads the GL
// driver on the main thread before the web process is even launched (about 120 ms here); left
// to WebKit, that loading overlaps the web process's start. Values the user set are kept.
void choose_renderer() {
    if (has_gpu_render_node()) {
        return;
    }
    g_setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", FALSE);
    g_setenv("GDK_GL", "disable", FALSE);
}

}  // namespace

}  // namespace velkor::gtk

namespace velkor::platform {

void prepare_process() { gtk::choose_renderer(); }

std::unique_ptr<shell::Application> build_application(shell::Builder builder, AppContext context,
                                                      HostOptions options) {
    if (options.report_first_paint) {
        gtk::enable_startup_report();
        gtk::report_startup_step("build");
    }
    shell::LifecycleOptions lifecycle{
        options.mode, [path = options.executable_path, arguments = options.arguments] {
            return relaunch(path, arguments);
        }};
    return shell::build_application(std::move(builder), std::move(context), std::move(lifecycle),
                                    std::make_unique<gtk::GtkBackEnd>(std::move(options)));
}

bool open_with_system(const std::string& url) {
    return g_app_info_launch_default_for_uri(url.c_str(), nullptr, nullptr) != FALSE;
}

}  // namespace velkor::platform
