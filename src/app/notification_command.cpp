/*
 * Serves the page's show_notification command: the handler checks the caller and its two string
 * arguments, cleans both texts with notification_text and passes them to the injected Notifier.
 * The Notifier's completion, which may come later, resolves or rejects the reply. Every refusal
 * uses one of the fixed French messages below.
 */
#include "app/notification_command.h"

#include <memory>
#include <utility>

#include "app/data_commands.h"
#include "core/utf8.h"

namespace velkor::app {

namespace {

const std::string too_long_message = "Notification refusée : son texte est trop long.";
const std::string empty_title_message = "Notification refusée : elle n’a pas de titre.";

std::string not_shown_message(const std::string& reason) {
    return "Notification non affichée : " + reason;
}

// Line and paragraph separators break a line as a control would.
bool breaks_line(char32_t code) {
    return is_control_character(code) || code == 0x2028 || code == 0x2029;
}

}  // namespace

// Walks the text one UTF-8 sequence at a time. For example, "a\r\nb" with keep_line_breaks gives
// "a \nb", because the carriage return becomes a space, and without it gives "a  b".
std::string notification_text(std::string_view text, bool keep_line_breaks) {
    std::string clean;
    clean.reserve(text.size());
    while (!text.empty()) {
        const Utf8Read read = read_utf8(text);
        const std::string_view bytes = text.substr(0, read.length);
        text.remove_prefix(read.length);
        // An ill-formed sequence is dropped whole, read.length bytes at once, so the loop always
        // moves forward and no partial byte reaches the desktop.
        if (!read.well_formed || is_bidi_formatting(read.code)) {
            continue;
        }
        if (breaks_line(read.code)) {
            // A line break may separate a body's lines; any other control becomes a plain space
            // so that words it separated stay apart.
            clean += keep_line_breaks && read.code == '\n' ? '\n' : ' ';
            continue;
        }
        // Appends the original bytes rather than re-encoding read.code, so well-formed text passes
        // through unchanged.
        clean += bytes;
    }
    return clean;
}

shell::CommandHandler make_notification_handler(Notifier notify) {
    return [notify = std::move(notify)](std::string_view name, shell::Invocation& invocation,
                                        shell::Runtime& runtime) {
        // Returning false lets the next handler in the chain try the name; every later return
        // claims it, even when it is refused.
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
        const std::string shown_title = notification_text(*title, false);
        // Checked on the cleaned title, so a title of only tabs, controls or bidirectional marks
        // counts as empty.
        if (shown_title.find_first_not_of(' ') == std::string::npos) {
            invocation.reply.reject(empty_title_message);
            return true;
        }
        // The bounds apply to the raw byte sizes, before cleaning.
        if (title->size() > max_notification_title_bytes ||
            body->size() > max_notification_body_bytes) {
            invocation.reply.reject(too_long_message);
            return true;
        }
        // The reply moves into shared ownership because the Notifier's completion may run after
        // this invocation has ended.
        auto reply = std::make_shared<shell::Reply>(std::move(invocation.reply));
        notify(shown_title, notification_text(*body, true),
               [reply](std::optional<std::string> failure) {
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
