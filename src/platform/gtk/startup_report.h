#pragma once

#include <cstdint>

// The start-up benchmark's timeline (builds with test hooks, when the program is asked for its
// first-paint report): "velkor-startup <step> <ns>" lines on the standard output, in monotonic
// nanoseconds, the clock the benchmark reads exec's time from.
namespace velkor::gtk {

void enable_startup_report();
[[nodiscard]] bool startup_report_enabled();

// Prints the step with the time now.
void report_startup_step(const char* step);
// Prints the step with a time `ago_ns` before now: for what the page saw, told afterwards.
void report_startup_step(const char* step, std::int64_t ago_ns);

}  // namespace velkor::gtk
