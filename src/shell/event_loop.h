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

// What every platform's loop does the same when asked to quit: a call from another thread is
// carried to the main thread, and the first status wins (closing the window while an exit is on
// its way keeps the exit's). A platform says only how its own loop ends.
class PlatformLoop : public EventLoop {
  public:
    void quit(int status) final;

  protected:
    [[nodiscard]] bool quitting() const { return quitting_; }
    [[nodiscard]] int exit_status() const { return status_; }

  private:
    // Called once, on the main thread.
    virtual void end_loop(int status) = 0;

    bool quitting_ = false;
    int status_ = 0;
};

}  // namespace velkor::shell
