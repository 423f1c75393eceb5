/*
 * Turns page calls into host work. dispatch asks permissions::decide for a route, then does one of
 * four things: rejects at once, hands an Invocation to the application's command handler, hands a
 * Call to the component the route names, or refuses a channel-data call. The argument helpers read
 * one typed argument. On a bad one they reject the reply themselves with argument_error's text, so
 * callers only need to test the returned optional. deliver_on_main_thread builds the reply sinks
 * that carry answers from worker threads back to the event loop.
 */
#include "shell/bridge.h"

#include <limits>
#include <memory>
#include <type_traits>
#include <utility>
#include <variant>

#include "shell/runtime.h"

namespace velkor::shell {

namespace {

using nlohmann::json;

// The argument `key` of `args`, or nullptr when it is absent (or args is no object).
const json* find_argument(const json& args, std::string_view key) {
    // An array or scalar `args` counts as having no arguments at all, so every caller reports its
    // key as missing.
    if (!args.is_object()) {
        return nullptr;
    }
    const auto found = args.find(key);
    return found == args.end() ? nullptr : &*found;
}

// What the bridge says about a channel-data call: this shell hands out no message channels.
constexpr std::string_view channel_command_name = "fetch";

}  // namespace

std::string argument_error(std::string_view command, std::string_view key,
                           std::string_view problem) {
    std::string text = "invalid argument `";
    text.append(key).append("` of command `").append(command).append("`: ").append(problem);
    return text;
}

std::string_view json_kind(const json& value) {
    switch (value.type()) {
        case json::value_t::null:
            return "null";
        case json::value_t::boolean:
            return "a boolean";
        case json::value_t::string:
            return "a string";
        case json::value_t::array:
            return "an array";
        case json::value_t::object:
            return "an object";
        case json::value_t::number_float:
        case json::value_t::number_integer:
        case json::value_t::number_unsigned:
            return "a number";
        default:
            return "a value of another kind";
    }
}

// Example: args {"url": 5} read for key "url" of "open_url" rejects with "invalid argument `url`
// of command `open_url`: expected a string, got a number".
std::optional<std::string> string_argument(const json& args, std::string_view command,
                                           std::string_view key, Reply& reply) {
    const json* value = find_argument(args, key);
    if (value == nullptr) {
        reply.reject(argument_error(command, key, "the argument is missing"));
        return std::nullopt;
    }
    if (!value->is_string()) {
        reply.reject(argument_error(command, key,
                                    "expected a string, got " + std::string(json_kind(*value))));
        return std::nullopt;
    }
    return value->get<std::string>();
}

// Floats are refused even when whole. 2.5 gives "expected a whole number of 32 bits", and "3"
// gives "expected a number, got a string".
std::optional<int> int_argument(const json& args, std::string_view command, std::string_view key,
                                Reply& reply) {
    const json* value = find_argument(args, key);
    if (value == nullptr) {
        reply.reject(argument_error(command, key, "the argument is missing"));
        return std::nullopt;
    }
    // Signed and unsigned JSON integers are checked separately against int's range. For example,
    // 3000000000 is stored unsigned, exceeds INT_MAX and is refused, while -5 passes the signed
    // test.
    const bool fits = (value->is_number_integer() &&
                       value->get<std::int64_t>() >= std::numeric_limits<int>::min() &&
                       value->get<std::int64_t>() <= std::numeric_limits<int>::max()) ||
                      (value->is_number_unsigned() &&
                       value->get<std::uint64_t>() <=
                           static_cast<std::uint64_t>(std::numeric_limits<int>::max()));
    if (!fits) {
        reply.reject(argument_error(
            command, key,
            value->is_number() ? "expected a whole number of 32 bits"
                               : "expected a number, got " + std::string(json_kind(*value))));
        return std::nullopt;
    }
    // Reached only for values inside int's range, so the narrowing cast keeps the value.
    return static_cast<int>(value->get<std::int64_t>());
}

// The loop is captured by reference, so it must outlive every copy of the returned sink.
Reply::Sink deliver_on_main_thread(EventLoop& loop, std::function<void(Outcome)> deliver) {
    auto shared = std::make_shared<std::function<void(Outcome)>>(std::move(deliver));
    return [&loop, shared = std::move(shared)](Outcome outcome) mutable {
        // Take the only reference out of the sink, so that whatever `deliver` holds is released
        // by the main thread, never by the worker that answered.
        auto target = std::move(shared);
        // A second call on this same sink object finds the pointer already moved out and does
        // nothing, so only its first outcome is delivered.
        if (!target) {
            return;
        }
        // On the main thread the answer goes to `deliver` at once, with no trip through the loop.
        if (loop.on_main_thread()) {
            (*target)(std::move(outcome));
            return;
        }
        // From a worker, the function and the outcome travel together in the posted task, so the
        // last reference to `deliver` is dropped when that task ends on the main thread.
        loop.post([target = std::move(target), outcome = std::move(outcome)]() mutable {
            (*target)(std::move(outcome));
        });
    };
}

Bridge::Bridge(const permissions::CommandTable& table, const ComponentRegistry& components,
               CommandHandler handler, ShellRuntime& runtime)
    : table_(table), components_(components), handler_(std::move(handler)), runtime_(runtime) {}

void Bridge::dispatch(const CallOrigin& from, std::string_view command, json args, Reply reply) {
    const permissions::CallSite site{from.window_label, from.webview_label, from.origin};
    auto decision = permissions::decide(table_, command, site);
    // The scope opens before any route runs, so calling_window_label() names the caller's window
    // while the handler or component handles the call.
    ShellRuntime::CallScope scope(runtime_, from.window_label);

    std::visit(
        [&](auto& route) {
            using Route = std::decay_t<decltype(route)>;
            if constexpr (std::is_same_v<Route, permissions::Rejected>) {
                reply.reject(std::move(route.message));
            } else if constexpr (std::is_same_v<Route, permissions::ToAppHandler>) {
                Invocation invocation{std::move(args), std::move(reply)};
                // An empty handler, or one that returns false, leaves the reply inside
                // `invocation` unanswered, and it is rejected here as not found.
                if (!handler_ || !handler_(route.name, invocation, runtime_)) {
                    invocation.reply.reject(permissions::not_found_message(route.name));
                }
            } else if constexpr (std::is_same_v<Route, permissions::ToComponent>) {
                // The route names the component and the command separately. A missing component is
                // reported with the command's name.
                Component* component = components_.find(route.component);
                if (component == nullptr) {
                    reply.reject(permissions::not_found_message(route.command));
                    return;
                }
                Call call{route.command, std::move(args), std::move(reply)};
                // A false return means the component did not take the reply, so it is still ours
                // to reject.
                if (!component->handle(call, runtime_)) {
                    call.reply.reject(permissions::not_found_message(route.command));
                }
            } else {
                // If a new kind of route is added to the decision, this fails to compile until a
                // branch handles it.
                static_assert(std::is_same_v<Route, permissions::ToChannelData>);
                reply.reject(permissions::not_found_message(channel_command_name));
            }
        },
        decision);
}

}  // namespace velkor::shell
