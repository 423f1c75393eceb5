// The core components (window, app, process, opener) and the origin and argument rules they
// rely on.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/app_context.h"
#include "shell/bridge.h"
#include "shell/core_components.h"
#include "shell/origin.h"
#include "shell/runtime.h"
#include "shell/shell_fakes.h"
#include "shell/worker_pool.h"

namespace velkor {
namespace {

using nlohmann::json;
using testing::Answer;
using testing::recording_reply;

class ComponentTest : public ::testing::Test {
  protected:
    // The fake window is registered under "main", the default label of call(), so window commands
    // find a window to act on.
    ComponentTest() { runtime_.add_window(window_); }

    // Handles one call as the bridge would for a page in `window_label`.
    Answer call(shell::Component& component, std::string command, json args = json::object(),
                std::string_view window_label = "main", bool* served = nullptr) {
        Answer answer;
        // Like the bridge, the scope makes window_label the calling window only while handle runs.
        // When `served` is given, it receives whether the component took the command at all. This
        // separates "not mine" from a rejection the component answered itself.
        shell::ShellRuntime::CallScope scope(runtime_, window_label);
        shell::Call call{std::move(command), std::move(args), recording_reply(answer)};
        const bool handled = component.handle(call, runtime_);
        if (served != nullptr) *served = handled;
        return answer;
    }

    testing::ManualLoop loop_;
    shell::WorkerPool pool_{1};
    int relaunches_ = 0;
    bool relaunch_works_ = true;
    // Counts each relaunch attempt and reports relaunch_works_, letting restart tests choose
    // whether starting the next instance succeeds.
    shell::ShellRuntime runtime_{loop_, pool_, [this] {
                                     ++relaunches_;
                                     return relaunch_works_;
                                 }};
    testing::FakeWindow window_{"main"};
};

TEST_F(ComponentTest, WindowOperationsActOnTheCallingWindowAndAnswerNull) {
    auto window = shell::make_window_component();
    // A label argument names no other window: the page always acts on its own.
    for (const char* command :
         {"minimize", "toggle_maximize", "internal_toggle_maximize", "close", "start_dragging"}) {
        const Answer answer = call(*window, command, {{"label", "elsewhere"}});
        ASSERT_TRUE(answer.outcome && answer.outcome->ok()) << command;
        EXPECT_EQ(answer.outcome->json(), "null");
    }
    // internal_toggle_maximize reaches the same window toggle, so toggle_maximize is recorded
    // twice.
    EXPECT_EQ(window_.calls,
              (std::vector<std::string>{"minimize", "toggle_maximize", "toggle_maximize", "close",
                                        "start_dragging"}));
}

TEST_F(ComponentTest, WindowQueriesAnswerJsonValues) {
    auto window = shell::make_window_component();
    // The expected values come from the fixed state the fake reports. maximized is false because
    // nothing toggled it in this test. Answers are parsed back, so they are compared as JSON
    // values and not by formatting.
    const std::vector<std::pair<std::string, json>> cases{
        {"is_maximized", false},
        {"is_minimized", false},
        {"is_focused", true},
        {"is_visible", true},
        {"is_decorated", false},
        {"is_resizable", true},
        {"inner_size", {{"width", 1280}, {"height", 800}}},
        {"outer_size", {{"width", 1282}, {"height", 802}}},
        {"inner_position", {{"x", 11}, {"y", 21}}},
        {"outer_position", {{"x", 10}, {"y", 20}}},
        {"scale_factor", 2.0},
        {"title", "Velkor"},
    };
    for (const auto& [command, expected] : cases) {
        const Answer answer = call(*window, command);
        ASSERT_TRUE(answer.outcome && answer.outcome->ok()) << command;
        EXPECT_EQ(json::parse(answer.outcome->json()), expected) << command;
    }
}

TEST_F(ComponentTest, WindowRefusesWhatItCannotDo) {
    auto window = shell::make_window_component();
    // Starts as true so the check proves that handle reported false.
    bool served = true;
    (void)call(*window, "set_title", json::object(), "main", &served);
    EXPECT_FALSE(served);  // the bridge answers "Command set_title not found"

    // With no press held, the fake's start_dragging returns false, and the component answers with
    // a rejection rather than null.
    window_.press_held = false;
    const Answer drag = call(*window, "start_dragging");
    ASSERT_TRUE(drag.outcome);
    EXPECT_FALSE(drag.outcome->ok());

    // "gone" names no registered window, so the call is rejected and does not fall back to another
    // window.
    const Answer lost = call(*window, "minimize", json::object(), "gone");
    ASSERT_TRUE(lost.outcome);
    EXPECT_EQ(lost.outcome->message(), "window not found");
}

TEST_F(ComponentTest, AppAnswersTheIdentityOfTheContext) {
    const AppContext context = make_app_context(assets::AssetTable({}));
    auto app = shell::make_app_component(context);
    // The version is compared with the context's own value rather than a literal, while the name
    // and identifier are fixed texts.
    EXPECT_EQ(call(*app, "version").outcome->json(), json(context.identity.version).dump());
    EXPECT_EQ(call(*app, "name").outcome->json(), "\"Velkor\"");
    EXPECT_EQ(call(*app, "identifier").outcome->json(), "\"com.velkor.app\"");
    bool served = true;
    (void)call(*app, "bundle_type", json::object(), "main", &served);
    EXPECT_FALSE(served);
}

TEST_F(ComponentTest, ProcessExitEndsTheLoopWithTheCodeAndNeverAnswers) {
    auto process = shell::make_process_component();
    // Exit hands the code to the loop's quit and leaves the reply unresolved, so no outcome is
    // recorded.
    const Answer answer = call(*process, "exit", {{"code", 3}});
    EXPECT_EQ(loop_.quit_status, 3);
    EXPECT_FALSE(answer.outcome);
}

TEST_F(ComponentTest, ProcessExitNeedsAWholeNumberCode) {
    auto process = shell::make_process_component();
    // The four argument sets are: code missing, code as a string, a fraction, and 1LL << 40 =
    // 1099511627776, which is too large for the int that quit takes. Each one is answered with a
    // rejection naming `code`, and quit_status staying empty shows none reached the loop.
    for (const json& args :
         {json::object(), json{{"code", "1"}}, json{{"code", 1.5}}, json{{"code", 1LL << 40}}}) {
        const Answer answer = call(*process, "exit", args);
        ASSERT_TRUE(answer.outcome) << args;
        EXPECT_FALSE(answer.outcome->ok());
        EXPECT_NE(answer.outcome->message().find("`code`"), std::string::npos);
    }
    EXPECT_FALSE(loop_.quit_status);
}

TEST_F(ComponentTest, RestartEndsThisInstanceOnlyOnceTheNextOneStarted) {
    auto process = shell::make_process_component();
    // When the relaunch fails, it is attempted once and this instance keeps running. Once a
    // relaunch succeeds, the loop quits with status 0. Quitting therefore waits for the next
    // instance to start.
    relaunch_works_ = false;
    (void)call(*process, "restart");
    EXPECT_EQ(relaunches_, 1);
    EXPECT_FALSE(loop_.quit_status);

    relaunch_works_ = true;
    (void)call(*process, "restart");
    EXPECT_EQ(relaunches_, 2);
    EXPECT_EQ(loop_.quit_status, 0);
}

TEST(Opener, HandsOnlyWebAndMailAddressesToTheSystem) {
    std::vector<std::string> opened;
    const shell::OpenerComponent opener(
        [&](const std::string& url) {
            opened.push_back(url);
            return true;
        },
        true);
    for (const char* url : {"https://fortnite.com/", "http://example.org/a?b#c",
                            "mailto:help@velkor.app", "HTTPS://EXAMPLE.ORG"}) {
        EXPECT_TRUE(opener.handle_link_click(url)) << url;
    }
    for (const char* url :
         {"file:///etc/passwd", "javascript:alert(1)", "ssh://host", "velkor://localhost/",
          "https://", "http:relative", "smb://share/x", "data:text/html,x", ""}) {
        EXPECT_FALSE(opener.handle_link_click(url)) << url;
    }
    // Only the four accepted links reached the callback; the refused ones never called it.
    EXPECT_EQ(opened.size(), 4U);

    // With the flag false, even an address accepted above is refused.
    const shell::OpenerComponent off([&](const std::string&) { return true; }, false);
    EXPECT_FALSE(off.handle_link_click("https://fortnite.com/"));
}

TEST(Origin, OnlyPlainHttpsAddressesMayGoToACommandLine) {
    for (const char* url : {"https://fortnite.com/", "HTTPS://Example.org:8443/a?b=c&d#e",
                            "https://example.org/%22quoted%22", "https://[::1]/x"}) {
        EXPECT_TRUE(shell::is_https_address(url)) << url;
    }
    for (const char* url :
         {"http://example.org/", "mailto:help@velkor.app", "file:///C:/Windows", "https://",
          "https:relative", "https://user@example.org/", "", "https://example.org/\"-flag",
          "https://example.org/a b", "https://example.org/<x>", "https://example.org/\\share",
          "https://example.org/\x01", "https://exa\xC3\xA9.org/", "https://example.org/^`{|}"}) {
        EXPECT_FALSE(shell::is_https_address(url)) << url;
    }
}

TEST(Origin, OnlyTheApplicationsOwnPagesAreLocal) {
    const shell::LocalOrigins release;
    // release has no development address, so only the application's own scheme and host count as
    // local. development adds one exact address: a different port or https still classifies as
    // remote.
    shell::LocalOrigins development;
    development.development = "http://localhost:1420";

    struct Case {
        const char* url;
        permissions::Origin in_release;
        permissions::Origin in_development;
    };
    using enum permissions::Origin;
    const std::vector<Case> cases{
        {"velkor://localhost/", local, local},
        {"velkor://localhost/index.html?x#y", local, local},
        {"VELKOR://LOCALHOST/", local, local},
        {"velkor://localhost.evil.example/", remote, remote},
        {"velkor://user@localhost/", remote, remote},
        {"velkor://other/", remote, remote},
        {"http://localhost:1420/", remote, local},
        {"http://localhost:1421/", remote, remote},
        {"https://localhost:1420/", remote, remote},
        {"https://velkor.app/", remote, remote},
        {"about:blank", remote, remote},
        {"", remote, remote},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(shell::classify_origin(c.url, release), c.in_release) << c.url;
        EXPECT_EQ(shell::classify_origin(c.url, development), c.in_development) << c.url;
    }
}

TEST(Arguments, NameTheArgumentAndTheCommandWhenMissingOrMistyped) {
    // A JSON array counts as a missing argument, like an empty object. Type errors name the JSON
    // type that was received.
    const std::vector<std::pair<json, std::string>> cases{
        {json::object(),
         "invalid argument `username` of command `fetch_stats`: the argument is missing"},
        {json::array({"Ninja"}),
         "invalid argument `username` of command `fetch_stats`: the argument is missing"},
        {json{{"username", 42}},
         "invalid argument `username` of command `fetch_stats`: expected a string, got a number"},
        {json{{"username", nullptr}},
         "invalid argument `username` of command `fetch_stats`: expected a string, got null"},
    };
    for (const auto& [args, message] : cases) {
        Answer answer;
        shell::Reply reply = recording_reply(answer);
        EXPECT_FALSE(shell::string_argument(args, "fetch_stats", "username", reply));
        ASSERT_TRUE(answer.outcome) << args;
        EXPECT_EQ(answer.outcome->message(), message);
    }
    Answer unused;
    shell::Reply reply = recording_reply(unused);
    // An empty string is a valid value: it is returned as is, and the reply is left unresolved so
    // the caller still answers it.
    EXPECT_EQ(shell::string_argument({{"username", ""}}, "fetch_stats", "username", reply), "");
    EXPECT_FALSE(unused.outcome);
}

}  // namespace
}  // namespace velkor
