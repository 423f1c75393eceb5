// The page's capability and the default permission sets of the shell's components, as data,
// and the table resolved from them.

#include "core/command_table.h"

#include <algorithm>
#include <array>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/permissions.h"

namespace velkor::permissions {
namespace {

// --- Default sets of the components -------------------------------------------------------

constexpr std::array<std::string_view, 8> app_default{
    "allow-version",         "allow-name",
    "allow-shell-version",   "allow-identifier",
    "allow-bundle-type",     "allow-register-listener",
    "allow-remove-listener", "allow-supports-multiple-windows",
};

constexpr std::array<std::string_view, 4> event_default{"allow-listen", "allow-unlisten",
                                                        "allow-emit", "allow-emit-to"};

constexpr std::array<std::string_view, 5> image_default{
    "allow-new", "allow-from-bytes", "allow-from-path", "allow-rgba", "allow-size"};

constexpr std::array<std::string_view, 22> menu_default{
    "allow-new",
    "allow-append",
    "allow-prepend",
    "allow-insert",
    "allow-remove",
    "allow-remove-at",
    "allow-items",
    "allow-get",
    "allow-popup",
    "allow-create-default",
    "allow-set-as-app-menu",
    "allow-set-as-window-menu",
    "allow-text",
    "allow-set-text",
    "allow-is-enabled",
    "allow-set-enabled",
    "allow-set-accelerator",
    "allow-set-as-windows-menu-for-nsapp",
    "allow-set-as-help-menu-for-nsapp",
    "allow-is-checked",
    "allow-set-checked",
    "allow-set-icon",
};

constexpr std::array<std::string_view, 8> path_default{
    "allow-resolve-directory", "allow-resolve", "allow-normalize", "allow-join",
    "allow-dirname",           "allow-extname", "allow-basename",  "allow-is-absolute",
};

constexpr std::array<std::string_view, 1> resources_default{"allow-close"};

constexpr std::array<std::string_view, 12> tray_default{
    "allow-new",
    "allow-get-by-id",
    "allow-remove-by-id",
    "allow-set-icon",
    "allow-set-menu",
    "allow-set-tooltip",
    "allow-set-title",
    "allow-set-visible",
    "allow-set-temp-dir-path",
    "allow-set-icon-as-template",
    "allow-set-icon-with-as-template",
    "allow-set-show-menu-on-left-click",
};

constexpr std::array<std::string_view, 4> webview_default{
    "allow-get-all-webviews", "allow-webview-position", "allow-webview-size",
    "allow-internal-toggle-devtools"};

// What any window may ask about itself, and the drag region's double press (which toggles the
// maximised size); changing the window is granted one operation at a time by the capability.
constexpr std::array<std::string_view, 28> window_default{
    "allow-get-all-windows",    "allow-scale-factor",
    "allow-inner-position",     "allow-outer-position",
    "allow-inner-size",         "allow-outer-size",
    "allow-is-fullscreen",      "allow-is-minimized",
    "allow-is-maximized",       "allow-is-focused",
    "allow-is-decorated",       "allow-is-resizable",
    "allow-is-maximizable",     "allow-is-minimizable",
    "allow-is-closable",        "allow-is-visible",
    "allow-is-enabled",         "allow-title",
    "allow-current-monitor",    "allow-primary-monitor",
    "allow-monitor-from-point", "allow-available-monitors",
    "allow-cursor-position",    "allow-theme",
    "allow-is-always-on-top",   "allow-activity-name",
    "allow-scene-identifier",   "allow-internal-toggle-maximize",
};

constexpr std::array<std::string_view, 9> core_default{
    "core:path:default",      "core:event:default", "core:window:default",
    "core:webview:default",   "core:app:default",   "core:image:default",
    "core:resources:default", "core:menu:default",  "core:tray:default",
};

constexpr std::array<std::string_view, 2> process_default{"allow-exit", "allow-restart"};

constexpr std::array<std::string_view, 4> updater_default{
    "allow-check", "allow-download", "allow-install", "allow-download-and-install"};

// Most of these sets belong to components Velkor does not have (app aside, the core ones:
// event, image, menu, path, resources, tray, webview). They are listed all the same because the
// page's capability grants `core:default`, which names them: the table must hold exactly what
// that grant yields, so that such a call is refused as "Command ... not found" (no component
// serves it) and not as "not allowed by ACL", the answer the page's code was written against.
constexpr std::array default_sets{
    DefaultSet{"core:default", core_default},
    DefaultSet{"core:app:default", app_default},
    DefaultSet{"core:event:default", event_default},
    DefaultSet{"core:image:default", image_default},
    DefaultSet{"core:menu:default", menu_default},
    DefaultSet{"core:path:default", path_default},
    DefaultSet{"core:resources:default", resources_default},
    DefaultSet{"core:tray:default", tray_default},
    DefaultSet{"core:webview:default", webview_default},
    DefaultSet{"core:window:default", window_default},
    DefaultSet{"process:default", process_default},
    DefaultSet{"updater:default", updater_default},
};

// --- The page's capability ----------------------------------------------------------------

// Local pages in the window "main" get the core defaults, the update and restart flow, and the
// four operations of the page's own window chrome. Nothing of the URL opener: the page has no
// links.
constexpr std::array<std::string_view, 7> page_capability_permissions{
    "core:default",
    "process:default",
    "updater:default",
    "core:window:allow-minimize",
    "core:window:allow-toggle-maximize",
    "core:window:allow-close",
    "core:window:allow-start-dragging",
};
constexpr std::array<std::string_view, 1> page_capability_windows{"main"};
constexpr Origin page_capability_origin = Origin::local;

// --- Resolution ---------------------------------------------------------------------------

struct QualifiedName {
    std::string_view manifest;
    std::string_view identifier;
};

QualifiedName qualify(std::string_view name, std::string_view owning_manifest) {
    const auto colon = name.rfind(':');
    if (colon == std::string_view::npos) {
        return {owning_manifest, name};
    }
    return {name.substr(0, colon), name.substr(colon + 1)};
}

// The component whose commands a manifest's permissions allow; empty for the "core" manifest,
// which only gathers the core sets.
std::string_view component_of(std::string_view manifest) {
    constexpr std::string_view core_prefix = "core:";
    if (manifest == "core") {
        return {};
    }
    if (manifest.starts_with(core_prefix)) {
        return manifest.substr(core_prefix.size());
    }
    return manifest;
}

std::string command_of(std::string_view permission) {
    std::string command{permission.substr(std::string_view{"allow-"}.size())};
    std::replace(command.begin(), command.end(), '-', '_');
    return command;
}

class Expander {
  public:
    explicit Expander(std::span<const DefaultSet> sets) : sets_(sets) {}

    void expand(std::string_view name, std::string_view owning_manifest) {
        const auto [manifest, identifier] = qualify(name, owning_manifest);
        const std::string full = std::string{manifest} + ":" + std::string{identifier};
        if (const DefaultSet* set = find_set(full)) {
            expand_set(*set, manifest);
        } else if (identifier.starts_with("allow-") && !component_of(manifest).empty()) {
            commands_.push_back("plugin:" + std::string{component_of(manifest)} + "|" +
                                command_of(identifier));
        } else {
            throw std::logic_error("unknown permission or set " + full);
        }
    }

    std::vector<std::string> sorted_commands() && {
        std::sort(commands_.begin(), commands_.end());
        commands_.erase(std::unique(commands_.begin(), commands_.end()), commands_.end());
        return std::move(commands_);
    }

  private:
    [[nodiscard]] const DefaultSet* find_set(std::string_view full) const {
        const auto found = std::find_if(sets_.begin(), sets_.end(),
                                        [&](const DefaultSet& set) { return set.name == full; });
        return found == sets_.end() ? nullptr : &*found;
    }

    void expand_set(const DefaultSet& set, std::string_view manifest) {
        if (std::find(open_sets_.begin(), open_sets_.end(), set.name) != open_sets_.end()) {
            throw std::logic_error("permission set " + std::string{set.name} + " contains itself");
        }
        open_sets_.push_back(set.name);
        for (const auto member : set.members) {
            expand(member, manifest);
        }
        open_sets_.pop_back();
    }

    std::span<const DefaultSet> sets_;
    std::vector<std::string_view> open_sets_;
    std::vector<std::string> commands_;
};

// The table's entries point into their own names, so the whole is built in place once and
// never moved.
class PageCommandTable {
  public:
    PageCommandTable()
        : names_(allowed_commands(default_sets, page_capability_permissions)),
          grants_(make_grants(names_)),
          table_(grants_) {}
    PageCommandTable(const PageCommandTable&) = delete;
    PageCommandTable& operator=(const PageCommandTable&) = delete;

    [[nodiscard]] const CommandTable& table() const { return table_; }

  private:
    static std::vector<CommandGrant> make_grants(const std::vector<std::string>& names) {
        std::vector<CommandGrant> grants;
        grants.reserve(names.size());
        for (const auto& name : names) {
            grants.push_back({name, page_capability_origin, page_capability_windows, {}});
        }
        return grants;
    }

    std::vector<std::string> names_;
    std::vector<CommandGrant> grants_;
    CommandTable table_;
};

}  // namespace

std::vector<std::string> allowed_commands(std::span<const DefaultSet> sets,
                                          std::span<const std::string_view> granted) {
    Expander expander{sets};
    for (const auto name : granted) {
        expander.expand(name, {});
    }
    return std::move(expander).sorted_commands();
}

const CommandTable& page_command_table() {
    static const PageCommandTable page_table;
    return page_table.table();
}

}  // namespace velkor::permissions
