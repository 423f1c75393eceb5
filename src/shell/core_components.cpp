/*
 * Implements the built-in "window", "app" and "process" components and the opener. Each handle()
 * returns false for a command it does not know, and the bridge then rejects that call as not
 * found. It returns true once it has taken the reply, even when it then rejects it. Answers are
 * JSON text: "null" for actions, and dump() of a value for queries and the app's strings.
 */
#include "shell/core_components.h"

#include <algorithm>
#include <nlohmann/json.hpp>
#include <utility>
#include <vector>

#include "shell/bridge.h"
#include "shell/origin.h"
#include "shell/window.h"

namespace velkor::shell {

namespace {

using nlohmann::json;

constexpr const char* json_null = "null";

// Compact JSON text. A string value such as abc becomes "abc" with its quotes, so the page
// receives a string.
std::string json_text(const json& value) { return value.dump(); }

// Example: a 800 by 600 size gives {"width":800,"height":600}.
json size_json(Size size) { return {{"width", size.width}, {"height", size.height}}; }

json position_json(Position position) { return {{"x", position.x}, {"y", position.y}}; }

class WindowComponent final : public Component {
  public:
    [[nodiscard]] std::string_view name() const override { return "window"; }

    // serves() is checked first, so an unknown command returns false before any window is looked
    // up.
    bool handle(Call& call, Runtime& runtime) override {
        const auto& command = call.command;
        if (!serves(command)) {
            return false;
        }
        // The page acts on its own window: a `label` argument is not looked at.
        Window* window = runtime.window(runtime.calling_window_label());
        // A missing window still counts as served: the reply is rejected and true is returned.
        if (window == nullptr) {
            call.reply.reject("window not found");
            return true;
        }
        if (command == "minimize") {
            window->minimize();
        } else if (command == "toggle_maximize" || command == "internal_toggle_maximize") {
            // On a window that is not resizable the toggle is skipped, but the call still resolves
            // with null.
            if (window->state().resizable) {
                window->toggle_maximize();
            }
        } else if (command == "close") {
            window->close();
        } else if (command == "start_dragging") {
            if (!window->start_dragging()) {
                call.reply.reject("no pointer press to start dragging the window from");
                return true;
            }
        } else {
            // Every other served command is a query. For example, is_focused resolves with true or
            // false and inner_size with a width/height object.
            call.reply.resolve(json_text(query(*window, command)));
            return true;
        }
        call.reply.resolve(json_null);
        return true;
    }

  private:
    // This list must match the branches of handle() and query(). A name added here with no branch
    // of its own would be answered with the window's title.
    static bool serves(std::string_view command) {
        static const std::vector<std::string_view> commands{"minimize",
                                                            "toggle_maximize",
                                                            "internal_toggle_maximize",
                                                            "close",
                                                            "start_dragging",
                                                            "is_maximized",
                                                            "is_minimized",
                                                            "is_focused",
                                                            "is_visible",
                                                            "is_decorated",
                                                            "is_resizable",
                                                            "inner_size",
                                                            "outer_size",
                                                            "inner_position",
                                                            "outer_position",
                                                            "scale_factor",
                                                            "title"};
        return std::find(commands.begin(), commands.end(), command) != commands.end();
    }

    static json query(const Window& window, std::string_view command) {
        // The state is read once, and the chosen field is taken from that copy.
        const WindowState state = window.state();
        if (command == "is_maximized") {
            return state.maximized;
        }
        if (command == "is_minimized") {
            return state.minimized;
        }
        if (command == "is_focused") {
            return state.focused;
        }
        if (command == "is_visible") {
            return state.visible;
        }
        if (command == "is_decorated") {
            return state.decorated;
        }
        if (command == "is_resizable") {
            return state.resizable;
        }
        if (command == "inner_size") {
            return size_json(state.inner_size);
        }
        if (command == "outer_size") {
            return size_json(state.outer_size);
        }
        if (command == "inner_position") {
            return position_json(state.inner_position);
        }
        if (command == "outer_position") {
            return position_json(state.outer_position);
        }
        if (command == "scale_factor") {
            return state.scale_factor;
        }
        return state.title;  // "title", the last query serves() lets through
    }
};

class AppComponent final : public Component {
  public:
    // The three strings are copied in, so the component does not depend on `context` after
    // construction.
    explicit AppComponent(const AppContext& context)
        : version_(context.identity.version),
          name_(context.package.name),
          identifier_(context.identity.identifier) {}

    [[nodiscard]] std::string_view name() const override { return "app"; }

    bool handle(Call& call, Runtime& /*runtime*/) override {
        if (call.command == "version") {
            call.reply.resolve(json_text(version_));
        } else if (call.command == "name") {
            call.reply.resolve(json_text(name_));
        } else if (call.command == "identifier") {
            call.reply.resolve(json_text(identifier_));
        } else {
            return false;
        }
        return true;
    }

  private:
    std::string version_;
    std::string name_;
    std::string identifier_;
};

class ProcessComponent final : public Component {
  public:
    [[nodiscard]] std::string_view name() const override { return "process"; }

    bool handle(Call& call, Runtime& runtime) override {
        if (call.command == "exit") {
            // A missing or out-of-range code has already been rejected by int_argument. The call
            // still counts as served, and the process does not exit.
            const auto code = int_argument(call.args, "exit", "code", call.reply);
            if (code) {
                runtime.exit(*code);
                // Parking keeps the reply alive. Dropping it would reject it, and the page would
                // see a failure while the program ends.
                park(std::move(call.reply));
            }
            return true;
        }
        if (call.command == "restart") {
            runtime.restart();
            park(std::move(call.reply));
            return true;
        }
        return false;
    }

  private:
    // The program is ending: the call is never answered, so the page never sees it fail.
    void park(Reply reply) { parked_.push_back(std::move(reply)); }

    // Parked replies live as long as the component and are never answered.
    std::vector<Reply> parked_;
};

}  // namespace

ComponentPtr make_window_component() { return std::make_unique<WindowComponent>(); }

ComponentPtr make_app_component(const AppContext& context) {
    return std::make_unique<AppComponent>(context);
}

ComponentPtr make_process_component() { return std::make_unique<ProcessComponent>(); }

OpenerComponent::OpenerComponent(SystemOpener opener, bool link_click_handling)
    : opener_(std::move(opener)), link_click_handling_(link_click_handling) {}

bool OpenerComponent::handle(Call& call, Runtime& /*runtime*/) {
    if (call.command != "open_url") {
        return false;
    }
    // A missing or non-string url has already been rejected by string_argument, so returning true
    // is all that is left.
    const auto url = string_argument(call.args, "open_url", "url", call.reply);
    if (!url) {
        return true;
    }
    // The address is checked before the opener is used, so a refused address never reaches the
    // system. An empty opener counts as a failure to open.
    if (!is_openable_externally(*url)) {
        call.reply.reject("not allowed to open " + *url);
    } else if (!opener_ || !opener_(*url)) {
        call.reply.reject("could not open " + *url);
    } else {
        call.reply.resolve(json_null);
    }
    return true;
}

// Returns false, so the web view keeps its own handling, when link-click handling is off, there is
// no opener, or the address may not go outside. Otherwise the result is whether the system took
// it.
bool OpenerComponent::handle_link_click(std::string_view url) const {
    if (!link_click_handling_ || !opener_ || !is_openable_externally(url)) {
        return false;
    }
    return opener_(std::string(url));
}

}  // namespace velkor::shell
