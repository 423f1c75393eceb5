// Windows: a thread with a stack of its own size, waited for.

#include <process.h>
#include <windows.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>

#include "core/stack_thread.h"

namespace velkor {

namespace {

unsigned __stdcall run_job(void* job) {
    (*static_cast<std::function<void()>*>(job))();
    return 0;
}

struct HandleCloser {
    void operator()(void* handle) const { CloseHandle(handle); }
};

}  // namespace

void run_on_thread_with_stack(std::size_t stack_size, std::string_view purpose,
                              std::function<void()> job) {
    auto owned = std::make_unique<std::function<void()>>(std::move(job));
    // STACK_SIZE_PARAM_IS_A_RESERVATION: the size is the stack's reserve, as on POSIX.
    const auto raw = _beginthreadex(nullptr, static_cast<unsigned>(stack_size), run_job,
                                    owned.get(), STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
    if (raw == 0) {
        throw std::runtime_error("cannot start the thread that " + std::string(purpose) + ": " +
                                 std::system_category().message(static_cast<int>(GetLastError())));
    }
    // _beginthreadex hands the thread's handle over as an integer.
    // NOLINTNEXTLINE(performance-no-int-to-ptr)
    const std::unique_ptr<void, HandleCloser> thread(reinterpret_cast<HANDLE>(raw));
    if (WaitForSingleObject(thread.get(), INFINITE) != WAIT_OBJECT_0) {
        static_cast<void>(owned.release());
        throw std::runtime_error("cannot wait for the thread that " + std::string(purpose) + ": " +
                                 std::system_category().message(static_cast<int>(GetLastError())));
    }
}

}  // namespace velkor
