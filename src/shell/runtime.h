#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/component.h"
#include "shell/event_loop.h"
#include "shell/window.h"
#include "shell/worker_pool.h"

namespace velkor::shell {

// The Runtime the components get: the event loop, the worker pool, the open windows and the
// way to start the program anew. Lives, like the loop, until the process ends.
class ShellRuntime final : public Runtime {
  public:
    // `relaunch` starts a new instance of the program and says whether it could.
    ShellRuntime(EventLoop& loop, WorkerPool& pool, std::function<bool()> relaunch);

    void spawn(std::function<void()> task) override;
    void post(std::function<void()> task) override;
    void exit(int status) override;
    void restart() override;
    Window* window(std::string_view label) override;
    [[nodiscard]] std::string_view calling_window_label() const override;

    void add_window(Window& window);
    void remove_window(std::string_view label);
    // A window the user or the page closed: the application ends with its last window.
    void window_closed(std::string_view label);
    [[nodiscard]] EventLoop& loop() { return loop_; }

    // Marks whose call is being handled for as long as it lives.
    class CallScope {
      public:
        CallScope(ShellRuntime& runtime, std::string_view window_label);
        ~CallScope();
        CallScope(const CallScope&) = delete;
        CallScope& operator=(const CallScope&) = delete;

      private:
        ShellRuntime& runtime_;
        std::string previous_;
    };

  private:
    EventLoop& loop_;
    WorkerPool& pool_;
    std::function<bool()> relaunch_;
    std::vector<Window*> windows_;
    std::string calling_window_;
};

}  // namespace velkor::shell
