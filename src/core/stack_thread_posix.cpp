/*
 * Runs a job on a fresh POSIX thread with a chosen stack size and blocks until it ends. The job is
 * moved to the heap and its address passes through pthread_create's void* argument to run_job,
 * which casts it back and calls it. ThreadAttributes lives only for the creation step; startup
 * errors become runtime_error naming the purpose.
 */
#include <pthread.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>

#include "core/stack_thread.h"

namespace velkor {

namespace {

// Owns a pthread attribute object.
class ThreadAttributes {
  public:
    // If init fails the constructor throws, so the destructor never destroys an uninitialised
    // object.
    ThreadAttributes() {
        if (const int error = pthread_attr_init(&attributes_); error != 0) {
            throw std::system_error(error, std::system_category(), "pthread_attr_init");
        }
    }
    ThreadAttributes(const ThreadAttributes&) = delete;
    ThreadAttributes& operator=(const ThreadAttributes&) = delete;
    ~ThreadAttributes() { pthread_attr_destroy(&attributes_); }

    void set_stack_size(std::size_t size) {
        if (const int error = pthread_attr_setstacksize(&attributes_, size); error != 0) {
            throw std::system_error(error, std::system_category(), "pthread_attr_setstacksize");
        }
    }
    [[nodiscard]] const pthread_attr_t* get() const { return &attributes_; }

  private:
    pthread_attr_t attributes_{};
};

// Matches the void*(void*) entry signature pthread_create requires; the argument is the heap
// std::function from run_on_thread_with_stack.
void* run_job(void* job) {
    (*static_cast<std::function<void()>*>(job))();
    return nullptr;
}

}  // namespace

void run_on_thread_with_stack(std::size_t stack_size, std::string_view purpose,
                              std::function<void()> job) {
    // On the heap so its address stays valid for the thread; freed on return once the join
    // succeeds.
    auto owned = std::make_unique<std::function<void()>>(std::move(job));
    pthread_t thread{};
    // Covers only startup: a failure here means the job never ran, and the attributes are
    // destroyed before the join.
    try {
        ThreadAttributes attributes;
        attributes.set_stack_size(stack_size);
        if (const int error = pthread_create(&thread, attributes.get(), run_job, owned.get());
            error != 0) {
            throw std::system_error(error, std::system_category(), "pthread_create");
        }
    } catch (const std::system_error& error) {
        throw std::runtime_error("cannot start the thread that " + std::string(purpose) + ": " +
                                 error.what());
    }
    // Outside the try so a join failure gets its own message rather than being reported as a start
    // failure.
    if (const int error = pthread_join(thread, nullptr); error != 0) {
        // The thread may still be running its job: leave the job to it rather than free it.
        static_cast<void>(owned.release());
        throw std::runtime_error("cannot wait for the thread that " + std::string(purpose) + ": " +
                                 std::system_category().message(error));
    }
}

}  // namespace velkor
