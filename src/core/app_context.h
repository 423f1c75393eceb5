#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/assets.h"
#include "core/permissions.h"

namespace velkor {

struct Identity {
    std::string product_name;  // "Velkor"
    std::string version;       // app_version()
    std::string identifier;    // "com.velkor.app"
};

struct PackageInfo {
    std::string name;  // "Velkor"
    std::string version;
    std::string authors;
    std::string description;
    std::string package_name;  // "velkor"
};

// The one window's description, under the names the shell's window description uses.
struct WindowDescription {
    std::string label;
    bool create = true;
    std::string url;  // the page's own "index.html"
    std::string title;
    int width = 0;
    int height = 0;
    int min_width = 0;
    int min_height = 0;
    std::optional<int> max_width;
    std::optional<int> max_height;
    std::optional<int> x;
    std::optional<int> y;
    bool center = false;
    bool decorations = true;
    bool shadow = true;
    bool resizable = true;
    bool maximizable = true;
    bool minimizable = true;
    bool closable = true;
    bool visible = true;
    bool focus = true;
    bool focusable = true;
    bool maximized = false;
    bool fullscreen = false;
    bool transparent = false;
    bool always_on_top = false;
    bool always_on_bottom = false;
    bool skip_taskbar = false;
    bool content_protected = false;
    bool visible_on_all_workspaces = false;
    bool drag_drop_enabled = true;
    bool zoom_hotkeys_enabled = true;
    bool incognito = false;
    bool use_https_scheme = false;
    bool javascript_disabled = false;
    bool browser_extensions_enabled = false;
    bool general_autofill_enabled = true;
    std::optional<bool> devtools;  // unset: on in development builds only
};

struct SecuritySettings {
    std::optional<std::string> content_security_policy;      // none
    std::optional<std::string> dev_content_security_policy;  // none
    bool freeze_prototype = false;
    bool inject_global_api = false;  // the page reaches the bridge only through the bridge script
};

struct BuildSettings {
    std::string dev_url;        // "http://localhost:1420/"
    std::string frontend_dist;  // "../dist"
    std::vector<std::string> icons;
};

struct UpdaterSettings {
    std::vector<std::string> endpoints;  // HTTPS, path "/latest.json"
    std::string pubkey;                  // Base64 of a minisign public key file (152 characters)
    std::string windows_install_mode;    // "passive"
};

struct WindowIcon {
    int width = 32;
    int height = 32;
    std::span<const std::uint8_t> rgba;  // rows top to bottom, 4 bytes a pixel
};

// Everything fixed about the application, built once from literals before the event loop
// starts and never changed afterwards.
struct AppContext {
    Identity identity;
    PackageInfo package;
    std::vector<WindowDescription> windows;
    SecuritySettings security;
    BuildSettings build;
    UpdaterSettings updater;
    WindowIcon default_window_icon;
    assets::AssetTable assets;
    const permissions::CommandTable* commands;
};

// Builds the whole context from literals. Throws std::logic_error when a value is unusable
// (a version that is not MAJOR.MINOR.PATCH, an update endpoint without HTTPS, a permission set
// that does not resolve), which only a wrong build setting can cause.
AppContext make_app_context(assets::AssetTable assets);

using AppContextMaker = AppContext (*)(assets::AssetTable);

// The stack of the thread that builds the context.
inline constexpr std::size_t app_context_thread_stack_size = std::size_t{8} << 20U;

// Runs `make` (make_app_context unless a test says otherwise) on a thread of its own with an
// 8 MiB stack and waits for it. Throws std::runtime_error, with a description, when the thread
// cannot be started or the creation fails; start-up ends the process with status 101 then.
AppContext create_app_context_on_own_thread(assets::AssetTable assets,
                                            AppContextMaker make = make_app_context);

// The version this build reports: the project's version in CMakeLists.txt, or the build's
// VELKOR_VERSION_OVERRIDE (the second build the update tests install).
std::string_view app_version();

// Whether `version` is a semantic version: MAJOR.MINOR.PATCH, optionally followed by
// "-pre.release" and "+build" parts, numbers without leading zeros.
bool is_semantic_version(std::string_view version);

}  // namespace velkor
