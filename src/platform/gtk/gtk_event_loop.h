#pragma once

#include <thread>

#include "shell/event_loop.h"

namespace velkor::gtk {

// The GTK main loop. One per process, living until the process ends (workers may still post
// to it while the program is closing).
class GtkEventLoop final : public shell::PlatformLoop {
  public:
    static GtkEventLoop& instance();

    void post(std::function<void()> task) override;
    [[nodiscard]] bool on_main_thread() const override;

    // Runs the loop until quit(); returns the status given to quit().
    [[nodiscard]] int run() const;

  private:
    GtkEventLoop();
    void end_loop(int status) override;

    std::thread::id main_thread_;
};

}  // namespace velkor::gtk
