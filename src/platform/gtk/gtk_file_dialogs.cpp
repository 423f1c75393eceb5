// The save and open dialogs of the host facade (platform/file_dialogs.h) on GTK: the portal's
// native dialogs where a portal runs, GTK's own otherwise.

#include <gtk/gtk.h>

#include <memory>
#include <utility>

#include "platform/file_dialogs.h"
#include "platform/gtk/gobject_ptr.h"

namespace velkor::platform {

namespace {

// The window the dialog belongs to: the program's window the user is working in.
GtkWindow* active_window() {
    GList* toplevels = gtk_window_list_toplevels();
    GtkWindow* chosen = nullptr;
    // The first visible window is taken, and any later visible one that is active replaces it, so
    // the active window wins when there is one. The result is null when no window is visible, and
    // the dialog then has no parent.
    for (GList* item = toplevels; item != nullptr; item = item->next) {
        auto* window = GTK_WINDOW(item->data);
        if (gtk_widget_get_visible(GTK_WIDGET(window)) != FALSE &&
            (chosen == nullptr || gtk_window_is_active(window) != FALSE)) {
            chosen = window;
        }
    }
    // Frees only the list's nodes; the windows themselves are not released.
    g_list_free(toplevels);
    return chosen;
}

// JSON and any kind not listed get the history title.
const char* save_title(FileKind kind) {
    switch (kind) {
        case FileKind::csv:
            return "Exporter en CSV";
        case FileKind::png:
            return "Enregistrer l’image";
        case FileKind::json:
            break;
    }
    return "Exporter l’historique";
}

// One filter per kind; JSON and any kind not listed get the history filter.
void add_filter(GtkFileChooser* chooser, FileKind kind) {
    GtkFileFilter* filter = gtk_file_filter_new();
    if (kind == FileKind::csv) {
        gtk_file_filter_set_name(filter, "Tableau CSV");
        gtk_file_filter_add_pattern(filter, "*.csv");
    } else if (kind == FileKind::png) {
        gtk_file_filter_set_name(filter, "Image PNG");
        gtk_file_filter_add_pattern(filter, "*.png");
    } else {
        gtk_file_filter_set_name(filter, "Historique Velkor (JSON)");
        gtk_file_filter_add_pattern(filter, "*.json");
    }
    gtk_file_chooser_add_filter(chooser, filter);  // takes the floating reference
}

// The dialog and the caller's callback, carried through the signal's user data until the response
// handler takes them back.
struct PendingChoice {
    GtkFileChooserNative* dialog;
    PathChosen done;
};

// Only an accepted dialog that has a filename yields a path; cancelling or closing gives nothing.
// The filename is read before the dialog's reference is dropped, done runs after that, and pending
// is freed at the end of this scope.
void on_response(GtkNativeDialog* dialog, gint response, gpointer data) {
    std::unique_ptr<PendingChoice> pending(static_cast<PendingChoice*>(data));
    std::optional<std::string> path;
    if (response == GTK_RESPONSE_ACCEPT) {
        gtk::GCharPtr chosen(gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog)));
        if (chosen) {
            path = chosen.get();
        }
    }
    // Drops the reference that gtk_file_chooser_native_new returned.
    g_object_unref(dialog);
    pending->done(std::move(path));
}

#ifdef VELKOR_TEST_HOOKS
// End-to-end tests answer the dialog with a path instead of a person: builds with test hooks
// only. An empty value stands for "cancelled".
bool answered_by_test(const char* variable, const PathChosen& done) {
    const char* path = g_getenv(variable);
    if (path == nullptr) {
        return false;
    }
    std::optional<std::string> answer;
    if (*path != '\0') {
        answer = path;
    }
    // Like a dialog, answer after the call has returned.
    struct TestAnswer {
        PathChosen done;
        std::optional<std::string> path;
    };
    // done is copied into the heap answer, which the idle callback deletes after calling it once.
    // Returning true tells the caller that no dialog is needed.
    g_idle_add(
        [](gpointer data) -> gboolean {
            std::unique_ptr<TestAnswer> test(static_cast<TestAnswer*>(data));
            test->done(std::move(test->path));
            return G_SOURCE_REMOVE;
        },
        std::make_unique<TestAnswer>(TestAnswer{done, std::move(answer)}).release());
    return true;
}
#else
bool answered_by_test(const char* /*variable*/, const PathChosen& /*done*/) { return false; }
#endif

void run_dialog(GtkFileChooserNative* dialog, PathChosen done) {
    // Owned by the response handler from here on.
    auto pending = std::make_unique<PendingChoice>(PendingChoice{dialog, std::move(done)});
    g_signal_connect(dialog, "response", G_CALLBACK(on_response), pending.release());
    // Modal is set before the dialog is shown, so it blocks its parent window from the start.
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
}

}  // namespace

void choose_save_path(std::string_view suggested_name, FileKind kind, PathChosen done) {
    // When the test variable is set, no dialog is made at all.
    if (answered_by_test("VELKOR_TEST_SAVE_PATH", done)) {
        return;
    }
    GtkFileChooserNative* dialog =
        gtk_file_chooser_native_new(save_title(kind), active_window(), GTK_FILE_CHOOSER_ACTION_SAVE,
                                    "_Enregistrer", "_Annuler");
    auto* chooser = GTK_FILE_CHOOSER(dialog);
    // The chooser asks before replacing an existing file and starts with the suggested name,
    // copied into a NUL-terminated string for the call.
    gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
    gtk_file_chooser_set_current_name(chooser, std::string(suggested_name).c_str());
    add_filter(chooser, kind);
    run_dialog(dialog, std::move(done));
}

void choose_open_path(FileKind kind, PathChosen done) {
    if (answered_by_test("VELKOR_TEST_OPEN_PATH", done)) {
        return;
    }
    GtkFileChooserNative* dialog =
        gtk_file_chooser_native_new("Importer un historique", active_window(),
                                    GTK_FILE_CHOOSER_ACTION_OPEN, "_Ouvrir", "_Annuler");
    add_filter(GTK_FILE_CHOOSER(dialog), kind);
    run_dialog(dialog, std::move(done));
}

// This is the same join as the data path in data_folders_for: GLib's user data folder plus the
// identifier, with its g_malloc'ed result copied out before it is freed.
std::string user_data_folder(std::string_view identifier) {
    gtk::GCharPtr path(
        g_build_filename(g_get_user_data_dir(), std::string(identifier).c_str(), nullptr));
    return path.get();
}

}  // namespace velkor::platform
