#include "shell/worker_pool.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <utility>

namespace velkor::shell {

// The queue is the one place where threads meet; everything a task needs travels inside it.
struct WorkerPool::State {
    std::mutex mutex;
    std::condition_variable wake;
    std::deque<std::function<void()>> tasks;
    bool stopping = false;
};

namespace {

void run_worker(const std::shared_ptr<WorkerPool::State>& state) {
    for (;;) {
        std::function<void()> task;
        {
            std::unique_lock lock(state->mutex);
            state->wake.wait(lock, [&] { return state->stopping || !state->tasks.empty(); });
            if (state->stopping) {
                return;
            }
            task = std::move(state->tasks.front());
            state->tasks.pop_front();
        }
        task();
    }
}

}  // namespace

WorkerPool::WorkerPool(std::size_t threads) : state_(std::make_shared<State>()) {
    for (std::size_t i = 0; i < std::max<std::size_t>(threads, 1); ++i) {
        std::thread([state = state_] { run_worker(state); }).detach();
    }
}

WorkerPool::~WorkerPool() {
    std::deque<std::function<void()>> abandoned;
    {
        std::lock_guard lock(state_->mutex);
        state_->stopping = true;
        abandoned.swap(state_->tasks);
    }
    state_->wake.notify_all();
    // `abandoned` goes out of scope here, outside the lock: dropping a task drops the reply it
    // holds, which rejects the call it belonged to.
}

void WorkerPool::spawn(std::function<void()> task) {
    {
        std::lock_guard lock(state_->mutex);
        if (state_->stopping) {
            return;
        }
        state_->tasks.push_back(std::move(task));
    }
    state_->wake.notify_one();
}

std::size_t WorkerPool::default_thread_count() {
    return std::clamp<std::size_t>(std::thread::hardware_concurrency(), 4, 8);
}

}  // namespace velkor::shell
