#include "core/app_context.h"

#include <pthread.h>

#include <algorithm>
#include <exception>
#include <memory>
#include <optional>
#include <stdexcept>
#include <system_error>
#include <utility>

#include "core/window_icon.h"

#ifndef VELKOR_VERSION_OVERRIDE
#define VELKOR_VERSION_OVERRIDE ""
#endif

namespace velkor {
namespace {

constexpr std::string_view release_version = "0.1.4";
constexpr std::string_view version_override = VELKOR_VERSION_OVERRIDE;  // NOLINT: may be ""

// The minisign public key of keys/updater.pub, as the Base64 of the whole two-line file. Its
// secret half never enters the repository; releases are signed with it elsewhere.
constexpr std::string_view updater_public_key =
    "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkgMjc0RDkwMEQyOTI2MTZDMApSV1RBRmlZcERaQk5K"
    "K3VPb2xBZ1QrL1pneDFkbXVDek5EbnoxdlF0OVhmZ2VjdHpTa3pPS1JjLwo=";

Identity make_identity() { return {"Velkor", std::string{app_version()}, "com.velkor.app"}; }

PackageInfo make_package_info() {
    return {"Velkor", std::string{app_version()}, "Velkor", "Fortnite statistics tracker",
            "velkor"};
}

// A frameless window: the page draws its own title bar, window buttons and drag area.
WindowDescription make_main_window() {
    WindowDescription window;
    window.label = "main";
    window.create = true;
    window.url = "index.html";
    window.title = "Velkor";
    window.width = 1280;
    window.height = 800;
    window.min_width = 980;
    window.min_height = 650;
    window.center = false;
    window.decorations = false;
    window.shadow = true;
    window.resizable = true;
    window.maximizable = true;
    window.minimizable = true;
    window.closable = true;
    window.visible = true;
    window.focus = true;
    window.focusable = true;
    window.maximized = false;
    window.fullscreen = false;
    window.transparent = false;
    window.always_on_top = false;
    window.always_on_bottom = false;
    window.skip_taskbar = false;
    window.content_protected = false;
    window.visible_on_all_workspaces = false;
    window.drag_drop_enabled = true;
    window.zoom_hotkeys_enabled = false;
    window.incognito = false;  // local storage must survive between runs
    window.use_https_scheme = false;
    window.javascript_disabled = false;
    window.browser_extensions_enabled = false;
    window.general_autofill_enabled = true;
    return window;
}

SecuritySettings make_security_settings() {
    SecuritySettings security;
    security.freeze_prototype = false;
    security.inject_global_api = false;
    return security;
}

BuildSettings make_build_settings() {
    return {"http://localhost:1420/", "../dist", {"icons/velkor-logo.png"}};
}

UpdaterSettings make_updater_settings() {
    return {{"https://updates.velkor.app/latest.json"}, std::string{updater_public_key}, "passive"};
}

bool is_numeric_identifier(std::string_view text) {
    return !text.empty() &&
           std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }) &&
           (text.size() == 1 || text.front() != '0');
}

bool is_identifier_text(std::string_view text) {
    return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
               c == '-';
    });
}

// Each dot-separated identifier must pass `valid`.
template <typename Check>
bool all_identifiers(std::string_view text, Check valid) {
    while (true) {
        const auto dot = text.find('.');
        if (!valid(text.substr(0, dot))) {
            return false;
        }
        if (dot == std::string_view::npos) {
            return true;
        }
        text.remove_prefix(dot + 1);
    }
}

void check_context(const AppContext& context) {
    if (!is_semantic_version(context.identity.version)) {
        throw std::logic_error("the version \"" + context.identity.version +
                               "\" is not a semantic version");
    }
    for (const auto& endpoint : context.updater.endpoints) {
        if (!endpoint.starts_with("https://")) {
            throw std::logic_error(
                "The configured updater endpoint must use a secure protocol like `https`.");
        }
    }
}

// Owns a pthread attribute object.
class ThreadAttributes {
  public:
    ThreadAttributes() {
        if (const int error = pthread_attr_init(&attributes_); error != 0) {
            throw std::system_error(error, std::system_category(), "pthread_attr_init");
        }
    }
    ThreadAttributes(const ThreadAttributes&) = delete;
    ThreadAttributes& operator=(const ThreadAttributes&) = delete;
    ~ThreadAttributes() { pthread_attr_destroy(&attributes_); }

    void set_stack_size(std::size_t size) {
        if (const int error = pthread_attr_setstacksize(&attributes_, size); error != 0) {
            throw std::system_error(error, std::system_category(), "pthread_attr_setstacksize");
        }
    }
    [[nodiscard]] const pthread_attr_t* get() const { return &attributes_; }

  private:
    pthread_attr_t attributes_{};
};

// What the building thread is given and hands back; the starting thread reads the result only
// after joining it.
struct ContextJob {
    assets::AssetTable assets;
    AppContextMaker make;
    std::optional<AppContext> context;
    std::string failure;
};

void* run_context_job(void* raw_job) {
    auto& job = *static_cast<ContextJob*>(raw_job);
    try {
        job.context.emplace(job.make(job.assets));
    } catch (const std::exception& error) {
        job.failure = error.what();
    } catch (...) {
        job.failure = "unknown error";
    }
    return nullptr;
}

}  // namespace

std::string_view app_version() {
    return version_override.empty() ? release_version : version_override;
}

bool is_semantic_version(std::string_view version) {
    std::string_view build;
    if (const auto plus = version.find('+'); plus != std::string_view::npos) {
        build = version.substr(plus + 1);
        version = version.substr(0, plus);
        if (!all_identifiers(build, is_identifier_text)) {
            return false;
        }
    }
    if (const auto dash = version.find('-'); dash != std::string_view::npos) {
        const auto pre_release = version.substr(dash + 1);
        version = version.substr(0, dash);
        const auto valid_pre = [](std::string_view id) {
            return is_identifier_text(id) && (!std::all_of(id.begin(), id.end(), [](char c) {
                       return c >= '0' && c <= '9';
                   }) || is_numeric_identifier(id));
        };
        if (!all_identifiers(pre_release, valid_pre)) {
            return false;
        }
    }
    return std::count(version.begin(), version.end(), '.') == 2 &&
           all_identifiers(version, is_numeric_identifier);
}

AppContext make_app_context(assets::AssetTable assets) {
    AppContext context{
        .identity = make_identity(),
        .package = make_package_info(),
        .windows = {make_main_window()},
        .security = make_security_settings(),
        .build = make_build_settings(),
        .updater = make_updater_settings(),
        .default_window_icon = {window_icon_side, window_icon_side, window_icon_rgba()},
        .assets = assets,
        .commands = &permissions::page_command_table(),
    };
    check_context(context);
    return context;
}

AppContext create_app_context_on_own_thread(assets::AssetTable assets, AppContextMaker make) {
    auto job = std::make_unique<ContextJob>(ContextJob{assets, make, std::nullopt, {}});
    pthread_t thread{};
    try {
        ThreadAttributes attributes;
        attributes.set_stack_size(app_context_thread_stack_size);
        if (const int error = pthread_create(&thread, attributes.get(), run_context_job, job.get());
            error != 0) {
            throw std::system_error(error, std::system_category(), "pthread_create");
        }
    } catch (const std::system_error& error) {
        throw std::runtime_error(
            std::string{"cannot start the thread that creates the application context: "} +
            error.what());
    }
    if (const int error = pthread_join(thread, nullptr); error != 0) {
        // The thread may still be using its job: leave it to it rather than free it under it.
        static_cast<void>(job.release());
        throw std::runtime_error(
            "cannot wait for the thread that creates the application "
            "context: " +
            std::system_category().message(error));
    }
    if (!job->context) {
        throw std::runtime_error("cannot create the application context: " + job->failure);
    }
    return std::move(*job->context);
}

}  // namespace velkor
