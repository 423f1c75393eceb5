#pragma once

#include <functional>
#include <stdexcept>
#include <utility>
#include <vector>

#include "core/app_context.h"
#include "shell/bridge.h"
#include "shell/component.h"

namespace velkor::shell {

// A failure while the application is being built (no display, no data folder, no web
// context...). Its text describes the failure for the person reading the error stream.
class StartupError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// Makes a component from the configuration when the application is built.
using ComponentFactory = std::function<ComponentPtr(const AppContext& context)>;

// What the program hands to a back end before the application exists: the components in the
// order they were registered, and the command handler.
class Builder {
  public:
    Builder& component(ComponentFactory factory) {
        factories_.push_back(std::move(factory));
        return *this;
    }
    Builder& command_handler(CommandHandler handler) {
        handler_ = std::move(handler);
        return *this;
    }

    [[nodiscard]] const std::vector<ComponentFactory>& components() const { return factories_; }
    [[nodiscard]] CommandHandler take_command_handler() { return std::move(handler_); }

  private:
    std::vector<ComponentFactory> factories_;
    CommandHandler handler_;
};

// A built application: run() opens the windows and runs the event loop on the calling (main)
// thread until the application ends, and returns the process's exit status.
class Application {
  public:
    virtual ~Application() = default;
    virtual int run() = 0;
};

}  // namespace velkor::shell
