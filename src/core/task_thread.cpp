#include "core/task_thread.h"

#include <utility>

namespace velkor {

TaskThread::~TaskThread() { stop(); }

void TaskThread::post_at(Clock::time_point when, std::function<void()> work) {
    {
        const std::lock_guard lock(mutex_);
        if (stopping_) {
            return;
        }
        // Equal times keep the order they were posted in.
        pending_.emplace(when, std::move(work));
        if (!thread_.joinable()) {
            thread_ = std::thread([this] { run(); });
        }
    }
    wake_.notify_all();
}

void TaskThread::stop() {
    {
        const std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable()) {
        // From its own work (which then held the last owner) it can only be let go.
        if (thread_.get_id() == std::this_thread::get_id()) {
            thread_.detach();
        } else {
            thread_.join();
        }
    }
    // Dropped outside the lock: the work may own what posts more.
    std::multimap<Clock::time_point, std::function<void()>> dropped;
    const std::lock_guard lock(mutex_);
    dropped.swap(pending_);
}

void TaskThread::run() {
    std::unique_lock lock(mutex_);
    while (!stopping_) {
        if (pending_.empty()) {
            wake_.wait(lock);
            continue;
        }
        const auto next = pending_.begin()->first;
        if (Clock::now() < next) {
            wake_.wait_until(lock, next);
            continue;
        }
        auto work = std::move(pending_.begin()->second);
        pending_.erase(pending_.begin());
        lock.unlock();
        work();
        lock.lock();
    }
}

}  // namespace velkor
