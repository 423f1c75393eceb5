// The desktop notifications of the host facade (platform/notifications.h) on Linux: the
// desktop's notification service, asked over the session bus. GNotification would need the
// program to run as a registered GApplication, which this host is not.

#include <gio/gio.h>

#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "platform/gtk/gobject_ptr.h"
#include "platform/notifications.h"

namespace velkor::platform {

namespace {

constexpr const char* notifications_service = "org.freedesktop.Notifications";
constexpr const char* notifications_path = "/org/freedesktop/Notifications";
constexpr const char* notifications_interface = "org.freedesktop.Notifications";
constexpr const char* application_name = "Velkor";
constexpr gint32 server_default_timeout = -1;
// Bounds the wait on a service that takes the call and never answers.
constexpr gint call_timeout_ms = 10'000;
constexpr guchar normal_urgency = 1;

struct PendingNotification {
    std::string title;
    std::string body;
    NotificationShown done;
};

std::optional<std::string> failure_of(const gtk::GErrorPtr& error, const char* otherwise) {
    return std::string(error ? error->message : otherwise);
}

void on_notified(GObject* source, GAsyncResult* result, gpointer data) {
    std::unique_ptr<PendingNotification> pending(static_cast<PendingNotification*>(data));
    GError* raw_error = nullptr;
    GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &raw_error);
    const gtk::GErrorPtr error(raw_error);
    if (reply == nullptr) {
        pending->done(failure_of(error, "the notification service did not answer"));
        return;
    }
    g_variant_unref(reply);
    pending->done(std::nullopt);
}

// The body may be read as markup by the service: a player's name is shown as written, never
// as a link or a style.
std::string escaped(const std::string& text) {
    const gtk::GCharPtr markup(
        g_markup_escape_text(text.c_str(), static_cast<gssize>(text.size())));
    return markup.get();
}

void on_bus(GObject* /*source*/, GAsyncResult* result, gpointer data) {
    std::unique_ptr<PendingNotification> pending(static_cast<PendingNotification*>(data));
    GError* raw_error = nullptr;
    const auto bus = gtk::adopt(g_bus_get_finish(result, &raw_error));
    const gtk::GErrorPtr error(raw_error);
    if (!bus) {
        pending->done(failure_of(error, "no session bus"));
        return;
    }
    GVariantBuilder actions;
    g_variant_builder_init(&actions, G_VARIANT_TYPE("as"));
    GVariantBuilder hints;
    g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(&hints, "{sv}", "urgency", g_variant_new_byte(normal_urgency));
    const std::string body = escaped(pending->body);
    GVariant* arguments =
        g_variant_new("(susssasa{sv}i)", application_name, guint32{0}, "", pending->title.c_str(),
                      body.c_str(), &actions, &hints, server_default_timeout);
    g_dbus_connection_call(bus.get(), notifications_service, notifications_path,
                           notifications_interface, "Notify", arguments, G_VARIANT_TYPE("(u)"),
                           G_DBUS_CALL_FLAGS_NONE, call_timeout_ms, nullptr, &on_notified,
                           pending.release());
}

}  // namespace

void show_notification(const std::string& title, const std::string& body, NotificationShown done) {
    // Owned by the callbacks from here on; the last one frees it.
    auto pending =
        std::make_unique<PendingNotification>(PendingNotification{title, body, std::move(done)});
    g_bus_get(G_BUS_TYPE_SESSION, nullptr, &on_bus, pending.release());
}

}  // namespace velkor::platform
