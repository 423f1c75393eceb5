#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <thread>

namespace velkor {

// One thread that runs work in order: as soon as possible (in the order posted) or at a given
// time. Started on first use; stop() (or destruction) ends it and drops the work not yet run.
class TaskThread {
  public:
    using Clock = std::chrono::steady_clock;

    TaskThread() = default;
    TaskThread(const TaskThread&) = delete;
    TaskThread& operator=(const TaskThread&) = delete;
    ~TaskThread();

    void post(std::function<void()> work) { post_at(Clock::time_point::min(), std::move(work)); }
    void post_at(Clock::time_point when, std::function<void()> work);
    void stop();

  private:
    void run();

    std::mutex mutex_;
    std::condition_variable wake_;
    std::multimap<Clock::time_point, std::function<void()>> pending_;
    bool stopping_ = false;
    std::thread thread_;
};

}  // namespace velkor
