#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/assets.h"
#include "core/permissions.h"

namespace velkor {

struct Identity {
    std::string product_name;  // "Velkor"
    std::string version;       // "0.1.4", or the build's test override
    std::string identifier;    // "com.velkor.app"
};

struct PackageInfo {
    std::string name;  // "Velkor"
    std::string version;
    std::string authors;
    std::string description;
    std::string crate_name;  // "velkor"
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
    std::string dev_url;       // "http://localhost:1420/"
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

AppContext make_app_context(assets::AssetTable assets);

// The version this build reports (the release version unless a test build overrides it).
std::string_view app_version();

}  // namespace velkor
