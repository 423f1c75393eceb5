#include "app/notification_command.h"

#include <memory>
#include <utility>

#include "app/data_commands.h"

namespace velkor::app {

namespace {

const std::string too_long_message = "Notification refusée : son texte est trop long.";
const std::string empty_title_message = "Notification refusée : elle n’a pas de titre.";

std::string not_shown_message(const std::string& reason) {
    return "Notification non affichée : " + reason;
}

}  // namespace

shell::CommandHandler make_notification_handler(Notifier notify) {
    return [notify = std::move(notify)](std::string_view name, shell::Invocation& invocation,
                                        shell::Runtime& runtime) {
        if (name != notification_command) {
            return false;
        }
        if (!from_main_window(name, invocation, runtime)) {
            return true;
        }
        auto title = shell::string_argument(invocation.args, notification_command, "title",
                                            invocation.reply);
        if (!title) {
            return true;
        }
        auto body =
            shell::string_argument(invocation.args, notification_command, "body", invocation.reply);
        if (!body) {
            return true;
        }
        if (title->empty()) {
            invocation.reply.reject(empty_title_message);
            return true;
        }
        if (title->size() > max_notification_title_bytes ||
            body->size() > max_notification_body_bytes) {
            invocation.reply.reject(too_long_message);
            return true;
        }
        auto reply = std::make_shared<shell::Reply>(std::move(invocation.reply));
        notify(*title, *body, [reply](std::optional<std::string> failure) {
            if (failure) {
                reply->reject(not_shown_message(*failure));
            } else {
                reply->resolve("true");
            }
        });
        return true;
    };
}

}  // namespace velkor::app
