#include "platform/gtk/gtk_single_instance.h"

#include <gtk/gtk.h>

#include <cstdio>

namespace velkor::gtk {

namespace {

// A later start of the program: bring the window to the user, on top and focused.
void present_windows(GApplication* /*application*/, gpointer /*data*/) {
    GList* toplevels = gtk_window_list_toplevels();
    for (GList* item = toplevels; item != nullptr; item = item->next) {
        auto* window = GTK_WINDOW(item->data);
        if (gtk_widget_get_visible(GTK_WIDGET(window)) != FALSE) {
            gtk_window_present_with_time(window, GDK_CURRENT_TIME);
        }
    }
    g_list_free(toplevels);
}

std::string usual_data_folder() {
    const char* home = g_get_home_dir();
    GCharPtr path(g_build_filename(home == nullptr ? "" : home, ".local", "share", nullptr));
    return path.get();
}

}  // namespace

std::string SingleInstance::application_id(std::string_view identifier,
                                           const std::string& data_folder,
                                           const std::string& usual_data_folder) {
    std::string id(identifier);
    GCharPtr parent(g_path_get_dirname(data_folder.c_str()));
    if (usual_data_folder == parent.get()) {
        return id;
    }
    GCharPtr digest(g_compute_checksum_for_string(G_CHECKSUM_SHA256, data_folder.c_str(), -1));
    return id + ".d" + std::string(digest.get()).substr(0, 16);
}

std::unique_ptr<SingleInstance> SingleInstance::claim(std::string_view identifier,
                                                      const std::string& data_folder) {
    const std::string id = application_id(identifier, data_folder, usual_data_folder());
    GObjectPtr<GApplication> application(
        g_application_new(id.c_str(), static_cast<GApplicationFlags>(0)));
    g_signal_connect(application.get(), "activate", G_CALLBACK(present_windows), nullptr);
    GError* raw_error = nullptr;
    const bool registered = g_application_register(application.get(), nullptr, &raw_error) != FALSE;
    GErrorPtr error(raw_error);
    if (!registered) {
        return std::unique_ptr<SingleInstance>(new SingleInstance(
            std::move(application), true,
            std::string("Velkor: cannot check for a running instance (") +
                (error ? error->message : "unknown error") + "); starting anyway\n"));
    }
    if (g_application_get_dbus_connection(application.get()) == nullptr) {
        return std::unique_ptr<SingleInstance>(
            new SingleInstance(std::move(application), true,
                               "Velkor: no D-Bus session bus, so a second start cannot be "
                               "detected; starting anyway\n"));
    }
    if (g_application_get_is_remote(application.get()) == FALSE) {
        return std::unique_ptr<SingleInstance>(
            new SingleInstance(std::move(application), true, {}));
    }
    g_application_activate(application.get());
    g_dbus_connection_flush_sync(g_application_get_dbus_connection(application.get()), nullptr,
                                 nullptr);
    return std::unique_ptr<SingleInstance>(new SingleInstance(std::move(application), false, {}));
}

void SingleInstance::report() const {
    if (!notice_.empty()) {
        static_cast<void>(std::fputs(notice_.c_str(), stderr));
    }
}

}  // namespace velkor::gtk
