#pragma once

#include <thread>

#include "shell/event_loop.h"

namespace velkor::gtk {

// The GTK main loop. One per process, living until the process ends (workers may still post
// to it while the program is closing).
class GtkEventLoop final : public shell::EventLoop {
  public:
    static GtkEventLoop& instance();

    void post(std::function<void()> task) override;
    // The first status wins: closing the window while an exit is on its way keeps the exit's.
    void quit(int status) override;
    [[nodiscard]] bool on_main_thread() const override;

    // Runs the loop until quit(); returns the status given to quit().
    [[nodiscard]] int run() const;

  private:
    GtkEventLoop();

    std::thread::id main_thread_;
    bool quitting_ = false;
    int status_ = 0;
};

}  // namespace velkor::gtk
