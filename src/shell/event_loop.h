#pragma once

#include <functional>

namespace velkor::shell {

// The main thread's event loop as the platform-neutral shell needs it.
class EventLoop {
  public:
    virtual ~EventLoop() = default;

    // Queues task to run on the main thread from the loop. Callable from any thread; the
    // task is owned by the loop until it runs (or until the loop is gone).
    virtual void post(std::function<void()> task) = 0;
    // Ends the loop; the program then exits with status.
    virtual void quit(int status) = 0;
    // True on the thread that runs the loop.
    [[nodiscard]] virtual bool on_main_thread() const = 0;
};

}  // namespace velkor::shell
