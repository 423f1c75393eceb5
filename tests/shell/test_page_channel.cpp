// The bridge protocol's host end, driven through a fake transport: what the page's bridge
// script sends, what the host answers, and which answers reach which document.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "core/permissions.h"
#include "shell/bridge.h"
#include "shell/bridge_script.h"
#include "shell/component_registry.h"
#include "shell/page_channel.h"
#include "shell/runtime.h"
#include "shell/shell_fakes.h"
#include "shell/worker_pool.h"

namespace velkor {
namespace {

using nlohmann::json;

// 32 characters, the same length new_bridge_token produces.
constexpr std::string_view page_token = "0123456789abcdef0123456789abcdef";

// Puts the token first, as the bridge script does. rest must carry the other fields and the
// closing brace.
std::string message(std::string_view token, std::string_view rest) {
    return R"({"token":")" + std::string(token) + R"(",)" + std::string(rest);
}

TEST(PageMessage, ReadsWhatTheBridgeScriptSends) {
    const auto call = shell::parse_page_message(
        message(page_token, R"("id":7,"command":"fetch_stats","args":{"username":"A b"}})"),
        page_token);
    ASSERT_TRUE(call);
    EXPECT_EQ(call->id, 7U);
    EXPECT_EQ(call->command, "fetch_stats");
    EXPECT_EQ(call->args, (json{{"username", "A b"}}));

    // A message with no args field is read as having an empty object.
    const auto without_args =
        shell::parse_page_message(message(page_token, R"("id":1,"command":"c"})"), page_token);
    ASSERT_TRUE(without_args);
    EXPECT_EQ(without_args->args, json::object());
}

TEST(PageMessage, RefusesAnythingElse) {
    const std::string other_token(page_token.size(), 'f');
    // Refused: a wrong token of the right length, a short token, the token not first or after a
    // space, a missing, negative or string id, a non-string command, and a truncated message.
    const std::vector<std::string> refused = {
        "",
        "null",
        message(other_token, R"("id":1,"command":"c"})"),
        message(page_token.substr(1), R"("id":1,"command":"c"})"),
        R"({"id":1,"token":")" + std::string(page_token) +
            R"(","command":"c"})",  // token not first
        R"({ "token":")" + std::string(page_token) + R"(","id":1,"command":"c"})",
        message(page_token, R"("command":"c"})"),
        message(page_token, R"("id":-1,"command":"c"})"),
        message(page_token, R"("id":"1","command":"c"})"),
        message(page_token, R"("id":1,"command":7})"),
        message(page_token, R"("id":1,"command":"c")"),
        message(page_token, "}"),
    };
    for (const auto& text : refused) {
        EXPECT_FALSE(shell::parse_page_message(text, page_token)) << text;
    }
    // Even when both sides are empty, an empty token never matches.
    EXPECT_FALSE(shell::parse_page_message(message("", R"("id":1,"command":"c"})"), ""));
}

// A message over the bound is refused whole, even with the right token: the host never parses
// a page's 10 MB. Just under the bound it is read.
TEST(PageMessage, RefusesMessagesOverTheSizeBound) {
    // Builds a well-formed message of exactly `total` bytes by padding a string inside args.
    const auto with_padding = [](std::size_t total) {
        std::string head = message(page_token, R"("id":1,"command":"c","args":{"p":")");
        const std::string tail = R"("}})";
        head.append(total - head.size() - tail.size(), 'x');
        return head + tail;
    };
    // The size bound is inclusive: exactly max_page_message_bytes is read, and one byte more is
    // refused.
    EXPECT_TRUE(shell::parse_page_message(with_padding(shell::max_page_message_bytes), page_token));
    EXPECT_FALSE(
        shell::parse_page_message(with_padding(shell::max_page_message_bytes + 1), page_token));
}

// A resolved value is embedded as raw JSON, not quoted. A rejection text goes into an escaped
// error string, so that case is parsed back before comparing.
TEST(PageAnswer, CarriesTheIdWithTheValueOrTheRejectionText) {
    EXPECT_EQ(shell::encode_page_answer(3, Outcome::resolved(R"({"a":[1,2]})")),
              R"({"id":3,"ok":true,"value":{"a":[1,2]}})");
    EXPECT_EQ(shell::encode_page_answer(4, Outcome::resolved("null")),
              R"({"id":4,"ok":true,"value":null})");
    const json rejected = json::parse(shell::encode_page_answer(
        5,
        Outcome::rejected("Ce profil Epic Games est introuvable \"x\" (code HTTP 404 Not Found)")));
    EXPECT_EQ(
        rejected,
        (json{{"id", 5},
              {"ok", false},
              {"error", "Ce profil Epic Games est introuvable \"x\" (code HTTP 404 Not Found)"}}));
}

TEST(BridgeScripts, OnlyThePrivateWorldHoldsTheTokenAndTheTransport) {
    // Each call gives a new 32-character token.
    const std::string token = shell::new_bridge_token();
    EXPECT_EQ(token.size(), 32U);
    EXPECT_NE(token, shell::new_bridge_token());
    const auto scripts = shell::bridge_scripts(token, "(receive) => TRANSPORT_MARK");
    EXPECT_NE(scripts.host_world.find(token), std::string::npos);
    EXPECT_NE(scripts.host_world.find("TRANSPORT_MARK"), std::string::npos);
    // Once, in the code: a placeholder in a comment would put code into the comment.
    EXPECT_EQ(scripts.host_world.find("TRANSPORT_MARK"),
              scripts.host_world.rfind("TRANSPORT_MARK"));
    // The token is in the host world exactly once and never reaches the page world.
    EXPECT_EQ(scripts.host_world.find(token), scripts.host_world.rfind(token));
    EXPECT_EQ(scripts.page_world.find(token), std::string::npos);
    EXPECT_EQ(scripts.page_world.find("TRANSPORT_MARK"), std::string::npos);
    // Passes when no "__VELKOR_" text is left, or when its first occurrence begins "__VELKOR__";
    // any other match means a placeholder was not substituted.
    for (const auto* script : {&scripts.page_world, &scripts.host_world}) {
        EXPECT_EQ(script->find("__VELKOR_"), script->find("__VELKOR__")) << "a placeholder is left";
    }
}

// The host end with a fake transport: every delivered answer is recorded.
class PageChannelTest : public ::testing::Test {
  protected:
    // Sends as the page would, with the right token and a local origin, recording every answer the
    // channel delivers.
    bool send(const std::string& rest, std::vector<std::string>& answers) {
        return channel_.receive(message(page_token, rest), permissions::Origin::local,
                                [&answers](std::string answer) { answers.push_back(answer); });
    }

    testing::ManualLoop loop_;
    shell::WorkerPool pool_{1};
    shell::ShellRuntime runtime_{loop_, pool_, [] { return false; }};
    shell::ComponentRegistry components_;
    std::vector<shell::Reply> held_;  // calls the "slow" command has not answered yet
    // The handler holds "slow" replies until the test answers them, echoes the args of
    // fetch_stats, and leaves any other name to the bridge, which answers "not found".
    shell::Bridge bridge_{
        permissions::page_command_table(), components_,
        [this](std::string_view name, shell::Invocation& invocation, shell::Runtime&) {
            if (name == "slow") {
                held_.push_back(std::move(invocation.reply));
                return true;
            }
            if (name != "fetch_stats") return false;
            invocation.reply.resolve(invocation.args.dump());
            return true;
        },
        runtime_};
    shell::PageChannel channel_{bridge_, loop_, "main", "main", std::string(page_token)};
};

// Answers go out as calls end, not as they arrive: ids 2 and 3 answer at once, and id 1 only once
// its held reply is resolved.
TEST_F(PageChannelTest, AnswersEachCallByItsIdInTheOrderTheyEnd) {
    std::vector<std::string> answers;
    EXPECT_TRUE(send(R"("id":1,"command":"slow","args":{}})", answers));
    EXPECT_TRUE(send(R"("id":2,"command":"fetch_stats","args":{"username":"x"}})", answers));
    EXPECT_TRUE(send(R"("id":3,"command":"fetch_Stats"})", answers));
    held_.front().resolve("\"late\"");
    EXPECT_EQ(answers, (std::vector<std::string>{
                           R"({"id":2,"ok":true,"value":{"username":"x"}})",
                           R"({"id":3,"ok":false,"error":"Command fetch_Stats not found"})",
                           R"({"id":1,"ok":true,"value":"late"})",
                       }));
}

// A wrong token makes receive return false, with no dispatch and no answer.
TEST_F(PageChannelTest, RefusesForgedMessagesWithoutDispatching) {
    std::vector<std::string> answers;
    EXPECT_FALSE(channel_.receive(
        message(std::string(page_token.size(), '0'), R"("id":1,"command":"slow"})"),
        permissions::Origin::local, [&answers](std::string answer) { answers.push_back(answer); }));
    EXPECT_TRUE(held_.empty());
    EXPECT_TRUE(answers.empty());
}

TEST_F(PageChannelTest, AnswersNeverReachALaterDocument) {
    std::vector<std::string> first_page;
    channel_.load_committed();
    EXPECT_TRUE(send(R"("id":1,"command":"slow"})", first_page));
    // Between load_started and the next commit, calls are refused. Once a new document commits,
    // replies still pending for the old one are dropped, even when the new page reuses the same
    // id.
    channel_.load_started();
    // Sent by the document that is going away, while the next one loads: dropped.
    std::vector<std::string> during_load;
    EXPECT_FALSE(send(R"("id":2,"command":"slow"})", during_load));
    channel_.load_committed();
    channel_.load_finished();
    std::vector<std::string> second_page;
    EXPECT_TRUE(send(R"("id":1,"command":"slow"})", second_page));
    ASSERT_EQ(held_.size(), 2U);
    held_[0].resolve("\"for the first page\"");
    held_[1].resolve("\"for the second page\"");
    EXPECT_TRUE(first_page.empty());
    EXPECT_TRUE(during_load.empty());
    EXPECT_EQ(second_page,
              std::vector<std::string>{R"({"id":1,"ok":true,"value":"for the second page"})"});
}

// A load that starts and finishes without a commit leaves the old document in place, so its calls
// are still answered.
TEST_F(PageChannelTest, AFailedLoadKeepsThePageInView) {
    std::vector<std::string> answers;
    channel_.load_started();
    channel_.load_finished();
    EXPECT_TRUE(send(R"("id":1,"command":"fetch_stats","args":{"username":"y"}})", answers));
    EXPECT_EQ(answers, std::vector<std::string>{R"({"id":1,"ok":true,"value":{"username":"y"}})"});
}

}  // namespace
}  // namespace velkor
