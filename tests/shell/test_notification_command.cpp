// The show_notification command: who may use it, what it refuses before the desktop sees
// anything, and how the desktop's answer comes back.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/notification_command.h"
#include "shell/bridge.h"
#include "shell/runtime.h"
#include "shell/shell_fakes.h"
#include "shell/worker_pool.h"

namespace velkor {
namespace {

using nlohmann::json;

class NotificationCommandTest : public ::testing::Test {
  protected:
    // Runs the command through the bridge as window `window`. The result is "true" when it
    // resolves, or "rejected: " followed by the rejection text.
    std::string call(json args, std::string_view window = "main") {
        return testing::call_command(handler_, loop_, runtime_, "show_notification",
                                     std::move(args), window);
    }

    // Title and body pairs, in the form they reached the desktop function; the tests check that
    // refused calls never add one.
    std::vector<std::pair<std::string, std::string>> shown_;
    // Passed to the desktop's done callback: nullopt means it was shown, and a string is the
    // desktop's reason for showing nothing.
    std::optional<std::string> desktop_refusal_;
    testing::ManualLoop loop_;
    shell::WorkerPool pool_{1};
    shell::ShellRuntime runtime_{loop_, pool_, [] { return false; }};
    // The desktop function records what it is handed and answers at once, on the same thread, with
    // desktop_refusal_.
    shell::CommandHandler handler_ = app::make_notification_handler(
        [this](const std::string& title, const std::string& body,
               const std::function<void(std::optional<std::string>)>& done) {
            shown_.emplace_back(title, body);
            done(desktop_refusal_);
        });
};

TEST_F(NotificationCommandTest, ShowsWhatTheMainWindowsPageAsksAndRefusesTheRest) {
    // Exactly at each byte limit; the cases below add one byte to show the limit is inclusive.
    const std::string title(app::max_notification_title_bytes, 't');
    const std::string body(app::max_notification_body_bytes, 'b');
    struct Case {
        json args;
        std::string window;
        std::string answer;
    };
    // Only window main may call the command. An empty body passes but an empty title does not. A
    // missing or wrongly typed argument is refused with text naming it.
    const std::vector<Case> cases = {
        {{{"title", "Promotion · Corbeau"}, {"body", "Corbeau monte en Or II."}}, "main", "true"},
        {{{"title", title}, {"body", body}}, "main", "true"},
        {{{"title", "t"}, {"body", ""}}, "main", "true"},
        {{{"title", "x"}, {"body", "y"}},
         "other",
         "rejected: Command show_notification not allowed by ACL"},
        {{{"title", title + "t"}, {"body", "y"}},
         "main",
         "rejected: Notification refusée : son texte est trop long."},
        {{{"title", "x"}, {"body", body + "b"}},
         "main",
         "rejected: Notification refusée : son texte est trop long."},
        {{{"title", ""}, {"body", "y"}},
         "main",
         "rejected: Notification refusée : elle n’a pas de titre."},
        {{{"body", "y"}},
         "main",
         "rejected: invalid argument `title` of command `show_notification`: the argument is "
         "missing"},
        {{{"title", "x"}, {"body", 3}},
         "main",
         "rejected: invalid argument `body` of command `show_notification`: expected a string, "
         "got a number"},
    };
    std::size_t expected_shown = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.dump());
        EXPECT_EQ(call(c.args, c.window), c.answer);
        // Only accepted calls reach the desktop, so the count grows for "true" answers alone.
        expected_shown += c.answer == "true" ? 1 : 0;
        EXPECT_EQ(shown_.size(), expected_shown);
    }
    EXPECT_EQ(shown_.front(), (std::pair<std::string, std::string>{"Promotion · Corbeau",
                                                                   "Corbeau monte en Or II."}));
}

// Per the cases, control characters become spaces except newlines in the body, which are kept, and
// direction overrides and isolates are removed entirely.
TEST_F(NotificationCommandTest, ShowsNoControlOrBidiCharacterOfAName) {
    // A name sent by a hostile backend: a line break, a right-to-left override and an isolate.
    struct Case {
        std::string title;
        std::string body;
        std::string shown_title;
        std::string shown_body;
    };
    const std::vector<Case> cases = {
        {"Promotion \xC2\xB7 A\nB", "ligne 1\nligne 2", "Promotion \xC2\xB7 A B",
         "ligne 1\nligne 2"},
        {"\xE2\x80\xAEnoitomorP", "x\xE2\x81\xA6y\xE2\x81\xA9z", "noitomorP", "xyz"},
        {"a\tb\x7F"
         "c\xC2\x85"
         "d",
         "e\rf\xE2\x80\xA8g", "a b c d", "e f g"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title);
        ASSERT_EQ(call({{"title", c.title}, {"body", c.body}}), "true");
        EXPECT_EQ(shown_.back(),
                  (std::pair<std::string, std::string>{c.shown_title, c.shown_body}));
    }
    // Nothing left to show as a title is no title.
    EXPECT_EQ(call({{"title", "\xE2\x80\xAE\n"}, {"body", "y"}}),
              "rejected: Notification refusée : elle n’a pas de titre.");
}

TEST_F(NotificationCommandTest, TellsWhyTheDesktopShowedNothing) {
    desktop_refusal_ = "no session bus";
    // The desktop's reason is passed on after a fixed prefix rather than replaced.
    EXPECT_EQ(call({{"title", "x"}, {"body", "y"}}),
              "rejected: Notification non affichée : no session bus");
}

TEST_F(NotificationCommandTest, LeavesOtherCommandsToTheNextHandler) {
    shell::Invocation invocation{{{"title", "x"}, {"body", "y"}}, shell::Reply({})};
    // A name that differs only by a trailing letter is not claimed; false lets the next handler
    // try, and the desktop is never called.
    EXPECT_FALSE(handler_("show_notifications", invocation, runtime_));
    EXPECT_TRUE(shown_.empty());
}

}  // namespace
}  // namespace velkor
