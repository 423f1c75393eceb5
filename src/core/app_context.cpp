/*
 * Builds the application's fixed context from literals: identity, package, the one window,
 * security, build and updater settings, window icon, assets and the page's command table.
 * make_app_context assembles these parts and then passes them to check_context, which throws
 * std::logic_error on an unusable version or updater endpoint. create_app_context_on_own_thread
 * runs a maker, by default make_app_context, on a thread with its own stack size through a shared
 * ContextJob. Any exception from the maker is turned into a failure text on that thread and thrown
 * again as std::runtime_error on the starting thread.
 */
#include "core/app_context.h"

#include <algorithm>
#include <cstdint>
#include <exception>
#include <memory>
#include <optional>
#include <stdexcept>
#include <system_error>
#include <utility>

#include "core/build_identity.h"
#include "core/semver.h"
#include "core/stack_thread.h"
#include "core/window_icon.h"

namespace velkor {
namespace {

// The updater takes its public key as the Base64 of the whole key file.
std::string base64_encode(std::string_view bytes) {
    // The standard Base64 alphabet: index 62 is '+', 63 is '/'.
    static constexpr std::string_view alphabet =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string text;
    // Each group of up to 3 input bytes becomes 4 characters, so the output has 4 * ceil(n / 3)
    // characters and an empty input gives an empty string.
    for (std::size_t i = 0; i < bytes.size(); i += 3) {
        const std::size_t count = std::min<std::size_t>(3, bytes.size() - i);
        std::uint32_t group = 0;
        for (std::size_t j = 0; j < 3; ++j) {
            // Bytes past the end are shifted in as zeros, so a short last group still fills the 24
            // bits the four 6-bit indices are cut from.
            group = (group << 8U) |
                    (j < count ? static_cast<unsigned char>(bytes[i + j]) : std::uint32_t{0});
        }
        for (std::size_t j = 0; j < 4; ++j) {
            // A group of `count` real bytes yields count + 1 real characters and '=' for the rest:
            // "M" (0x4D) gives group 0x4D0000, then indices 19 and 16, so "TQ==".
            text.push_back(j <= count ? alphabet[(group >> (18 - 6 * j)) & 0x3FU] : '=');
        }
    }
    return text;
}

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
    // keys/updater.pub, built in: its secret half never enters the repository; releases are
    // signed with it elsewhere.
    return {{"https://updates.velkor.app/latest.json"},
            base64_encode(build_identity::updater_public_key_file),
            "passive"};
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

// What the building thread is given and hands back; the starting thread reads the result only
// after joining it.
struct ContextJob {
    assets::AssetTable assets;
    AppContextMaker make;
    std::optional<AppContext> context;
    std::string failure;
};

// Catches everything so no exception leaves the thread. On failure `context` stays empty and
// `failure` holds the message.
void run_context_job(ContextJob& job) {
    try {
        job.context.emplace(job.make(job.assets));
    } catch (const std::exception& error) {
        job.failure = error.what();
    } catch (...) {
        job.failure = "unknown error";
    }
}

}  // namespace

std::string_view app_version() { return build_identity::version; }

// Valid exactly when SemVer::parse returns a value; the parsed version itself is discarded.
bool is_semantic_version(std::string_view version) { return SemVer::parse(version).has_value(); }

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
    // Checked after assembly, so a wrong build setting fails here before any window is created.
    check_context(context);
    return context;
}

AppContext create_app_context_on_own_thread(assets::AssetTable assets, AppContextMaker make) {
    // Shared with the thread: when it cannot be waited for, it keeps the job alive itself.
    auto job = std::make_shared<ContextJob>(ContextJob{assets, make, std::nullopt, {}});
    run_on_thread_with_stack(app_context_thread_stack_size, "creates the application context",
                             [job] { run_context_job(*job); });
    // When the maker threw, `context` is empty and `failure` carries the message recorded by
    // run_context_job.
    if (!job->context) {
        throw std::runtime_error("cannot create the application context: " + job->failure);
    }
    // Moves the context out of the shared job; the job itself is freed when its last owner lets
    // go.
    return std::move(*job->context);
}

}  // namespace velkor
