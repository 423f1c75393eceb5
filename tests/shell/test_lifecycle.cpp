// The life cycle every back end shares: the single-instance decision, the start order, the
// windows, the end and the restart, over a back end that records what it is asked.

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/app_context.h"
#include "shell/application.h"
#include "shell/core_components.h"
#include "shell/lifecycle.h"
#include "shell/shell_fakes.h"

namespace velkor {
namespace {

using nlohmann::json;
using Journal = std::vector<std::string>;

// What the fake back end does while its loop "runs": it gets the hooks' arguments it kept.
struct LoopScript {
    // Called by RecordingBackEnd::run_loop with the bridge kept by prepare_pages and the on_closed
    // callbacks gathered by open_window, in the order the windows were opened, so closers.front()
    // closes the first window, main.
    std::function<void(shell::Bridge& bridge, std::vector<std::function<void()>>& closers)> run;
};

// Answers primary() with the flag it was built with, and journals each report() call. The tests
// see "report" after prepare_pages when the instance is primary, and only when run() is called
// when it is not.
class RecordingClaim final : public shell::InstanceClaim {
  public:
    RecordingClaim(Journal& journal, bool primary) : journal_(journal), primary_(primary) {}
    [[nodiscard]] bool primary() const override { return primary_; }
    void report() const override { journal_.emplace_back("report"); }

  private:
    Journal& journal_;
    bool primary_;
};

// Wraps a testing::FakeWindow under the requested label; each lifecycle call on it adds a journal
// line naming that label.
class RecordingWindow final : public shell::OpenWindow {
  public:
    RecordingWindow(Journal& journal, std::string label)
        : journal_(journal), window_(std::move(label)) {}
    shell::Window& window() override { return window_; }
    void load(const std::string& url) override {
        journal_.push_back("load " + std::string(window_.label()) + " " + url);
    }
    void show() override { journal_.push_back("show " + std::string(window_.label())); }
    // Says what the page asked of the window before it went.
    void destroy_quietly() override {
        // Appends each call the page made on the fake window, so a minimize from the page shows up
        // as "destroy main after minimize".
        std::string entry = "destroy " + std::string(window_.label());
        for (const auto& call : window_.calls) {
            entry += " after " + call;
        }
        journal_.push_back(entry);
    }

  private:
    Journal& journal_;
    testing::FakeWindow window_;
};

// Journals every hook the application calls, in call order; the tests compare that journal to the
// expected start and end sequence.
class RecordingBackEnd final : public shell::BackEnd {
  public:
    RecordingBackEnd(Journal& journal, bool primary, LoopScript script)
        : journal_(journal), primary_(primary), script_(std::move(script)) {}

    std::unique_ptr<shell::InstanceClaim> claim_instance(const AppContext& context) override {
        journal_.push_back("claim " + context.identity.identifier);
        return std::make_unique<RecordingClaim>(journal_, primary_);
    }
    void open_display(const AppContext& /*context*/) override {
        journal_.emplace_back("open_display");
        // The line is journaled before the throw, so a failed start leaves "open_display" as the
        // last entry and no component is made.
        if (fail_display) {
            throw shell::StartupError("no display");
        }
    }
    void prepare_pages(const AppContext& /*context*/, shell::Bridge& bridge,
                       const shell::OpenerComponent* opener) override {
        journal_.push_back(opener != nullptr ? "prepare_pages with opener" : "prepare_pages");
        // Kept for run_loop, which dereferences it with no null check, so prepare_pages must run
        // before run_loop.
        bridge_ = &bridge;
    }
    std::unique_ptr<shell::OpenWindow> open_window(const shell::WindowRequest& request) override {
        journal_.push_back("open_window " + request.description.label);
        // The close callbacks are kept in the order the windows open, which is the order the
        // script indexes them in.
        closers_.push_back(request.on_closed);
        return std::make_unique<RecordingWindow>(journal_, request.description.label);
    }
    [[nodiscard]] shell::EventLoop& loop() override { return loop_; }
    int run_loop() override {
        journal_.emplace_back("run_loop");
        // The script acts first, as the page or user would; then every task queued at that point
        // is run.
        script_.run(*bridge_, closers_);
        loop_.run_tasks(loop_.queued());
        // With no quit requested, the status is -1; the tests read -1 as "the loop would still be
        // running".
        return loop_.quit_status.value_or(-1);
    }
    void close_pages() override { journal_.emplace_back("close_pages"); }

    bool fail_display = false;

  private:
    Journal& journal_;
    bool primary_;
    LoopScript script_;
    testing::ManualLoop loop_;
    shell::Bridge* bridge_ = nullptr;
    std::vector<std::function<void()>> closers_;
};

// Each test builds one application from context_, so it edits context_ first and then calls build.
class LifecycleTest : public ::testing::Test {
  protected:
    std::unique_ptr<shell::Application> build(bool primary, LoopScript script,
                                              bool fail_display = false) {
        // Both component factories journal when they are called, which shows they run after
        // open_display and before prepare_pages.
        shell::Builder builder;
        builder.component([this](const AppContext&) -> shell::ComponentPtr {
            journal_.emplace_back("make opener");
            return std::make_unique<shell::OpenerComponent>(nullptr, true);
        });
        builder.component([this](const AppContext&) {
            journal_.emplace_back("make process");
            return shell::make_process_component();
        });
        auto back_end = std::make_unique<RecordingBackEnd>(journal_, primary, std::move(script));
        back_end->fail_display = fail_display;
        // The relaunch hook journals each attempt and reports success from relaunch_works_, so a
        // test can make a restart fail.
        shell::LifecycleOptions options{{}, [this] {
                                            journal_.emplace_back("relaunch");
                                            return relaunch_works_;
                                        }};
        // context_ is moved into the application; any test that builds again must first assign a
        // fresh context, as the exit and restart test does.
        return shell::build_application(std::move(builder), std::move(context_), std::move(options),
                                        std::move(back_end));
    }

    // The page of window `main` calls `command`, as the back end's transport would hand it on.
    static LoopScript page_calls(std::string command, json args = json::object()) {
        // The reply drops its outcome, so the command's effect can only be seen in the journal or
        // in the exit status.
        return {[command = std::move(command), args = std::move(args)](
                    shell::Bridge& bridge, std::vector<std::function<void()>>& /*closers*/) {
            bridge.dispatch({"main", "main", permissions::Origin::local}, command, args,
                            shell::Reply([](const Outcome&) {}));
        }};
    }

    AppContext context_ = make_app_context(assets::AssetTable({}));
    Journal journal_;
    bool relaunch_works_ = true;
};

// Closing the only window quits with status 0. The windows are destroyed before close_pages, which
// comes last.
TEST_F(LifecycleTest, StartsInOrderAndClosingTheLastWindowEndsWithStatusZero) {
    auto application = build(
        true,
        {[](shell::Bridge&, std::vector<std::function<void()>>& closers) { closers.front()(); }});
    const int status = application->run();
    EXPECT_EQ(status, 0);
    // A primary instance reports its claim only after prepare_pages and before any window opens.
    EXPECT_EQ(journal_, (Journal{"claim com.velkor.app", "open_display", "make opener",
                                 "make process", "prepare_pages with opener", "report",
                                 "open_window main", "load main velkor://localhost/index.html",
                                 "show main", "run_loop", "destroy main", "close_pages"}));
}

// hidden is opened and loaded but never shown; later has create false, so it is never opened at
// all.
TEST_F(LifecycleTest, OpensOnlyWindowsToCreateAndShowsOnlyVisibleOnes) {
    WindowDescription hidden = context_.windows.front();
    hidden.label = "hidden";
    hidden.visible = false;
    WindowDescription later = context_.windows.front();
    later.label = "later";
    later.create = false;
    context_.windows.push_back(hidden);
    context_.windows.push_back(later);
    // Closing one of two windows leaves the program running.
    auto application = build(
        true,
        {[](shell::Bridge&, std::vector<std::function<void()>>& closers) { closers.front()(); }});
    // hidden stays open after main closes, so nothing quits and run returns -1; both windows are
    // still destroyed at the end.
    EXPECT_EQ(application->run(), -1);
    // Skips the six start entries: the claim, open_display, both component factories,
    // prepare_pages and report.
    const Journal opened(journal_.begin() + 6, journal_.end());
    EXPECT_EQ(opened,
              (Journal{"open_window main", "load main velkor://localhost/index.html", "show main",
                       "open_window hidden", "load hidden velkor://localhost/index.html",
                       "run_loop", "destroy main", "destroy hidden", "close_pages"}));
}

// A non-primary instance stops after the claim: build journals only the claim, and run only adds
// report before returning 0.
TEST_F(LifecycleTest, ASecondStartSaysSoAndEndsAtOnceWithStatusZeroHavingTouchedNothing) {
    auto application = build(false, {[](shell::Bridge&, std::vector<std::function<void()>>&) {
                                 ADD_FAILURE() << "the loop ran";
                             }});
    EXPECT_EQ(journal_, (Journal{"claim com.velkor.app"}));
    EXPECT_EQ(application->run(), 0);
    EXPECT_EQ(journal_, (Journal{"claim com.velkor.app", "report"}));
}

TEST_F(LifecycleTest, AStartFailureStopsBeforeAnyComponentIsMade) {
    // The throw comes out of build itself, before any component factory or page preparation.
    EXPECT_THROW(build(true, {}, true), shell::StartupError);
    EXPECT_EQ(journal_, (Journal{"claim com.velkor.app", "open_display"}));
}

TEST_F(LifecycleTest, ExitAndRestartEndTheLoopOnlyWhenTheyCan) {
    struct Case {
        std::string command;
        json args;
        bool relaunch_works;
        int status;
        int relaunches;
    };
    // Exit ends the loop with the given code and does not relaunch. A restart ends with status 0
    // only when the relaunch works; otherwise it tries once and the loop goes on (-1).
    const std::vector<Case> cases{
        {"plugin:process|exit", {{"code", 3}}, true, 3, 0},
        {"plugin:process|restart", json::object(), true, 0, 1},
        // No new instance: this one keeps running rather than leave the user with nothing.
        {"plugin:process|restart", json::object(), false, -1, 1},
    };
    for (const auto& each : cases) {
        // The journal and the context are reset for each case, because build moves context_ away.
        journal_.clear();
        context_ = make_app_context(assets::AssetTable({}));
        relaunch_works_ = each.relaunch_works;
        auto application = build(true, page_calls(each.command, each.args));
        EXPECT_EQ(application->run(), each.status) << each.command;
        EXPECT_EQ(std::count(journal_.begin(), journal_.end(), "relaunch"), each.relaunches)
            << each.command;
        // Whichever way the loop ends, close_pages is the last step.
        EXPECT_EQ(journal_.back(), "close_pages");
    }
}

TEST_F(LifecycleTest, ThePageActsOnTheWindowItIsIn) {
    // The page dispatches from window main, so the minimize is recorded on that window's fake and
    // comes out when it is destroyed.
    auto application = build(true, page_calls("plugin:window|minimize"));
    EXPECT_EQ(application->run(), -1);
    EXPECT_NE(std::find(journal_.begin(), journal_.end(), "destroy main after minimize"),
              journal_.end());
}

}  // namespace
}  // namespace velkor
