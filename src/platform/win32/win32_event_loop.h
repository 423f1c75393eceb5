#pragma once

#include <windows.h>

#include <deque>
#include <functional>
#include <map>
#include <mutex>

#include "platform/win32/unique_handle.h"
#include "shell/event_loop.h"

namespace velkor::win32 {

// The main thread's message loop. Tasks from any thread wait in a queue, and a message to a
// message-only window wakes the loop for them: a window's messages, unlike a thread's, are
// still dispatched while a modal loop of the system runs (a move, a resize, a file dialog).
// One per process, living until the process ends (workers may still post while it closes).
class Win32EventLoop final : public shell::PlatformLoop {
  public:
    // Made on the main thread, on the first call.
    static Win32EventLoop& instance();

    void post(std::function<void()> task) override;
    [[nodiscard]] bool on_main_thread() const override;

    // Runs task from the loop once `milliseconds` have passed; main thread only.
    void post_after(unsigned milliseconds, std::function<void()> task);

    // Runs the loop until quit(); returns the status given to quit().
    int run();
    // Runs the tasks queued now and the window messages waiting now, then returns: for tests.
    void run_pending();

  private:
    Win32EventLoop();
    void end_loop(int status) override;
    static LRESULT CALLBACK window_procedure(HWND window, UINT message, WPARAM wparam,
                                             LPARAM lparam);
    void run_tasks();
    void run_timer(UINT_PTR timer);
    // One wake-up message at a time is enough: it runs every task queued until then.
    void wake();

    DWORD main_thread_;
    WindowHandle window_;
    std::mutex mutex_;
    std::deque<std::function<void()>> tasks_;
    bool wake_pending_ = false;
    // Main thread only, by their timer's number.
    std::map<UINT_PTR, std::function<void()>> timed_;
    UINT_PTR next_timer_ = 1;
};

}  // namespace velkor::win32
