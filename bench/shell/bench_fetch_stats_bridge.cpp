// Overlapping fetch_stats calls through the bridge, the way the page makes them: each call is
// dispatched by shell::Bridge to the application's command handler and answered through the
// main loop.
//
//   cmake --build build-test --target bench_fetch_stats_bridge -j2 &&
//     build-test/bench/shell/bench_fetch_stats_bridge
//
// Per run: 64 calls to a backend that answers after 200 ms, then at once one call to a backend
// that answers at once. Targets: the quick call answers in under 20 ms; all 64 slow calls
// within 300 ms of their start.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "app/command_handler.h"
#include "core/permissions.h"
#include "shell/bridge.h"
#include "shell/component_registry.h"
#include "shell/runtime.h"
#include "shell/shell_fakes.h"
#include "shell/worker_pool.h"
#include "support/loopback_http_server.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using velkor::test::LoopbackHttpServer;

constexpr std::size_t slow_calls = 64;
constexpr int runs = 5;

double milliseconds_since(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

double median(std::vector<double> samples) {
    std::nth_element(samples.begin(), samples.begin() + samples.size() / 2, samples.end());
    return samples[samples.size() / 2];
}

struct Run {
    double quick_ms = 0;
    double slow_all_ms = 0;
    std::size_t answered = 0;
};

}  // namespace

int main() {
    using namespace velkor;
    // The slow and the quick backend are one server: the name picks the delay.
    const LoopbackHttpServer backend(
        [](httplib::Server& server) {
            server.Get("/v1/stats/slow", [](const httplib::Request&, httplib::Response& r) {
                std::this_thread::sleep_for(200ms);
                r.set_content(R"({"slow":true})", "application/json");
            });
            server.Get("/v1/stats/quick", [](const httplib::Request&, httplib::Response& r) {
                r.set_content(R"({"quick":true})", "application/json");
            });
        },
        slow_calls + 8);
    setenv("VELKOR_BACKEND_URL", backend.url().c_str(), 1);

    testing::ManualLoop loop;
    shell::WorkerPool pool;
    shell::ShellRuntime runtime(loop, pool, [] { return false; });
    shell::ComponentRegistry components;
    shell::Bridge bridge(permissions::page_command_table(), components, app::make_command_handler(),
                         runtime);
    const shell::CallOrigin page{"main", "main", permissions::Origin::local};

    std::vector<double> quick_samples;
    std::vector<double> slow_samples;
    std::printf("%zu calls to a 200 ms backend plus one to an instant one, through the bridge\n",
                slow_calls);
    for (int run = 0; run <= runs; ++run) {  // run 0 warms up threads and libcurl
        Run result;
        std::size_t slow_answered = 0;
        const auto start = Clock::now();
        for (std::size_t i = 0; i < slow_calls; ++i) {
            bridge.dispatch(
                page, "fetch_stats", {{"username", "slow"}},
                shell::Reply(shell::deliver_on_main_thread(loop, [&](const Outcome& outcome) {
                    result.answered += outcome.ok() ? 1 : 0;
                    if (++slow_answered == slow_calls) {
                        result.slow_all_ms = milliseconds_since(start);
                    }
                })));
        }
        const auto quick_start = Clock::now();
        bridge.dispatch(
            page, "fetch_stats", {{"username", "quick"}},
            shell::Reply(shell::deliver_on_main_thread(loop, [&](const Outcome& outcome) {
                result.answered += outcome.ok() ? 1 : 0;
                result.quick_ms = milliseconds_since(quick_start);
            })));
        loop.run_tasks(slow_calls + 1);
        std::printf("  run %d%s: quick call %6.1f ms, all %zu slow calls %6.1f ms, %zu/%zu ok\n",
                    run, run == 0 ? " (warm-up)" : "", result.quick_ms, slow_calls,
                    result.slow_all_ms, result.answered, slow_calls + 1);
        if (run > 0) {
            quick_samples.push_back(result.quick_ms);
            slow_samples.push_back(result.slow_all_ms);
        }
    }
    std::printf("  median: quick %6.1f ms (target < 20), all slow %6.1f ms (target <= 300)\n",
                median(quick_samples), median(slow_samples));
    std::printf("  worst:  quick %6.1f ms, all slow %6.1f ms\n",
                *std::max_element(quick_samples.begin(), quick_samples.end()),
                *std::max_element(slow_samples.begin(), slow_samples.end()));
    return 0;
}
