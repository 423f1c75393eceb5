// The quit protocol every platform's loop shares: whichever thread asks, the loop is ended once,
// on the main thread, with the first status asked for.

#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "shell/event_loop.h"

namespace velkor::shell {
namespace {

// A platform loop whose "platform" is a queue the test drains by hand.
class QueueLoop final : public PlatformLoop {
  public:
    void post(std::function<void()> task) override {
        const std::lock_guard lock(mutex_);
        tasks_.push_back(std::move(task));
    }
    [[nodiscard]] bool on_main_thread() const override {
        return std::this_thread::get_id() == main_;
    }
    void run_queued() {
        std::deque<std::function<void()>> ready;
        {
            const std::lock_guard lock(mutex_);
            ready.swap(tasks_);
        }
        for (auto& task : ready) {
            task();
        }
    }

    std::vector<int> ended_with;
    bool ended_off_main = false;
    using PlatformLoop::exit_status;
    using PlatformLoop::quitting;

  private:
    void end_loop(int status) override {
        ended_with.push_back(status);
        ended_off_main = ended_off_main || !on_main_thread();
    }

    std::thread::id main_ = std::this_thread::get_id();
    std::mutex mutex_;
    std::deque<std::function<void()>> tasks_;
};

TEST(PlatformLoop, EndsOnceWithTheFirstStatus) {
    QueueLoop loop;
    EXPECT_FALSE(loop.quitting());
    loop.quit(3);
    loop.quit(0);
    EXPECT_TRUE(loop.quitting());
    EXPECT_EQ(loop.exit_status(), 3);
    EXPECT_EQ(loop.ended_with, std::vector<int>{3});
}

TEST(PlatformLoop, AQuitFromAWorkerIsCarriedToTheMainThreadInItsTurn) {
    QueueLoop loop;
    std::vector<int> ran;
    std::thread worker([&] {
        loop.post([&] { ran.push_back(1); });
        loop.quit(7);
        loop.post([&] { ran.push_back(2); });
    });
    worker.join();
    // Nothing ends before the main thread gets to it.
    EXPECT_FALSE(loop.quitting());
    EXPECT_TRUE(loop.ended_with.empty());
    loop.quit(9);  // the window closed meanwhile, on the main thread: it comes first
    loop.run_queued();
    EXPECT_EQ(loop.ended_with, std::vector<int>{9});
    EXPECT_EQ(loop.exit_status(), 9);
    EXPECT_EQ(ran, (std::vector<int>{1, 2}));
    EXPECT_FALSE(loop.ended_off_main);
}

TEST(PlatformLoop, AWorkersQuitWinsWhenItArrivesFirst) {
    QueueLoop loop;
    std::thread worker([&] { loop.quit(7); });
    worker.join();
    loop.run_queued();
    loop.quit(0);
    EXPECT_EQ(loop.ended_with, std::vector<int>{7});
    EXPECT_FALSE(loop.ended_off_main);
}

}  // namespace
}  // namespace velkor::shell
