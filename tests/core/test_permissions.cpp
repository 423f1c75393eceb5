/*
 * Checks the page command table and the bridge's routing against fixed expectations.
 * expected_grants lists the commands each component grants the main window's local page, and
 * expected_names flattens them into sorted "plugin:component|command" strings to compare with
 * page_command_table(). The decide() tests pass call sites made of window label, webview label and
 * origin. describe turns each Decision alternative into text, so one comparison checks both which
 * alternative came back and its fields. The remaining tests cover CommandTable's allow and deny
 * lookup, glob_match on labels and how allowed_commands expands default sets.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/command_table.h"
#include "core/permissions.h"

namespace velkor::permissions {
namespace {

// The string_view members point at string literals, so the static table below owns no strings.
struct ComponentCommands {
    std::string_view component;
    std::vector<std::string_view> commands;
};

// The commands the page's window may use, grouped by component.
const std::vector<ComponentCommands>& expected_grants() {
    // Built on the first call and kept for the life of the process; every caller gets the same
    // vector.
    static const std::vector<ComponentCommands> grants{
        {"app",
         {"bundle_type", "identifier", "name", "register_listener", "remove_listener",
          "supports_multiple_windows", "version", "shell_version"}},
        {"event", {"emit", "emit_to", "listen", "unlisten"}},
        {"image", {"from_bytes", "from_path", "new", "rgba", "size"}},
        {"menu",
         {"append",
          "create_default",
          "get",
          "insert",
          "is_checked",
          "is_enabled",
          "items",
          "new",
          "popup",
          "prepend",
          "remove",
          "remove_at",
          "set_accelerator",
          "set_as_app_menu",
          "set_as_help_menu_for_nsapp",
          "set_as_window_menu",
          "set_as_windows_menu_for_nsapp",
          "set_checked",
          "set_enabled",
          "set_icon",
          "set_text",
          "text"}},
        {"path",
         {"basename", "dirname", "extname", "is_absolute", "join", "normalize", "resolve",
          "resolve_directory"}},
        {"process", {"exit", "restart"}},
        {"resources", {"close"}},
        {"tray",
         {"get_by_id", "new", "remove_by_id", "set_icon", "set_icon_as_template",
          "set_icon_with_as_template", "set_menu", "set_show_menu_on_left_click",
          "set_temp_dir_path", "set_title", "set_tooltip", "set_visible"}},
        {"updater", {"check", "download", "download_and_install", "install"}},
        {"webview",
         {"get_all_webviews", "internal_toggle_devtools", "webview_position", "webview_size"}},
        {"window",
         {"activity_name",
          "available_monitors",
          "close",
          "current_monitor",
          "cursor_position",
          "get_all_windows",
          "inner_position",
          "inner_size",
          "internal_toggle_maximize",
          "is_always_on_top",
          "is_closable",
          "is_decorated",
          "is_enabled",
          "is_focused",
          "is_fullscreen",
          "is_maximizable",
          "is_maximized",
          "is_minimizable",
          "is_minimized",
          "is_resizable",
          "is_visible",
          "minimize",
          "monitor_from_point",
          "outer_position",
          "outer_size",
          "primary_monitor",
          "scale_factor",
          "scene_identifier",
          "start_dragging",
          "theme",
          "title",
          "toggle_maximize"}},
    };
    return grants;
}

// For example, component "process" with command "exit" gives "plugin:process|exit". Sorting lets
// the result be compared with the table's names sorted the same way, whatever order either list
// was built in.
std::vector<std::string> expected_names() {
    std::vector<std::string> names;
    for (const auto& [component, commands] : expected_grants()) {
        for (const auto command : commands) {
            names.push_back("plugin:" + std::string{component} + "|" + std::string{command});
        }
    }
    std::sort(names.begin(), names.end());
    return names;
}

// A site is window label, webview label and origin. other_window differs from main_window only in
// its labels and remote_page only in its origin, so each one isolates a single check.
constexpr CallSite main_window{"main", "main", Origin::local};
constexpr CallSite other_window{"settings", "settings", Origin::local};
constexpr CallSite remote_page{"main", "main", Origin::remote};

// Each grant is expected to be local-only, limited to the single window pattern "main" and to no
// webview pattern. The ASSERT ends the test before index 0 is read when a grant has no pattern.
TEST(PageCommandTable, GrantsExactlyTheListedCommandsToLocalPagesOfMain) {
    const CommandTable& table = page_command_table();
    std::vector<std::string> names;
    for (const auto& grant : table.allowed()) {
        names.emplace_back(grant.command);
        EXPECT_EQ(grant.origin, Origin::local) << grant.command;
        ASSERT_EQ(grant.window_patterns.size(), 1U) << grant.command;
        EXPECT_EQ(grant.window_patterns[0], "main");
        EXPECT_TRUE(grant.webview_patterns.empty()) << grant.command;
    }
    std::sort(names.begin(), names.end());
    // 102 is the sum of the lists in expected_grants (8+4+5+22+8+2+1+12+4+4+32). A failing count
    // shows plainly how many entries were added or dropped.
    EXPECT_EQ(names.size(), 102U);
    EXPECT_EQ(names, expected_names());
    EXPECT_TRUE(table.denied().empty());
}

// Each listed command must pass from main_window and fail from the two sites that each change one
// field. A grant that ignored the window pattern or the origin would show up here.
TEST(PageCommandTable, EveryEntryIsGrantedInMainOnly) {
    const CommandTable& table = page_command_table();
    for (const auto& name : expected_names()) {
        EXPECT_TRUE(table.allows(name, main_window)) << name;
        EXPECT_FALSE(table.allows(name, other_window)) << name;
        EXPECT_FALSE(table.allows(name, remote_page)) << name;
    }
}

// Maps each Decision alternative to a distinct prefix, so a single string comparison tells which
// alternative decide returned. The channel-data alternative carries nothing that is printed.
std::string describe(const Decision& decision) {
    struct Describer {
        std::string operator()(const ToAppHandler& d) const { return "handler " + d.name; }
        std::string operator()(const ToComponent& d) const {
            return "component " + d.component + " / " + d.command;
        }
        std::string operator()(const ToChannelData& /*unused*/) const { return "channel"; }
        std::string operator()(const Rejected& d) const { return "rejected: " + d.message; }
    };
    return std::visit(Describer{}, decision);
}

// The cases trace the order decide is expected to follow. The channel-data command passes from
// every site, remote included. A name starting with the exact, lowercase "plugin:" is checked
// against the table and, if granted, split into component and command. Any other name goes to the
// application handler from a local page in any window, but from a remote page it is refused unless
// the table has an entry for it.
TEST(BridgeDecision, FollowsTheDecisionOrder) {
    struct Case {
        std::string_view name;
        CallSite site;
        std::string expected;
    };
    // Case::name is a string_view, so the constant is held in a string that outlives cases.
    const std::string channel_name{channel_fetch_command};
    const auto cases = std::to_array<Case>({
        // The page's window chrome.
        {"plugin:window|minimize", main_window, "component window / minimize"},
        {"plugin:window|toggle_maximize", main_window, "component window / toggle_maximize"},
        {"plugin:window|close", main_window, "component window / close"},
        {"plugin:window|start_dragging", main_window, "component window / start_dragging"},
        {"plugin:window|internal_toggle_maximize", main_window,
         "component window / internal_toggle_maximize"},
        {"plugin:window|minimize", other_window,
         "rejected: Command plugin:window|minimize not allowed by ACL"},
        {"plugin:window|toggle_maximize", other_window,
         "rejected: Command plugin:window|toggle_maximize not allowed by ACL"},
        {"plugin:window|close", other_window,
         "rejected: Command plugin:window|close not allowed by ACL"},
        {"plugin:window|start_dragging", remote_page,
         "rejected: Command plugin:window|start_dragging not allowed by ACL"},
        // Present in the page's script, never granted.
        {"plugin:window|maximize", main_window,
         "rejected: Command plugin:window|maximize not allowed by ACL"},
        {"plugin:window|set_title", main_window,
         "rejected: Command plugin:window|set_title not allowed by ACL"},
        // Update flow.
        {"plugin:updater|check", main_window, "component updater / check"},
        {"plugin:updater|download_and_install", main_window,
         "component updater / download_and_install"},
        {"plugin:process|restart", main_window, "component process / restart"},
        {"plugin:process|exit", main_window, "component process / exit"},
        // The URL opener is registered but grants nothing.
        {"plugin:opener|open_url", main_window,
         "rejected: Command plugin:opener|open_url not allowed by ACL"},
        {"plugin:opener|reveal_item_in_dir", main_window,
         "rejected: Command plugin:opener|reveal_item_in_dir not allowed by ACL"},
        // An unknown component is refused before any component is looked up.
        {"plugin:nothing|x", main_window, "rejected: Command plugin:nothing|x not allowed by ACL"},
        {"plugin:window", main_window, "rejected: Command plugin:window not allowed by ACL"},
        {"plugin:window|", main_window, "rejected: Command plugin:window| not allowed by ACL"},
        {"plugin:window|close|extra", main_window,
         "rejected: Command plugin:window|close|extra not allowed by ACL"},
        {"Plugin:window|close", main_window, "handler Plugin:window|close"},
        // Application commands: local pages go to the handler unlooked-up.
        {"fetch_stats", main_window, "handler fetch_stats"},
        {"fetch_Stats", main_window, "handler fetch_Stats"},
        {"fetch_stats", other_window, "handler fetch_stats"},
        {"fetch_stats", remote_page, "rejected: Command fetch_stats not allowed by ACL"},
        // The channel-data command always passes.
        {channel_name, main_window, "channel"},
        {channel_name, other_window, "channel"},
        {channel_name, remote_page, "channel"},
    });
    for (const auto& [name, site, expected] : cases) {
        EXPECT_EQ(describe(decide(page_command_table(), name, site)), expected)
            << name << " from window " << site.window_label;
    }
}

// Both names are granted in every window here, so this shows the split on its own: with no bar the
// command is empty, and anything after a second bar is dropped, giving window / close.
TEST(BridgeDecision, SplitsComponentNamesAtTheBar) {
    const std::array<std::string_view, 1> any_window{"*"};
    const std::array grants{
        CommandGrant{"plugin:window", Origin::local, any_window, {}},
        CommandGrant{"plugin:window|close|extra", Origin::local, any_window, {}},
    };
    const CommandTable table{grants};
    EXPECT_EQ(describe(decide(table, "plugin:window", main_window)), "component window / ");
    EXPECT_EQ(describe(decide(table, "plugin:window|close|extra", main_window)),
              "component window / close");
}

// A remote grant limited to window "main" opens the application handler to the remote main page
// only; the same origin from window "other" is still refused.
TEST(BridgeDecision, RemotePagesNeedAnEntryForApplicationCommands) {
    const std::array<std::string_view, 1> main_only{"main"};
    const std::array grants{CommandGrant{"fetch_stats", Origin::remote, main_only, {}}};
    const CommandTable table{grants};
    EXPECT_EQ(describe(decide(table, "fetch_stats", remote_page)), "handler fetch_stats");
    EXPECT_EQ(describe(decide(table, "fetch_stats", CallSite{"other", "other", Origin::remote})),
              "rejected: Command fetch_stats not allowed by ACL");
}

TEST(BridgeDecision, NotFoundMessageNamesTheCommand) {
    EXPECT_EQ(not_found_message("fetch_Stats"), "Command fetch_Stats not found");
    EXPECT_EQ(not_found_message("maximize"), "Command maximize not found");
}

// close is allowed everywhere and denied in "main": the deny wins there and nowhere else. minimize
// is granted through webview patterns alone, so it matches on the second CallSite field rather
// than the window label, and it still needs the local origin.
TEST(CommandTableLookup, DeniedEntriesWinAndWebviewPatternsAlsoGrant) {
    const std::array<std::string_view, 1> all{"*"};
    const std::array<std::string_view, 1> main_only{"main"};
    const std::array<std::string_view, 1> panel_views{"panel-?"};
    const std::array allowed{
        CommandGrant{"plugin:window|close", Origin::local, all, {}},
        CommandGrant{"plugin:window|minimize", Origin::local, {}, panel_views},
    };
    const std::array denied{CommandGrant{"plugin:window|close", Origin::local, main_only, {}}};
    const CommandTable table{allowed, denied};

    EXPECT_FALSE(table.allows("plugin:window|close", main_window));
    EXPECT_TRUE(table.allows("plugin:window|close", other_window));
    EXPECT_TRUE(table.allows("plugin:window|minimize", CallSite{"x", "panel-1", Origin::local}));
    EXPECT_FALSE(table.allows("plugin:window|minimize", CallSite{"panel-1", "x", Origin::local}));
    EXPECT_FALSE(table.allows("plugin:window|minimize", CallSite{"x", "panel-1", Origin::remote}));
}

// Expected: matching is anchored at both ends and case-sensitive. "*" takes any run, empty
// included, and "?" takes one UTF-8 character, not one byte. Sets accept ranges and "!" or "^"
// negation, take "]" first and "-" last as literals, and may hold multibyte characters. An
// unclosed "[" is literal text.
TEST(GlobMatch, MatchesLabels) {
    struct Case {
        std::string_view pattern;
        std::string_view label;
        bool matches;
    };
    const auto cases = std::to_array<Case>({
        {"main", "main", true},
        {"main", "Main", false},
        {"main", "main2", false},
        {"main", "", false},
        {"", "", true},
        {"*", "", true},
        {"*", "anything at all", true},
        {"main-*", "main-", true},
        {"main-*", "main-settings", true},
        {"main-*", "mai", false},
        {"*-view", "a-b-view", true},
        {"*a*b*c", "xaxbxbxc", true},
        {"*a*b*c", "xaxbxbx", false},
        {"m?in", "main", true},
        {"m?in", "min", false},
        {"?", "é", true},  // one character, two bytes
        {"??", "é", false},
        {"w[0-9]", "w7", true},
        {"w[0-9]", "wx", false},
        {"w[!0-9]", "wx", true},
        {"w[^0-9]", "w7", false},
        {"[]x]", "]", true},
        {"[a-]", "-", true},
        {"[éa]", "é", true},
        {"[abc", "[abc", true},  // an unclosed set is literal text
        {"[abc", "a", false},
        {"**", "main", true},
    });
    for (const auto& [pattern, label, matches] : cases) {
        EXPECT_EQ(glob_match(pattern, label), matches) << pattern << " ~ " << label;
    }
}

// Forty stars and nine "a*" groups ending in "b" cannot match 2000 "a"s. A matcher that retried
// every star at every position could run very long, so finishing at all is the check; no time is
// asserted.
TEST(GlobMatch, StaysFastOnPathologicalPatterns) {
    const std::string label(2000, 'a');
    const std::string pattern = std::string(40, '*') + "a*a*a*a*a*a*a*a*a*b";
    EXPECT_FALSE(glob_match(pattern, label));
}

// Expected trace: core:default holds core:thing:default and demo:default. core:thing:default's
// allow-do-it and allow-undo give plugin:thing|do_it and plugin:thing|undo, and demo:default gives
// plugin:demo|run. core:thing:allow-undo names a permission directly and repeats undo, which
// appears once; demo:allow-stop adds plugin:demo|stop. The "core:" prefix is dropped, hyphens
// after "allow-" become underscores, and the result comes back sorted.
TEST(AllowedCommands, ExpandsNestedSetsAndDeduplicates) {
    const std::array<std::string_view, 2> inner{"allow-do-it", "allow-undo"};
    const std::array<std::string_view, 2> outer{"core:thing:default", "demo:default"};
    const std::array<std::string_view, 1> demo{"allow-run"};
    const std::array sets{
        DefaultSet{"core:thing:default", inner},
        DefaultSet{"core:default", outer},
        DefaultSet{"demo:default", demo},
    };
    const std::array<std::string_view, 3> granted{"core:default", "core:thing:allow-undo",
                                                  "demo:allow-stop"};
    EXPECT_EQ(allowed_commands(sets, granted),
              (std::vector<std::string>{"plugin:demo|run", "plugin:demo|stop", "plugin:thing|do_it",
                                        "plugin:thing|undo"}));
}

// Each name must throw std::logic_error. a:default and b:default contain each other, c:default
// holds a member that is neither a set nor an allow- permission, and nothing:default is no known
// set. The last two name a permission with no component after core, or with no component at all.
TEST(AllowedCommands, RefusesUnknownNamesAndCycles) {
    const std::array<std::string_view, 1> a_members{"b:default"};
    const std::array<std::string_view, 1> b_members{"a:default"};
    const std::array<std::string_view, 1> bad_members{"deny-everything"};
    const std::array sets{
        DefaultSet{"a:default", a_members},
        DefaultSet{"b:default", b_members},
        DefaultSet{"c:default", bad_members},
    };
    for (const std::string_view granted :
         {"a:default", "c:default", "nothing:default", "core:allow-x", "allow-x"}) {
        EXPECT_THROW(allowed_commands(sets, std::span{&granted, 1}), std::logic_error) << granted;
    }
}

}  // namespace
}  // namespace velkor::permissions
