#pragma once

#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "core/outcome.h"

namespace velkor::shell {

// The one-shot answer to one page call, from any thread: the bridge's sink carries the answer to
// the main thread (deliver_on_main_thread). A Reply left unanswered rejects when dropped, so a
// page never waits forever.
class Reply {
  public:
    using Sink = std::function<void(Outcome)>;

    explicit Reply(Sink sink);
    Reply(Reply&& other) noexcept;
    Reply& operator=(Reply&& other) noexcept;
    Reply(const Reply&) = delete;
    Reply& operator=(const Reply&) = delete;
    ~Reply();

    void resolve(std::string json_text);
    void reject(std::string message);
    void send(Outcome outcome);

  private:
    Sink sink_;
};

// One call a component receives: the command name (the part after "|") and its arguments.
struct Call {
    std::string command;
    nlohmann::json args;
    Reply reply;
};

class Window;

// What the shell offers its components.
class Runtime {
  public:
    virtual ~Runtime() = default;

    // Runs task on a worker thread of the pool.
    virtual void spawn(std::function<void()> task) = 0;
    // Runs task on the main thread, from the event loop.
    virtual void post(std::function<void()> task) = 0;
    // Ends the event loop; the process exits with status.
    virtual void exit(int status) = 0;
    // Starts the program anew from its executable path (as it was at start), then ends this one.
    virtual void restart() = 0;
    // The window of that label, or nullptr.
    virtual Window* window(std::string_view label) = 0;
    // Label of the window whose page made the call being handled.
    [[nodiscard]] virtual std::string_view calling_window_label() const = 0;
};

// A named set of "plugin:<name>|<command>" commands.
class Component {
  public:
    virtual ~Component() = default;

    [[nodiscard]] virtual std::string_view name() const = 0;
    // Returns false when the command is not one of this component's: the bridge then
    // rejects the call with "Command <command> not found". Otherwise the component owns
    // the reply and answers it, now or later.
    virtual bool handle(Call& call, Runtime& runtime) = 0;
};

using ComponentPtr = std::unique_ptr<Component>;

}  // namespace velkor::shell
