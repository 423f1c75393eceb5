#pragma once

#include <cstddef>
#include <functional>
#include <memory>

namespace velkor::shell {

// The async runtime: a fixed set of worker threads that run queued tasks side by side.
//
// The threads are detached and share the queue through a reference-counted state, so a
// task that is still waiting on the network when the program ends does not hold up the
// exit; the pool only stops handing out queued tasks once destroyed.
class WorkerPool {
  public:
    explicit WorkerPool(std::size_t threads = default_thread_count());
    ~WorkerPool();
    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;

    // Queues task; a free worker picks it up. Tasks must not throw.
    void spawn(std::function<void()> task);

    // Enough threads that a few slow requests never hold back a new one.
    static std::size_t default_thread_count();

    struct State;  // the queue the workers share

  private:
    std::shared_ptr<State> state_;
};

}  // namespace velkor::shell
