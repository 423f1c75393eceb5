// The Win32 main loop: tasks posted from other threads run on the main thread, in order, and the
// first status given to quit is the one run() returns.

#include <gtest/gtest.h>
#include <windows.h>

#include <thread>
#include <vector>

#include "platform/win32/win32_event_loop.h"

namespace velkor::win32 {
namespace {

TEST(Win32EventLoop, RunsWorkersTasksOnTheMainThreadInOrderUntilTheFirstQuit) {
    Win32EventLoop& loop = Win32EventLoop::instance();
    const DWORD main_thread = GetCurrentThreadId();
    std::vector<int> ran;
    bool all_on_main = true;
    std::thread worker([&] {
        EXPECT_FALSE(loop.on_main_thread());
        for (int i = 0; i < 1000; ++i) {
            loop.post([&, i] {
                all_on_main = all_on_main && GetCurrentThreadId() == main_thread;
                ran.push_back(i);
            });
        }
        // From a worker, quit goes through the queue too: after every task posted before it.
        loop.quit(7);
        loop.quit(9);
    });
    worker.join();
    EXPECT_TRUE(loop.on_main_thread());
    EXPECT_EQ(loop.run(), 7);
    ASSERT_EQ(ran.size(), 1000U);
    for (int i = 0; i < 1000; ++i) {
        ASSERT_EQ(ran[static_cast<std::size_t>(i)], i);
    }
    EXPECT_TRUE(all_on_main);
}

// Delayed tasks (a retry after a pause) run from the loop once their time has come, the
// shorter wait first, and never before a task posted at once.
TEST(Win32EventLoop, DelayedTasksRunAfterTheirPauseInTheOrderTheyAreDue) {
    Win32EventLoop& loop = Win32EventLoop::instance();
    std::vector<char> ran;
    loop.post_after(1500, [&] { ran.push_back('b'); });
    loop.post_after(1000, [&] { ran.push_back('a'); });
    loop.post([&] { ran.push_back('n'); });
    loop.run_pending();
    EXPECT_EQ(ran, std::vector<char>{'n'});
    for (int attempt = 0; attempt < 400 && ran.size() < 3; ++attempt) {
        Sleep(10);
        loop.run_pending();
    }
    EXPECT_EQ(ran, (std::vector<char>{'n', 'a', 'b'}));
}

}  // namespace
}  // namespace velkor::win32
