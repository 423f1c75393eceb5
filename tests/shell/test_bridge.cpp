// The bridge's routing of page calls: permission table first, then the command handler or the
// registered component, with the rejection texts the page relies on.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "core/app_context.h"
#include "core/permissions.h"
#include "shell/bridge.h"
#include "shell/component_registry.h"
#include "shell/core_components.h"
#include "shell/runtime.h"
#include "shell/shell_fakes.h"
#include "shell/worker_pool.h"

namespace velkor {
namespace {

using nlohmann::json;
using testing::Answer;
using testing::recording_reply;

// A component that answers every command it is given with the command's name, and records the
// window label the runtime reported while handling it.
class EchoComponent final : public shell::Component {
  public:
    explicit EchoComponent(std::string name, std::vector<std::string> commands)
        : name_(std::move(name)), commands_(std::move(commands)) {}

    [[nodiscard]] std::string_view name() const override { return name_; }
    // Returns false for any command outside its list, which leaves the refusal text to the bridge.
    // For its own commands it records the name and the runtime's calling window, then resolves
    // with the name as a JSON string. For example, "exit" resolves to "\"exit\"".
    bool handle(shell::Call& call, shell::Runtime& runtime) override {
        if (std::find(commands_.begin(), commands_.end(), call.command) == commands_.end()) {
            return false;
        }
        handled.push_back(call.command);
        calling_window = std::string(runtime.calling_window_label());
        call.reply.resolve(json(call.command).dump());
        return true;
    }

    std::vector<std::string> handled;
    std::string calling_window;

  private:
    std::string name_;
    std::vector<std::string> commands_;
};

class BridgeTest : public ::testing::Test {
  protected:
    BridgeTest() {
        auto process = std::make_unique<EchoComponent>("process", std::vector<std::string>{"exit"});
        // The raw pointer is taken before the move, because the unique_ptr is empty afterwards.
        // The registry owns the component, and process_ only observes it.
        process_ = process.get();
        components_.add(std::move(process));
        components_.add(shell::make_window_component());
        runtime_.add_window(window_);
    }

    // The origin and window label are given as the call's source, so each test can vary what the
    // permission table sees. The answer is read as soon as dispatch returns, so only replies made
    // during dispatch are seen here.
    Answer call(std::string_view command, json args = json::object(),
                permissions::Origin origin = permissions::Origin::local,
                std::string window = "main") {
        Answer answer;
        const shell::CallOrigin from{window, window, origin};
        bridge_.dispatch(from, command, std::move(args), recording_reply(answer));
        return answer;
    }

    // Members are initialized in declaration order. loop_ and pool_ must come before runtime_,
    // which takes them. bridge_ must come last, since it takes the table, components_, the handler
    // capturing this, and runtime_.
    testing::ManualLoop loop_;
    shell::WorkerPool pool_{2};
    shell::ShellRuntime runtime_{loop_, pool_, [] { return false; }};
    shell::ComponentRegistry components_;
    EchoComponent* process_ = nullptr;
    testing::FakeWindow window_{"main"};
    std::vector<std::string> handler_calls_;
    shell::Bridge bridge_{
        permissions::page_command_table(), components_,
        [this](std::string_view name, shell::Invocation& invocation, shell::Runtime&) {
            handler_calls_.emplace_back(name);
            if (name != "fetch_stats") return false;
            invocation.reply.resolve("\"served\"");
            return true;
        },
        runtime_};
};

struct Refusal {
    std::string command;
    std::string message;
};

TEST_F(BridgeTest, RefusesWithTheTextsThePageExpects) {
    // There are two refusal forms. An ACL refusal quotes the whole command as sent. A plugin
    // command that passes the table but has no server is reported by the part after '|', so
    // plugin:updater|check gives "Command check not found". Application names match exactly, so a
    // changed letter case or a trailing space gives "not found" with the name as sent.
    const std::vector<Refusal> cases{
        {"plugin:window|maximize", "Command plugin:window|maximize not allowed by ACL"},
        {"plugin:window|set_title", "Command plugin:window|set_title not allowed by ACL"},
        {"plugin:nothing|x", "Command plugin:nothing|x not allowed by ACL"},
        {"plugin:opener|open_url", "Command plugin:opener|open_url not allowed by ACL"},
        {"fetch_Stats", "Command fetch_Stats not found"},
        {"fetch_stats ", "Command fetch_stats  not found"},
        // Granted, but no updater is registered in this registry.
        {"plugin:updater|check", "Command check not found"},
        // Granted to a registered component that does not serve it.
        {"plugin:process|restart", "Command restart not found"},
        {"plugin:window|is_always_on_top", "Command is_always_on_top not found"},
    };
    for (const auto& refusal : cases) {
        const Answer answer = call(refusal.command);
        ASSERT_TRUE(answer.outcome) << refusal.command;
        EXPECT_FALSE(answer.outcome->ok()) << refusal.command;
        EXPECT_EQ(answer.outcome->message(), refusal.message);
    }
    // No refused call may reach a component or the window.
    EXPECT_TRUE(process_->handled.empty());
    EXPECT_TRUE(window_.calls.empty());
}

TEST_F(BridgeTest, HandsTheApplicationCommandToTheHandlerByExactName) {
    const Answer answer = call("fetch_stats", {{"username", "Ninja"}});
    ASSERT_TRUE(answer.outcome && answer.outcome->ok());
    EXPECT_EQ(answer.outcome->json(), "\"served\"");
    EXPECT_EQ(handler_calls_, (std::vector<std::string>{"fetch_stats"}));
}

// The echo component receives only the part after '|', here "exit", together with the calling
// window label that the bridge set for the call.
TEST_F(BridgeTest, GrantedComponentCommandsReachTheirComponentWithTheCallingWindow) {
    const Answer exit = call("plugin:process|exit", {{"code", 0}});
    ASSERT_TRUE(exit.outcome && exit.outcome->ok());
    EXPECT_EQ(process_->handled, (std::vector<std::string>{"exit"}));
    EXPECT_EQ(process_->calling_window, "main");
    // The calling window is only known while its call is being handled.
    EXPECT_EQ(runtime_.calling_window_label(), "");

    const Answer minimize = call("plugin:window|minimize");
    ASSERT_TRUE(minimize.outcome && minimize.outcome->ok());
    EXPECT_EQ(window_.calls, (std::vector<std::string>{"minimize"}));
}

// The handler records every name it sees, so its empty list proves the remote origin is refused
// before the handler is consulted, not by the handler.
TEST_F(BridgeTest, ARemotePageReachesNeitherTheHandlerNorAComponent) {
    for (const std::string command :
         {"fetch_stats", "plugin:window|minimize", "plugin:process|exit"}) {
        const Answer answer =
            call(command, {{"username", "x"}, {"code", 0}}, permissions::Origin::remote);
        ASSERT_TRUE(answer.outcome) << command;
        EXPECT_FALSE(answer.outcome->ok()) << command;
    }
    EXPECT_TRUE(handler_calls_.empty());
    EXPECT_TRUE(process_->handled.empty());
    EXPECT_TRUE(window_.calls.empty());
}

// Permission depends on the calling window as well as the origin: the same command that succeeds
// from "main" is refused for a local page in "settings".
TEST_F(BridgeTest, APageInAnotherWindowGetsNoComponentCommand) {
    const Answer answer =
        call("plugin:window|minimize", json::object(), permissions::Origin::local, "settings");
    ASSERT_TRUE(answer.outcome);
    EXPECT_EQ(answer.outcome->message(), "Command plugin:window|minimize not allowed by ACL");
    EXPECT_TRUE(window_.calls.empty());
}

// Unlike the remote case, the handler did see this name and declined it. The bridge then answers
// "not found", not an ACL refusal.
TEST_F(BridgeTest, AnUnservedApplicationCommandIsNotFoundEvenWhenTheHandlerSawIt) {
    const Answer answer = call("open_everything");
    ASSERT_TRUE(answer.outcome);
    EXPECT_EQ(answer.outcome->message(), "Command open_everything not found");
    EXPECT_EQ(handler_calls_, (std::vector<std::string>{"open_everything"}));
}

}  // namespace
}  // namespace velkor
