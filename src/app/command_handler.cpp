#include "app/command_handler.h"

#include <memory>
#include <optional>
#include <string>
#include <utility>

namespace velkor::app {

namespace {

using nlohmann::json;

constexpr std::string_view fetch_stats_command = "fetch_stats";

// The member `key`, or nullptr when it is absent or null: the page leaves out what it lacks.
const json* optional_member(const json& args, std::string_view key) {
    if (!args.is_object()) {
        return nullptr;
    }
    const auto found = args.find(key);
    return found == args.end() || found->is_null() ? nullptr : &*found;
}

// The query the arguments describe, or nothing once the reply has been refused.
std::optional<stats::StatsQuery> read_query(shell::Invocation& invocation) {
    auto username =
        shell::string_argument(invocation.args, fetch_stats_command, "username", invocation.reply);
    if (!username) {
        return std::nullopt;  // refused with the argument's own text
    }
    auto query = stats::StatsQuery::by_name(std::move(*username));
    if (const json* id = optional_member(invocation.args, "accountId")) {
        if (!id->is_string() || !stats::is_account_id(id->get_ref<const std::string&>())) {
            invocation.reply.reject(std::string(stats::bad_account_id_message));
            return std::nullopt;
        }
        query.account_id = id->get<std::string>();
    }
    if (const json* platform = optional_member(invocation.args, "platform")) {
        const auto named = platform->is_string()
                               ? stats::platform_named(platform->get_ref<const std::string&>())
                               : std::nullopt;
        if (!named) {
            invocation.reply.reject(std::string(stats::bad_platform_message));
            return std::nullopt;
        }
        query.platform = *named;
    }
    return query;
}

}  // namespace

shell::CommandHandler make_command_handler(StatsFetcher fetch) {
    return [fetch = std::move(fetch)](std::string_view name, shell::Invocation& invocation,
                                      shell::Runtime& /*runtime*/) {
        if (name != fetch_stats_command) {
            return false;
        }
        const auto query = read_query(invocation);
        if (!query) {
            return true;  // refused before any request
        }
        // The request owns everything it uses; the answer travels back inside the reply, whose
        // sink takes it to the main thread.
        auto reply = std::make_shared<shell::Reply>(std::move(invocation.reply));
        fetch(*query, [reply](Outcome outcome) { reply->send(std::move(outcome)); });
        return true;
    };
}

shell::CommandHandler make_command_handler() {
    return make_command_handler(
        [](const stats::StatsQuery& query, std::function<void(Outcome)> done) {
            stats::fetch_stats_async(query, {}, std::move(done));
        });
}

}  // namespace velkor::app
