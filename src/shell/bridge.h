#pragma once

#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "core/permissions.h"
#include "shell/component.h"
#include "shell/component_registry.h"
#include "shell/event_loop.h"

namespace velkor::shell {

class ShellRuntime;

// The bridge between the page and the host.
//
// Page side (shell/bridge/*.js, injected by the back end at document start, top frame only,
// before the page's own script; the wire format is in page_channel.h):
//   globalThis.__VELKOR__ is a frozen, non-writable object
//       { invoke(command: string, args?: Record<string, unknown>): Promise<unknown> }
//   Its presence (an object with an `invoke` function) is the marker that tells the page it
//   runs inside the host. `invoke` resolves with the JSON value the host answers, or rejects
//   with a plain string: the rejection text itself, never an Error object.
//   A primary-button press on an element carrying `data-velkor-drag-region` (on the element's
//   own background: event.target is that element) invokes "plugin:window|start_dragging";
//   a double press there invokes "plugin:window|internal_toggle_maximize".
//
// Host side: every call goes through permissions::decide() with the calling page's window
// label, web-view label and origin, then to the application's command handler or to the
// registered component of that name.

// One application command call (a name without the "plugin:" prefix), handed to the handler.
struct Invocation {
    nlohmann::json args;
    Reply reply;
};

// The application's command handler. Returns false when it does not serve `name`; the bridge
// then rejects the call with "Command <name> not found". Otherwise it owns the reply.
using CommandHandler =
    std::function<bool(std::string_view name, Invocation& invocation, Runtime& runtime)>;

// Where a call comes from, decided by the back end from the page's own URL.
struct CallOrigin {
    std::string window_label;
    std::string webview_label;
    permissions::Origin origin = permissions::Origin::remote;
};

// "invalid argument `key` of command `command`: problem", the bridge's words for a bad argument.
std::string argument_error(std::string_view command, std::string_view key,
                           std::string_view problem);
// "a string", "a number", "null", ...: what a JSON value is, for those words.
std::string_view json_kind(const nlohmann::json& value);

// Reads a required string argument of `command`. On failure, rejects `reply` with a text that
// names the argument and the command, and returns nothing.
std::optional<std::string> string_argument(const nlohmann::json& args, std::string_view command,
                                           std::string_view key, Reply& reply);
// The same for a whole number that fits an int.
std::optional<int> int_argument(const nlohmann::json& args, std::string_view command,
                                std::string_view key, Reply& reply);

// A sink that hands every answer to `deliver` on the main thread, whichever thread answers.
// `deliver` (and what it holds) is only ever run and released on the main thread.
Reply::Sink deliver_on_main_thread(EventLoop& loop, std::function<void(Outcome)> deliver);

class Bridge {
  public:
    Bridge(const permissions::CommandTable& table, const ComponentRegistry& components,
           CommandHandler handler, ShellRuntime& runtime);

    // Decides and dispatches one call on the main thread. The reply is answered exactly once:
    // at once for a refusal, or later by the handler or the component.
    void dispatch(const CallOrigin& from, std::string_view command, nlohmann::json args,
                  Reply reply);

  private:
    const permissions::CommandTable& table_;
    const ComponentRegistry& components_;
    CommandHandler handler_;
    ShellRuntime& runtime_;
};

}  // namespace velkor::shell
