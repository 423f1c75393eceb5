#pragma once

#include <cstddef>
#include <functional>
#include <string_view>

namespace velkor {

// Runs `job` on a new thread whose stack holds `stack_size` bytes, and waits for it to end
// (stack_thread_posix.cpp, stack_thread_win32.cpp). `job` must not throw. Throws
// std::runtime_error, naming the thread by what it does (`purpose`), when the thread cannot be
// started or waited for; the job is then not run, or may still run, and must own whatever it uses.
void run_on_thread_with_stack(std::size_t stack_size, std::string_view purpose,
                              std::function<void()> job);

}  // namespace velkor
