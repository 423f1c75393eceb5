/*
 * Serves the host's five data commands for the page: the daily backup, the newest backup, and
 * saving text, opening a file and saving a PNG through the dialogs. make_data_command_handler
 * wraps one shared DataCommands in a handler that claims only those five names, refuses any call
 * not from the main window, then dispatches by name. Each command checks its arguments on the
 * calling thread and rejects through the reply before any dialog or disk work. Writes and reads
 * then run on runtime.spawn, holding the reply in a shared_ptr so that dialog callbacks and worker
 * tasks can copy it. chain_handlers joins these commands with another handler.
 */
#include "app/data_commands.h"

#include <exception>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <utility>

#include "app/png_data.h"
#include "backup/atomic_file.h"
#include "backup/backup_folder.h"
#include "core/permissions.h"
#include "platform/utf16.h"

namespace velkor::app {

namespace {

using nlohmann::json;

constexpr std::string_view backup_command = "backup_store";
constexpr std::string_view latest_backup_command = "latest_backup";
constexpr std::string_view save_file_command = "save_file";
constexpr std::string_view open_file_command = "open_file";
constexpr std::string_view save_image_command = "save_image";

const std::string too_large_message =
    "Ce fichier est trop volumineux pour être un export de Velkor : aucune donnée n’a été "
    "importée.";
const std::string text_too_large_message =
    "L’historique dépasse la taille qu’un fichier de Velkor peut avoir : rien n’a été écrit.";

const std::string not_a_png_message =
    "Ce n’est pas une image PNG de taille raisonnable : rien n’a été écrit.";

std::string write_failed_message(const std::exception& error) {
    return std::string("Impossible d’écrire le fichier : ") + error.what();
}

std::string read_failed_message(const std::exception& error) {
    return std::string("Impossible de lire le fichier : ") + error.what();
}

// The JSON text of an answer. A file's bytes need not be UTF-8: what is not becomes U+FFFD, and
// the page then refuses the file as it would any other that is not an export.
std::string answer(const json& value) {
    return value.dump(-1, ' ', false, json::error_handler_t::replace);
}

// Moves the reply into something copyable, as the worker pool and the dialogs take copies.
std::shared_ptr<shell::Reply> shared(shell::Reply reply) {
    return std::make_shared<shell::Reply>(std::move(reply));
}

std::optional<std::string> bounded_text(shell::Invocation& invocation, std::string_view command) {
    auto text = shell::string_argument(invocation.args, command, "text", invocation.reply);
    // The size is checked only once the text was read; a missing or non-text argument has already
    // been rejected by string_argument, and its nullopt passes straight through. A text of exactly
    // max_text_bytes is accepted.
    if (text && text->size() > backup::max_text_bytes) {
        invocation.reply.reject(text_too_large_message);
        return std::nullopt;
    }
    return text;
}

bool is_csv(const json& args) {
    const auto kind = args.find("kind");
    // An absent kind, a non-string kind or any other text all mean not CSV.
    return kind != args.end() && kind->is_string() && kind->get<std::string>() == "csv";
}

class DataCommands {
  public:
    explicit DataCommands(DataCommandOptions options) : options_(std::move(options)) {}

    // Returns true for a name it knows even when the call is refused, so that no later handler
    // answers it too; false only for an unknown name.
    bool handle(std::string_view name, shell::Invocation& invocation, shell::Runtime& runtime) {
        if (name == backup_command) {
            back_up(invocation, runtime);
        } else if (name == latest_backup_command) {
            latest_backup(invocation, runtime);
        } else if (name == save_file_command) {
            save_file(invocation, runtime);
        } else if (name == open_file_command) {
            open_file(invocation, runtime);
        } else if (name == save_image_command) {
            save_image(invocation, runtime);
        } else {
            return false;
        }
        return true;
    }

  private:
    [[nodiscard]] backup::BackupFolder folder() const {
        // When backups_folder is not yet set, the folder gets an empty path.
        return backup::BackupFolder(options_.backups_folder ? *options_.backups_folder
                                                            : std::filesystem::path());
    }

    void back_up(shell::Invocation& invocation, shell::Runtime& runtime) {
        auto text = bounded_text(invocation, backup_command);
        if (!text) {
            return;
        }
        // The folder and the day are taken here, on the calling thread, so the task writes under
        // the date of the call even if it runs after midnight.
        runtime.spawn([folder = folder(), day = options_.today(), text = std::move(*text),
                       reply = shared(std::move(invocation.reply))]() mutable {
            try {
                // Only BackupOutcome::written gives true; any other outcome answers {"written":
                // false}.
                const auto outcome = folder.write_daily(text, day);
                reply->resolve(
                    answer(json{{"written", outcome == backup::BackupOutcome::written}}));
            } catch (const std::exception& error) {
                reply->reject(write_failed_message(error));
            }
        });
    }

    void latest_backup(shell::Invocation& invocation, shell::Runtime& runtime) {
        runtime.spawn([folder = folder(), day = options_.today(),
                       reply = shared(std::move(invocation.reply))] {
            auto newest = folder.newest(day);
            if (!newest) {
                // The JSON literal null tells the page there is no backup yet, as opposed to a
                // rejection.
                reply->resolve("null");
                return;
            }
            reply->resolve(answer(
                json{{"date", backup::day_text(newest->day)}, {"text", std::move(newest->text)}}));
        });
    }

    void save_file(shell::Invocation& invocation, shell::Runtime& runtime) const {
        auto text = bounded_text(invocation, save_file_command);
        if (!text) {
            return;
        }
        auto name =
            shell::string_argument(invocation.args, save_file_command, "name", invocation.reply);
        if (!name) {
            return;
        }
        const bool csv = is_csv(invocation.args);
        // Adapts choose_save_path, which also takes the CSV flag, to the (name, done) shape
        // choose_and_write expects, so the same template serves both save_file and save_image.
        const auto choose = [this, csv](std::string_view suggested, auto done) {
            options_.choose_save_path(suggested, csv, std::move(done));
        };
        choose_and_write(choose, *name, std::move(*text), shared(std::move(invocation.reply)),
                         runtime);
    }

    // The picture is checked before the dialog opens: the user is never asked where to put
    // something that will not be written.
    void save_image(shell::Invocation& invocation, shell::Runtime& runtime) const {
        auto data =
            shell::string_argument(invocation.args, save_image_command, "data", invocation.reply);
        if (!data) {
            return;
        }
        auto name =
            shell::string_argument(invocation.args, save_image_command, "name", invocation.reply);
        if (!name) {
            return;
        }
        // Decoding and checking happen before any dialog, so a refused picture never makes the
        // user pick a path.
        auto png = png_from_base64(*data);
        if (!png) {
            invocation.reply.reject(not_a_png_message);
            return;
        }
        choose_and_write(options_.choose_image_path, *name, std::move(*png),
                         shared(std::move(invocation.reply)), runtime);
    }

    // Asks for the path, then writes the bytes whole on the worker pool.
    template <typename Chooser>
    static void choose_and_write(const Chooser& choose, std::string_view name, std::string bytes,
                                 const std::shared_ptr<shell::Reply>& reply,
                                 shell::Runtime& runtime) {
        // The bytes move into the dialog's callback, which runs once the user has answered;
        // runtime is taken by reference and reply by shared copy.
        choose(name, [&runtime, reply,
                      bytes = std::move(bytes)](std::optional<std::string> path) mutable {
            if (!path) {
                // A cancelled dialog resolves false rather than rejecting, so the page can tell a
                // cancel from a failure.
                reply->resolve("false");
                return;
            }
            runtime.spawn([reply, path = std::move(*path), bytes = std::move(bytes)] {
                try {
                    // The dialog's path arrives as UTF-8 text and is turned into a filesystem path
                    // before the whole-file write.
                    backup::write_file_atomically(platform::utf8_path(path), bytes);
                    reply->resolve("true");
                } catch (const std::exception& error) {
                    reply->reject(write_failed_message(error));
                }
            });
        });
    }

    void open_file(shell::Invocation& invocation, shell::Runtime& runtime) const {
        // The reply leaves the invocation at once, because the dialog answers after this call has
        // returned.
        auto reply = shared(std::move(invocation.reply));
        options_.choose_open_path([&runtime, reply](std::optional<std::string> path) {
            if (!path) {
                reply->resolve("null");
                return;
            }
            runtime.spawn([reply, path = std::move(*path)] {
                try {
                    reply->resolve(answer(backup::read_file_bounded(platform::utf8_path(path),
                                                                    backup::max_text_bytes)));
                } catch (const std::length_error&) {
                    // length_error derives from std::exception, so this catch must come before the
                    // general one, or an oversized file would get the generic read-failure text.
                    reply->reject(too_large_message);
                } catch (const std::exception& error) {
                    reply->reject(read_failed_message(error));
                }
            });
        });
    }

    DataCommandOptions options_;
};

bool is_data_command(std::string_view name) {
    return name == backup_command || name == latest_backup_command || name == save_file_command ||
           name == open_file_command || name == save_image_command;
}

}  // namespace

bool from_main_window(std::string_view name, shell::Invocation& invocation,
                      const shell::Runtime& runtime) {
    // Only the window labelled "main" may use these commands; any other label is refused.
    if (runtime.calling_window_label() == data_window_label) {
        return true;
    }
    // The text matches the bridge's own permission refusal, so the page sees one form of error
    // either way.
    invocation.reply.reject("Command " + std::string(name) + " not allowed by ACL");
    return false;
}

shell::CommandHandler make_data_command_handler(DataCommandOptions options) {
    auto commands = std::make_shared<DataCommands>(std::move(options));
    return
        [commands](std::string_view name, shell::Invocation& invocation, shell::Runtime& runtime) {
            if (!is_data_command(name)) {
                return false;
            }
            // A refused call has already been answered by from_main_window, yet true is still
            // returned so no chained handler tries the name.
            if (from_main_window(name, invocation, runtime)) {
                commands->handle(name, invocation, runtime);
            }
            return true;
        };
}

shell::CommandHandler chain_handlers(shell::CommandHandler first, shell::CommandHandler second) {
    return [first = std::move(first), second = std::move(second)](
               std::string_view name, shell::Invocation& invocation, shell::Runtime& runtime) {
        // The second handler runs only when the first is empty or declines the name; an empty
        // handler counts as declining.
        return (first && first(name, invocation, runtime)) ||
               (second && second(name, invocation, runtime));
    };
}

}  // namespace velkor::app
