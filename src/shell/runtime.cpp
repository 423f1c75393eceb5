/*
 * Gives components their runtime over the shared loop and worker pool. It keeps non-owning
 * pointers to the open windows so that the application can end with its last one. It also tracks
 * which window's call is in progress.
 */
#include "shell/runtime.h"

#include <algorithm>
#include <utility>

namespace velkor::shell {

ShellRuntime::ShellRuntime(EventLoop& loop, WorkerPool& pool, std::function<bool()> relaunch)
    : loop_(loop), pool_(pool), relaunch_(std::move(relaunch)) {}

void ShellRuntime::spawn(std::function<void()> task) { pool_.spawn(std::move(task)); }

void ShellRuntime::post(std::function<void()> task) { loop_.post(std::move(task)); }

void ShellRuntime::exit(int status) { loop_.quit(status); }

void ShellRuntime::restart() {
    // Only end this instance once the next one is on its way; otherwise the user would be
    // left with no window at all.
    if (relaunch_ && relaunch_()) {
        loop_.quit(0);
    }
}

Window* ShellRuntime::window(std::string_view label) {
    const auto found = std::find_if(windows_.begin(), windows_.end(),
                                    [&](const Window* window) { return window->label() == label; });
    // Null when no window has the label; if labels repeat, the first match wins.
    return found == windows_.end() ? nullptr : *found;
}

std::string_view ShellRuntime::calling_window_label() const { return calling_window_; }

void ShellRuntime::add_window(Window& window) { windows_.push_back(&window); }

void ShellRuntime::remove_window(std::string_view label) {
    std::erase_if(windows_, [&](const Window* window) { return window->label() == label; });
}

void ShellRuntime::window_closed(std::string_view label) {
    // A label already removed, such as a window reported closed twice, does not quit again, and
    // neither does closing one window of several.
    const bool was_open = window(label) != nullptr;
    remove_window(label);
    if (was_open && windows_.empty()) {
        loop_.quit(0);
    }
}

// Saves the previous label and restores it on destruction, so nested calls unwind to the outer
// caller's window.
ShellRuntime::CallScope::CallScope(ShellRuntime& runtime, std::string_view window_label)
    : runtime_(runtime), previous_(std::exchange(runtime.calling_window_, window_label)) {}

ShellRuntime::CallScope::~CallScope() { runtime_.calling_window_ = std::move(previous_); }

}  // namespace velkor::shell
