// The GTK 3 + WebKitGTK 4.1 back end of the host facade (platform/host.h).

#include <gio/gio.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "core/content_security_policy.h"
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
#include "shell/bridge.h"
#include "shell/component_registry.h"
#include "shell/core_components.h"
#include "shell/host_plan.h"
#include "shell/origin.h"
#include "shell/runtime.h"
#include "shell/worker_pool.h"

namespace velkor::gtk {

namespace {

using platform::HostOptions;

// Answers the web view's requests for velkor://localhost/... from the embedded assets.
void serve_asset(WebKitURISchemeRequest* request, gpointer data) {
    const auto& assets = *static_cast<const assets::AssetTable*>(data);
    const char* uri = webkit_uri_scheme_request_get_uri(request);
    const char* path = webkit_uri_scheme_request_get_path(request);
    std::optional<assets::ServedAsset> asset;
    if (uri != nullptr && shell::origin_of(uri) == shell::app_origin) {
        asset = assets.find(path == nullptr ? "" : path);
    }
    if (!asset) {
        GErrorPtr error(g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "%s not found",
                                    path == nullptr ? "" : path));
        webkit_uri_scheme_request_finish_error(request, error.get());
        return;
    }
    // The bytes go to GLib, which frees them through the function below.
    auto bytes_owner = std::make_unique<std::vector<std::uint8_t>>(std::move(asset->bytes));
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
    const std::string content_type(asset->content_type);
    webkit_uri_scheme_response_set_content_type(response.get(), content_type.c_str());
    webkit_uri_scheme_response_set_status(response.get(), 200, nullptr);
    const std::string policy = csp::page_content_security_policy();
    std::unique_ptr<SoupMessageHeaders, decltype(&soup_message_headers_unref)> headers(
        soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE), soup_message_headers_unref);
    soup_message_headers_append(headers.get(), "Content-Security-Policy", policy.c_str());
    webkit_uri_scheme_response_set_http_headers(response.get(), headers.release());  // takes them
    webkit_uri_scheme_request_finish_with_response(request, response.get());
}

class GtkHost final : public shell::Application {
  public:
    GtkHost(shell::Builder builder, AppContext context, HostOptions options)
        : context_(std::make_unique<AppContext>(std::move(context))),
          options_(std::move(options)),
          loop_(GtkEventLoop::instance()),
          runtime_(loop_, pool_, [path = options_.executable_path, arguments = options_.arguments] {
              return platform::relaunch(path, arguments);
          }) {
        open_display(context_->identity.identifier);
        report_startup_step("display-open");
        register_components(builder);
        bridge_ = std::make_unique<shell::Bridge>(*context_->commands, components_,
                                                  builder.take_command_handler(), runtime_);
        report_startup_step("components");
        create_web_context();
        report_startup_step("web-context");
    }

    int run() override {
        for (const auto& description : context_->windows) {
            if (description.create) {
                open_window(description);
            }
        }
        const int status = loop_.run();
        close_everything();
        return status;
    }

  private:
    struct OpenWindow {
        std::unique_ptr<GtkPageView> page;
        std::unique_ptr<GtkShellWindow> window;
    };

    static void open_display(const std::string& identifier) {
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

    void register_components(const shell::Builder& builder) {
        shell::register_components(builder, *context_, components_);
        opener_ = dynamic_cast<const shell::OpenerComponent*>(components_.find("opener"));
    }

    void create_web_context() {
        const DataFolders folders = data_folders_for(context_->identity.identifier);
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
        webkit_web_context_register_uri_scheme(web_context_.get(), shell::app_scheme.data(),
                                               serve_asset, &context_->assets, nullptr);
        allow_automation();
    }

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
        auto* host = static_cast<GtkHost*>(self);
        WebKitApplicationInfo* info = webkit_application_info_new();
        webkit_application_info_set_name(info, host->context_->identity.product_name.c_str());
        const auto version = SemVer::parse(host->context_->identity.version).value_or(SemVer{});
        webkit_application_info_set_version(info, static_cast<guint64>(version.major),
                                            static_cast<guint64>(version.minor),
                                            static_cast<guint64>(version.patch));
        webkit_automation_session_set_application_info(session, info);
        webkit_application_info_unref(info);
        g_signal_connect(session, "create-web-view", G_CALLBACK(on_create_web_view), self);
    }

    // WebDriver asks for a browsing context to drive: it gets the main window's page.
    static WebKitWebView* on_create_web_view(WebKitAutomationSession* /*session*/, gpointer self) {
        auto* host = static_cast<GtkHost*>(self);
        return host->windows_.empty() ? nullptr : host->windows_.front().page->view();
    }
#endif

    void open_window(const WindowDescription& description) {
        PageViewOptions page_options{
            description.label,
            description.label,
            shell::local_origins(*context_, options_.mode),
            shell::developer_tools(description, options_.mode),
            options_.automation,
            options_.report_first_paint,
        };
        OpenWindow open;
        open.page = std::make_unique<GtkPageView>(web_context_.get(), page_options, *bridge_, loop_,
                                                  opener_);
        report_startup_step("view-created");
        const std::string label = description.label;
        open.window = std::make_unique<GtkShellWindow>(
            description, context_->default_window_icon, open.page->widget(),
            [this, label] { runtime_.window_closed(label); });
        // window.close() in the page, or WebDriver's "close window", closes like the system does.
        g_signal_connect_swapped(open.page->view(), "close", G_CALLBACK(close_window),
                                 open.window.get());
        runtime_.add_window(*open.window);
        report_startup_step("window-created");
        open.page->load(shell::start_url(*context_, description, options_.mode));
        report_startup_step("load-uri");
        if (description.visible) {
            open.window->show();
            report_startup_step("window-shown");
        }
        windows_.push_back(std::move(open));
    }

    static void close_window(GtkShellWindow* window) { window->close(); }

    // Takes the windows, views and web context down in order, so that WebKit writes out what
    // the page stored before the program ends.
    void close_everything() {
        for (auto& open : windows_) {
            runtime_.remove_window(open.window->label());
            open.window->destroy_quietly();
        }
        windows_.clear();
        web_context_.reset();
        data_manager_.reset();
    }

    std::unique_ptr<AppContext> context_;
    HostOptions options_;
    GtkEventLoop& loop_;
    shell::WorkerPool pool_;
    shell::ShellRuntime runtime_;
    shell::ComponentRegistry components_;
    const shell::OpenerComponent* opener_ = nullptr;
    std::unique_ptr<shell::Bridge> bridge_;
    GObjectPtr<WebKitWebsiteDataManager> data_manager_;
    GObjectPtr<WebKitWebContext> web_context_;
    std::vector<OpenWindow> windows_;
};

// A start while the program already runs on the same data: the running one has been asked to
// show its window, and this one ends at once, having touched nothing.
class AlreadyRunning final : public shell::Application {
  public:
    int run() override { return 0; }
};

// Keeps the program's claim on its data folder for as long as it runs.
class ClaimedHost final : public shell::Application {
  public:
    ClaimedHost(std::unique_ptr<SingleInstance> instance, std::unique_ptr<GtkHost> host)
        : instance_(std::move(instance)), host_(std::move(host)) {}
    int run() override {
        instance_->report();
        return host_->run();
    }

  private:
    std::unique_ptr<SingleInstance> instance_;
    std::unique_ptr<GtkHost> host_;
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
    auto instance = gtk::SingleInstance::claim(
        context.identity.identifier, gtk::data_folders_for(context.identity.identifier).data);
    gtk::report_startup_step("single-instance");
    if (!instance->primary()) {
        instance->report();
        return std::make_unique<gtk::AlreadyRunning>();
    }
    return std::make_unique<gtk::ClaimedHost>(
        std::move(instance),
        std::make_unique<gtk::GtkHost>(std::move(builder), std::move(context), std::move(options)));
}

bool open_with_system(const std::string& url) {
    return g_app_info_launch_default_for_uri(url.c_str(), nullptr, nullptr) != FALSE;
}

}  // namespace velkor::platform
