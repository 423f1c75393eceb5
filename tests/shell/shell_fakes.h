#pragma once

// Stand-ins for the platform parts of the shell: an event loop the test pumps by hand and a
// window that records what was asked of it.

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/outcome.h"
#include "shell/bridge.h"
#include "shell/component.h"
#include "shell/event_loop.h"
#include "shell/runtime.h"
#include "shell/window.h"

namespace velkor::testing {

class ManualLoop final : public shell::EventLoop {
  public:
    void post(std::function<void()> task) override {
        {
            std::lock_guard lock(mutex_);
            tasks_.push_back(std::move(task));
        }
        posted_.notify_all();
    }
    void quit(int status) override {
        if (!quit_status) quit_status = status;
    }
    [[nodiscard]] bool on_main_thread() const override {
        return std::this_thread::get_id() == main_;
    }

    // Runs queued tasks until `count` have run in all, waiting for workers to post them.
    void run_tasks(std::size_t count) {
        for (std::size_t done = 0; done < count; ++done) {
            std::function<void()> task;
            {
                std::unique_lock lock(mutex_);
                posted_.wait(lock, [&] { return !tasks_.empty(); });
                task = std::move(tasks_.front());
                tasks_.pop_front();
            }
            task();
        }
    }
    [[nodiscard]] std::size_t queued() {
        std::lock_guard lock(mutex_);
        return tasks_.size();
    }

    std::optional<int> quit_status;

  private:
    std::thread::id main_ = std::this_thread::get_id();
    std::mutex mutex_;
    std::condition_variable posted_;
    std::deque<std::function<void()>> tasks_;
};

// Where a reply ended up.
struct Answer {
    std::optional<Outcome> outcome;
    std::thread::id thread;
};

inline shell::Reply recording_reply(Answer& answer) {
    return shell::Reply([&answer](Outcome outcome) {
        answer.outcome = std::move(outcome);
        answer.thread = std::this_thread::get_id();
    });
}

// One call of an application command from the page of `window`, run until answered: the
// answer's JSON text, or "rejected: " and the rejection text.
inline std::string call_command(const shell::CommandHandler& handler, ManualLoop& loop,
                                shell::ShellRuntime& runtime, std::string_view name,
                                nlohmann::json args, std::string_view window = "main") {
    std::optional<std::string> answer;
    shell::Invocation invocation{
        std::move(args),
        shell::Reply(shell::deliver_on_main_thread(loop, [&answer](const Outcome& outcome) {
            answer = outcome.ok() ? outcome.json() : "rejected: " + outcome.message();
        }))};
    {
        const shell::ShellRuntime::CallScope scope(runtime, window);
        if (!handler(name, invocation, runtime)) {
            return "not served";
        }
    }
    while (!answer) {
        loop.run_tasks(1);
    }
    return *answer;
}

class FakeWindow final : public shell::Window {
  public:
    explicit FakeWindow(std::string label) : label_(std::move(label)) {}

    [[nodiscard]] std::string_view label() const override { return label_; }
    void minimize() override { calls.emplace_back("minimize"); }
    void toggle_maximize() override {
        calls.emplace_back("toggle_maximize");
        maximized = !maximized;
    }
    void close() override { calls.emplace_back("close"); }
    bool start_dragging() override {
        calls.emplace_back("start_dragging");
        return press_held;
    }
    [[nodiscard]] shell::WindowState state() const override {
        return {maximized,   false,       true,     true,     false, true,
                {1280, 800}, {1282, 802}, {11, 21}, {10, 20}, 2.0,   "Velkor"};
    }

    std::vector<std::string> calls;
    bool maximized = false;
    bool press_held = true;

  private:
    std::string label_;
};

}  // namespace velkor::testing
