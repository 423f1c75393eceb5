#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "shell/component.h"

namespace velkor::test {

// A Runtime for one test: spawned tasks run on threads of their own, posted tasks run on the
// test's thread (the "main thread") while it pumps them.
class FakeRuntime final : public shell::Runtime {
  public:
    ~FakeRuntime() override {
        for (auto& worker : workers_) {
            worker.join();
        }
    }

    void spawn(std::function<void()> task) override { workers_.emplace_back(std::move(task)); }

    void post(std::function<void()> task) override {
        {
            const std::lock_guard lock(mutex_);
            posted_.push_back(std::move(task));
        }
        wake_.notify_one();
    }

    void exit(int status) override { exit_status = status; }
    void restart() override { restarted = true; }
    shell::Window* window(std::string_view) override { return nullptr; }
    [[nodiscard]] std::string_view calling_window_label() const override { return "main"; }

    // Runs posted tasks until done() holds; false when it does not within the timeout.
    bool pump_until(const std::function<bool()>& done,
                    std::chrono::seconds timeout = std::chrono::seconds(30)) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (!done()) {
            std::function<void()> task;
            {
                std::unique_lock lock(mutex_);
                if (!wake_.wait_until(lock, deadline, [this] { return !posted_.empty(); })) {
                    return false;
                }
                task = std::move(posted_.front());
                posted_.pop_front();
            }
            task();
        }
        return true;
    }

    std::optional<int> exit_status;
    bool restarted = false;

  private:
    std::vector<std::thread> workers_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> posted_;
};

}  // namespace velkor::test
