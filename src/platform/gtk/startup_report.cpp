/*
 * Prints timed start-up steps for the benchmark, but only after `enable_startup_report`; otherwise
 * every report call returns at once.
 */
#include "platform/gtk/startup_report.h"

#include <cstdio>
#include <ctime>

namespace velkor::gtk {

namespace {

bool enabled = false;  // set once, before the event loop starts; read on the main thread only

std::int64_t monotonic_ns() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    // For example, 3 s and 5 ns give 3'000'000'005.
    return static_cast<std::int64_t>(now.tv_sec) * 1'000'000'000LL + now.tv_nsec;
}

}  // namespace

void enable_startup_report() { enabled = true; }

bool startup_report_enabled() { return enabled; }

void report_startup_step(const char* step) { report_startup_step(step, 0); }

// A nonzero `ago_ns` moves the printed time back from now. The flush makes each line reach a pipe
// at once, even if the program dies soon after.
void report_startup_step(const char* step, std::int64_t ago_ns) {
    if (!enabled) {
        return;
    }
    static_cast<void>(std::printf("velkor-startup %s %lld\n", step,
                                  static_cast<long long>(monotonic_ns() - ago_ns)));
    static_cast<void>(std::fflush(stdout));
}

}  // namespace velkor::gtk
