#include "app/command_handler.h"

#include <memory>
#include <string>
#include <utility>

#include "core/stats_command.h"

namespace velkor::app {

namespace {

constexpr std::string_view fetch_stats_command = "fetch_stats";

}  // namespace

shell::CommandHandler make_command_handler(StatsFetcher fetch) {
    return [fetch = std::move(fetch)](std::string_view name, shell::Invocation& invocation,
                                      shell::Runtime& /*runtime*/) {
        if (name != fetch_stats_command) {
            return false;
        }
        auto username = shell::string_argument(invocation.args, fetch_stats_command, "username",
                                               invocation.reply);
        if (!username) {
            return true;  // refused with the argument's own text, before any request
        }
        // The request owns everything it uses; the answer travels back inside the reply, whose
        // sink takes it to the main thread.
        auto reply = std::make_shared<shell::Reply>(std::move(invocation.reply));
        fetch(*username, [reply](Outcome outcome) { reply->send(std::move(outcome)); });
        return true;
    };
}

shell::CommandHandler make_command_handler() {
    return make_command_handler([](std::string_view username, std::function<void(Outcome)> done) {
        stats::fetch_stats_async(username, {}, std::move(done));
    });
}

}  // namespace velkor::app
