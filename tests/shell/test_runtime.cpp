// Replies, the hand-over of answers to the main thread, the worker pool and the fetch_stats
// handler running on it.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/command_handler.h"
#include "shell/bridge.h"
#include "shell/runtime.h"
#include "shell/shell_fakes.h"
#include "shell/worker_pool.h"

namespace velkor {
namespace {

using nlohmann::json;
using testing::Answer;
using testing::recording_reply;

// Lets a set number of threads wait for each other. std::latch would do, but its wait in
// mingw-w64's GCC 12 library now and then never returned under Wine; a mutex and a condition
// variable do not lean on that code.
class Rendezvous {
  public:
    explicit Rendezvous(int expected) : remaining_(expected) {}

    // The last thread to arrive wakes the others; the rest wait on a predicate, so a spurious
    // wake-up does not let them through early. remaining_ is never reset, so each Rendezvous
    // serves one round of exactly `expected` arrivals.
    void arrive_and_wait() {
        std::unique_lock lock(mutex_);
        if (--remaining_ == 0) {
            everyone_here_.notify_all();
            return;
        }
        everyone_here_.wait(lock, [this] { return remaining_ == 0; });
    }

  private:
    std::mutex mutex_;
    std::condition_variable everyone_here_;
    int remaining_;
};

// Only the first answer counts; a Reply destroyed unanswered rejects; moving one passes the duty
// to answer without answering.
TEST(Reply, AnswersOnceAndRejectsWhenDroppedUnanswered) {
    Answer first;
    {
        shell::Reply reply = recording_reply(first);
        reply.resolve("1");
        reply.reject("too late");
    }
    ASSERT_TRUE(first.outcome);
    EXPECT_TRUE(first.outcome->ok());
    EXPECT_EQ(first.outcome->json(), "1");

    Answer dropped;
    { shell::Reply reply = recording_reply(dropped); }
    ASSERT_TRUE(dropped.outcome);
    EXPECT_FALSE(dropped.outcome->ok());

    Answer moved;
    {
        shell::Reply reply = recording_reply(moved);
        shell::Reply taken(std::move(reply));
        EXPECT_FALSE(moved.outcome);  // moving hands the answer on, it does not send one
        taken.resolve("2");
    }
    EXPECT_EQ(moved.outcome->json(), "2");
}

// Records on which thread it is destroyed.
struct ThreadWitness {
    std::thread::id* destroyed_on;
    ~ThreadWitness() { *destroyed_on = std::this_thread::get_id(); }
};

// The witness lives inside the callback, so destroyed_on shows where the callback itself is freed,
// not only where it runs.
TEST(DeliverOnMainThread, AnswersFromAWorkerArriveAndAreReleasedOnTheMainThread) {
    testing::ManualLoop loop;
    std::thread::id delivered_on;
    std::thread::id destroyed_on;
    auto witness = std::make_shared<ThreadWitness>(ThreadWitness{&destroyed_on});
    shell::Reply reply(
        shell::deliver_on_main_thread(loop, [&delivered_on, witness = std::move(witness)](Outcome) {
            delivered_on = std::this_thread::get_id();
        }));

    std::thread worker([reply = std::move(reply)]() mutable { reply.resolve("true"); });
    worker.join();
    // A default-constructed id means the callback has not run: resolving on the worker only queues
    // the delivery.
    EXPECT_EQ(delivered_on, std::thread::id{});  // not yet: it waits in the loop's queue
    loop.run_tasks(1);
    EXPECT_EQ(delivered_on, std::this_thread::get_id());
    EXPECT_EQ(destroyed_on, std::this_thread::get_id());
}

TEST(WorkerPool, RunsTasksSideBySide) {
    shell::WorkerPool pool(3);
    // Each task blocks until all three are running, so the futures only become ready when the pool
    // runs three tasks at once; the ten-second wait bounds a hang.
    Rendezvous all_running(3);
    std::promise<void> done[3];
    for (auto& finished : done) {
        pool.spawn([&all_running, &finished] {
            all_running.arrive_and_wait();  // only returns once all three run at once
            finished.set_value();
        });
    }
    for (auto& finished : done) {
        EXPECT_EQ(finished.get_future().wait_for(std::chrono::seconds(10)),
                  std::future_status::ready);
    }
}

TEST(WorkerPool, QueuedTasksLeftAtTheEndRejectTheirCalls) {
    testing::ManualLoop loop;
    Answer answer;
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    {
        shell::WorkerPool pool(1);
        std::promise<void> started;
        // Holds the pool's one thread, so the next task can only be queued.
        pool.spawn([&started, released] {
            started.set_value();
            released.wait();
        });
        started.get_future().wait();
        auto reply = std::make_shared<shell::Reply>(recording_reply(answer));
        pool.spawn([reply] { reply->resolve("1"); });
    }
    // The queued task never ran, yet its reply must be rejected by the time the blocked task is
    // released.
    release.set_value();
    ASSERT_TRUE(answer.outcome);
    EXPECT_FALSE(answer.outcome->ok());
}

class HandlerTest : public ::testing::Test {
  protected:
    testing::ManualLoop loop_;
    shell::WorkerPool pool_{4};
    shell::ShellRuntime runtime_{loop_, pool_, [] { return false; }};
};

TEST_F(HandlerTest, OverlappingFetchesRunSideBySideAndEachGetsItsOwnAnswer) {
    Rendezvous both_running(2);
    std::atomic<int> calls{0};
    std::vector<std::thread> requests;
    auto handler = app::make_command_handler(
        [&](const stats::StatsQuery& query, std::function<void(Outcome)> done) {
            ++calls;
            requests.emplace_back([&both_running, name = query.username, done = std::move(done)] {
                both_running.arrive_and_wait();
                done(Outcome::resolved(json{{"name", name}}.dump()));
            });
        });

    Answer first;
    Answer second;
    for (auto [name, answer] : {std::pair{"Alpha", &first}, std::pair{"Beta", &second}}) {
        shell::Invocation invocation{
            {{"username", name}},
            shell::Reply(shell::deliver_on_main_thread(
                loop_, [answer](Outcome outcome) { answer->outcome = std::move(outcome); }))};
        // The handler returns at once: the request answers when it ends.
        EXPECT_TRUE(handler("fetch_stats", invocation, runtime_));
    }
    // Answers from the request threads only reach `first` and `second` once the loop runs the two
    // queued deliveries.
    loop_.run_tasks(2);
    for (auto& request : requests) {
        request.join();
    }
    EXPECT_EQ(calls, 2);
    EXPECT_EQ(first.outcome->json(), R"({"name":"Alpha"})");
    EXPECT_EQ(second.outcome->json(), R"({"name":"Beta"})");
}

TEST_F(HandlerTest, ServesOnlyFetchStatsByteForByte) {
    auto handler = app::make_command_handler(
        [](const stats::StatsQuery&, const std::function<void(Outcome)>& done) {
            done(Outcome::resolved("0"));
        });
    // Only the exact name is served. Any other name returns false and leaves the reply unanswered,
    // for the bridge to report.
    for (const char* name : {"fetch_Stats", "fetch_stats ", " fetch_stats", "FETCH_STATS", ""}) {
        Answer answer;
        shell::Invocation invocation{{{"username", "x"}}, recording_reply(answer)};
        EXPECT_FALSE(handler(name, invocation, runtime_)) << name;
        EXPECT_FALSE(answer.outcome);  // left to the bridge's "not found"
    }
}

TEST_F(HandlerTest, ABadUsernameIsRefusedBeforeAnyRequest) {
    std::atomic<int> calls{0};
    auto handler = app::make_command_handler(
        [&](const stats::StatsQuery&, const std::function<void(Outcome)>& done) {
            ++calls;
            done(Outcome::resolved("0"));
        });
    // A missing username, a non-string one or a wrong key is rejected with text naming the
    // argument, and the fetcher is never called.
    for (const json& args : {json::object(), json{{"username", 7}}, json{{"name", "x"}}}) {
        Answer answer;
        shell::Invocation invocation{args, recording_reply(answer)};
        EXPECT_TRUE(handler("fetch_stats", invocation, runtime_));
        ASSERT_TRUE(answer.outcome) << args;
        EXPECT_NE(answer.outcome->message().find("`username` of command `fetch_stats`"),
                  std::string::npos);
    }
    EXPECT_EQ(calls, 0);
}

TEST_F(HandlerTest, TakesAnAccountIdAndAPlatformAndRefusesBadOnesBeforeAnyRequest) {
    const std::string id = "0f3a9c1e5b7d4e2a9c8b6d4f2a1e3c5b";
    struct Case {
        json args;
        std::optional<std::string> id;  // the query's account id, when the call is served
        stats::Platform platform;
        std::string refusal;  // the rejection text, when it is not
    };
    const std::string bad_id(stats::bad_account_id_message);
    const std::string bad_platform(stats::bad_platform_message);
    // accountId is optional and null means absent; it must be exactly 32 hexadecimal characters of
    // either case. Platform defaults to epic and accepts only the lowercase names; other values
    // get the fixed refusal texts.
    const std::vector<Case> cases = {
        {{{"username", "Brakko"}}, std::nullopt, stats::Platform::epic, ""},
        {{{"username", "Brakko"}, {"accountId", id}}, id, stats::Platform::epic, ""},
        {{{"username", "Brakko"}, {"accountId", "0F3A9C1E5B7D4E2A9C8B6D4F2A1E3C5B"}},
         "0F3A9C1E5B7D4E2A9C8B6D4F2A1E3C5B",
         stats::Platform::epic,
         ""},
        {{{"username", "Brakko"}, {"accountId", nullptr}, {"platform", nullptr}},
         std::nullopt,
         stats::Platform::epic,
         ""},
        {{{"username", "Brakko"}, {"platform", "psn"}}, std::nullopt, stats::Platform::psn, ""},
        {{{"username", "Brakko"}, {"platform", "xbl"}}, std::nullopt, stats::Platform::xbl, ""},
        {{{"username", "Brakko"}, {"platform", "epic"}}, std::nullopt, stats::Platform::epic, ""},
        {{{"username", "Brakko"}, {"accountId", id.substr(1)}}, {}, {}, bad_id},
        {{{"username", "Brakko"}, {"accountId", id + "0"}}, {}, {}, bad_id},
        {{{"username", "Brakko"}, {"accountId", "../../v1/stats/" + id.substr(15)}},
         {},
         {},
         bad_id},
        {{{"username", "Brakko"}, {"accountId", "0f3a9c1e5b7d4e2a9c8b6d4f2a1e3c5g"}},
         {},
         {},
         bad_id},
        {{{"username", "Brakko"}, {"accountId", 12}}, {}, {}, bad_id},
        {{{"username", "Brakko"}, {"platform", "PSN"}}, {}, {}, bad_platform},
        {{{"username", "Brakko"}, {"platform", "switch"}}, {}, {}, bad_platform},
        {{{"username", "Brakko"}, {"platform", 1}}, {}, {}, bad_platform},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.dump());
        std::vector<stats::StatsQuery> asked;
        // Built anew for each case, so `asked` holds only that case's queries.
        auto handler = app::make_command_handler(
            [&](const stats::StatsQuery& query, const std::function<void(Outcome)>& done) {
                asked.push_back(query);
                done(Outcome::resolved("0"));
            });
        Answer answer;
        shell::Invocation invocation{c.args, recording_reply(answer)};
        EXPECT_TRUE(handler("fetch_stats", invocation, runtime_));
        ASSERT_TRUE(answer.outcome);
        // A refused case is answered with the fixed message and makes no query.
        if (!c.refusal.empty()) {
            EXPECT_TRUE(asked.empty());
            EXPECT_FALSE(answer.outcome->ok());
            EXPECT_EQ(answer.outcome->message(), c.refusal);
            continue;
        }
        ASSERT_EQ(asked.size(), 1U);
        EXPECT_EQ(asked[0].username, "Brakko");
        EXPECT_EQ(asked[0].account_id, c.id);
        EXPECT_EQ(asked[0].platform, c.platform);
    }
}

}  // namespace
}  // namespace velkor
