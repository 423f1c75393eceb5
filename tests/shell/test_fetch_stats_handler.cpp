// The fetch_stats handler with the real statistics request, against a real backend on loopback:
// a call waiting on a slow backend holds no thread, so a quick call is never queued behind it.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <string>

#include "app/command_handler.h"
#include "shell/bridge.h"
#include "shell/runtime.h"
#include "shell/shell_fakes.h"
#include "shell/worker_pool.h"
#include "support/loopback_http_server.h"

namespace velkor {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

TEST(FetchStatsHandler, AQuickCallAnswersWhileManySlowOnesWait) {
    // More than any worker pool has threads.
    constexpr std::size_t slow_calls = 24;
    std::atomic<bool> quick_answered{false};
    const velkor::test::LoopbackHttpServer backend(
        [&](httplib::Server& server, const velkor::test::LoopbackHttpServer& self) {
            server.Get("/v1/stats/slow", [&](const httplib::Request&, httplib::Response& r) {
                // Held until the quick call has its answer (or the test gives up).
                for (int i = 0; i < 400 && !quick_answered; ++i) {
                    self.hold(25ms);
                }
                r.set_content(R"({"slow":true})", "application/json");
            });
            server.Get("/v1/stats/quick", [](const httplib::Request&, httplib::Response& r) {
                r.set_content(R"({"quick":true})", "application/json");
            });
        },
        slow_calls + 4);
    ASSERT_EQ(setenv("VELKOR_BACKEND_URL", backend.url().c_str(), 1), 0);

    velkor::testing::ManualLoop loop;
    shell::WorkerPool pool(4);
    shell::ShellRuntime runtime(loop, pool, [] { return false; });
    auto handler = app::make_command_handler();
    std::vector<std::string> answers;
    const auto invoke = [&](const char* name) {
        shell::Invocation invocation{
            {{"username", name}},
            shell::Reply(shell::deliver_on_main_thread(loop, [&answers](Outcome outcome) {
                answers.push_back(outcome.ok() ? outcome.json() : outcome.message());
            }))};
        EXPECT_TRUE(handler("fetch_stats", invocation, runtime));
    };
    for (std::size_t i = 0; i < slow_calls; ++i) {
        invoke("slow");
    }
    invoke("quick");

    loop.run_tasks(1);
    quick_answered = true;
    ASSERT_EQ(answers.size(), 1U);
    EXPECT_EQ(answers.front(), R"({"quick":true})");
    loop.run_tasks(slow_calls);
    for (std::size_t i = 1; i <= slow_calls; ++i) {
        EXPECT_EQ(answers[i], R"({"slow":true})");
    }
    unsetenv("VELKOR_BACKEND_URL");
}

}  // namespace
}  // namespace velkor
