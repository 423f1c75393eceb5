/*
 * Runs tasks on the GTK main loop: post hands a heap copy of each task to a one-shot idle source,
 * run_task calls it once, and free_task deletes it when GLib drops the source.
 */
#include "platform/gtk/gtk_event_loop.h"

#include <gtk/gtk.h>

#include <memory>
#include <utility>

namespace velkor::gtk {

namespace {

using Task = std::function<void()>;

gboolean run_task(gpointer data) {
    (*static_cast<Task*>(data))();
    return G_SOURCE_REMOVE;
}

void free_task(gpointer data) { std::unique_ptr<Task>(static_cast<Task*>(data)); }

}  // namespace

// The main thread is whichever thread first calls instance().
GtkEventLoop::GtkEventLoop() : main_thread_(std::this_thread::get_id()) {}

GtkEventLoop& GtkEventLoop::instance() {
    // Never destroyed: a worker finishing late may still post to it during exit.
    static auto* loop = new GtkEventLoop();  // NOLINT(cppcoreguidelines-owning-memory)
    return *loop;
}

void GtkEventLoop::post(std::function<void()> task) {
    auto owned = std::make_unique<Task>(std::move(task));
    g_idle_add_full(G_PRIORITY_DEFAULT, run_task, owned.release(), free_task);
}

void GtkEventLoop::end_loop(int /*status*/) {
    // Only a running gtk_main is quit; with none running, nothing happens here.
    if (gtk_main_level() > 0) {
        gtk_main_quit();
    }
}

bool GtkEventLoop::on_main_thread() const { return std::this_thread::get_id() == main_thread_; }

int GtkEventLoop::run() const {
    // If quitting was asked for before run, gtk_main is never entered.
    if (!quitting()) {
        gtk_main();
    }
    return exit_status();
}

}  // namespace velkor::gtk
