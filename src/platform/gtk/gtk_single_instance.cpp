#include "platform/gtk/gtk_single_instance.h"

#include <gtk/gtk.h>

#include <algorithm>
#include <cstdio>
#include <optional>

namespace velkor::gtk {

namespace {

constexpr const char* bus_service = "org.freedesktop.DBus";
constexpr const char* bus_path = "/org/freedesktop/DBus";
// RequestName's flag and answers, as the D-Bus protocol numbers them.
constexpr guint32 do_not_queue = 4;
constexpr guint32 primary_owner = 1;
constexpr guint32 already_owner = 4;
// How long the name's holder has to say that it is Velkor.
constexpr gint answer_timeout_ms = 1000;

const std::string no_bus_notice =
    "Velkor: no D-Bus session bus, so a second start cannot be detected; starting anyway\n";

struct GVariantUnref {
    void operator()(GVariant* value) const {
        if (value != nullptr) {
            g_variant_unref(value);
        }
    }
};
using GVariantPtr = std::unique_ptr<GVariant, GVariantUnref>;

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

bool is_identify_call(GDBusMessage* message, const char* id) {
    return g_dbus_message_get_message_type(message) == G_DBUS_MESSAGE_TYPE_METHOD_CALL &&
           g_strcmp0(g_dbus_message_get_interface(message), SingleInstance::instance_interface) ==
               0 &&
           g_strcmp0(g_dbus_message_get_member(message), SingleInstance::identify_method) == 0 &&
           g_strcmp0(g_dbus_message_get_path(message), SingleInstance::object_path(id).c_str()) ==
               0;
}

// Answers on GDBus's own thread, not the main loop's: a start at the same moment gets its answer
// in time even while this program is still starting and its main loop not yet running.
GDBusMessage* answer_identify(GDBusConnection* connection, GDBusMessage* message, gboolean incoming,
                              gpointer id) {
    if (incoming == FALSE || !is_identify_call(message, static_cast<const char*>(id))) {
        return message;
    }
    const auto reply = adopt(g_dbus_message_new_method_reply(message));
    g_dbus_message_set_body(reply.get(), g_variant_new("(s)", static_cast<const char*>(id)));
    g_dbus_connection_send_message(connection, reply.get(), G_DBUS_SEND_MESSAGE_FLAGS_NONE, nullptr,
                                   nullptr);
    g_object_unref(message);  // a filter owns the message it does not pass on
    return nullptr;
}

// A method of the bus itself; nothing, and `why` set, when it fails.
GVariantPtr call_bus(GDBusConnection* bus, const char* method, GVariant* arguments,
                     const char* reply_type, std::string& why) {
    GError* raw_error = nullptr;
    GVariantPtr reply(g_dbus_connection_call_sync(bus, bus_service, bus_path, bus_service, method,
                                                  arguments, G_VARIANT_TYPE(reply_type),
                                                  G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &raw_error));
    const GErrorPtr error(raw_error);
    if (error) {
        why = error->message;
    }
    return reply;
}

enum class NameClaim { ours, held, unknown };

NameClaim request_name(GDBusConnection* bus, const std::string& id, std::string& why) {
    const auto reply =
        call_bus(bus, "RequestName", g_variant_new("(su)", id.c_str(), do_not_queue), "(u)", why);
    if (!reply) {
        return NameClaim::unknown;
    }
    guint32 answer = 0;
    g_variant_get(reply.get(), "(u)", &answer);
    return answer == primary_owner || answer == already_owner ? NameClaim::ours : NameClaim::held;
}

// The holder's unique name: asked once, so that every later call goes to that one program.
std::optional<std::string> holder_of(GDBusConnection* bus, const std::string& id,
                                     std::string& why) {
    const auto reply = call_bus(bus, "GetNameOwner", g_variant_new("(s)", id.c_str()), "(s)", why);
    if (!reply) {
        return std::nullopt;
    }
    const char* holder = nullptr;
    g_variant_get(reply.get(), "(&s)", &holder);
    return std::string(holder);
}

// "process 1234", for the user to find the holder; as the bus knows it.
std::string described(GDBusConnection* bus, const std::string& holder) {
    std::string why;
    const auto reply = call_bus(bus, "GetConnectionUnixProcessID",
                                g_variant_new("(s)", holder.c_str()), "(u)", why);
    if (!reply) {
        return "a program the bus calls " + holder;
    }
    guint32 process = 0;
    g_variant_get(reply.get(), "(u)", &process);
    return "process " + std::to_string(process);
}

// Nothing when the holder answers as Velkor on the same data; what it did instead otherwise.
std::optional<std::string> check_holder(GDBusConnection* bus, const std::string& holder,
                                        const std::string& id) {
    GError* raw_error = nullptr;
    const GVariantPtr reply(g_dbus_connection_call_sync(
        bus, holder.c_str(), SingleInstance::object_path(id).c_str(),
        SingleInstance::instance_interface, SingleInstance::identify_method, nullptr,
        G_VARIANT_TYPE("(s)"), G_DBUS_CALL_FLAGS_NO_AUTO_START, answer_timeout_ms, nullptr,
        &raw_error));
    const GErrorPtr error(raw_error);
    if (!reply) {
        if (g_error_matches(error.get(), G_IO_ERROR, G_IO_ERROR_TIMED_OUT) != FALSE) {
            return "gave no answer within a second";
        }
        return std::string("does not answer as Velkor (") + error->message + ")";
    }
    const char* answered = nullptr;
    g_variant_get(reply.get(), "(&s)", &answered);
    if (id != answered) {
        return "answers as another program (" + std::string(answered) + ")";
    }
    return std::nullopt;
}

// Asks the holder to show its window, with empty platform data: GApplication's own request
// would add the working directory this start was launched from, which is not the holder's
// business.
void activate(GDBusConnection* bus, const std::string& holder, const std::string& id) {
    const auto message = adopt(
        g_dbus_message_new_method_call(holder.c_str(), SingleInstance::object_path(id).c_str(),
                                       "org.freedesktop.Application", "Activate"));
    g_dbus_message_set_body(message.get(), g_variant_new("(a{sv})", nullptr));
    g_dbus_message_set_flags(message.get(),
                             static_cast<GDBusMessageFlags>(G_DBUS_MESSAGE_FLAGS_NO_REPLY_EXPECTED |
                                                            G_DBUS_MESSAGE_FLAGS_NO_AUTO_START));
    g_dbus_connection_send_message(bus, message.get(), G_DBUS_SEND_MESSAGE_FLAGS_NONE, nullptr,
                                   nullptr);
    g_dbus_connection_flush_sync(bus, nullptr, nullptr);
}

}  // namespace

SingleInstance::~SingleInstance() { stop_answering(); }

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

std::string SingleInstance::object_path(std::string_view application_id) {
    // As GApplication derives it, where its Activate is served.
    std::string path = "/" + std::string(application_id);
    std::replace(path.begin(), path.end(), '.', '/');
    std::replace(path.begin(), path.end(), '-', '_');
    return path;
}

std::unique_ptr<SingleInstance> SingleInstance::claim(std::string_view identifier,
                                                      const std::string& data_folder) {
    const std::string id = application_id(identifier, data_folder, usual_data_folder());
    std::unique_ptr<SingleInstance> instance(new SingleInstance());
    GError* raw_error = nullptr;
    auto bus = adopt(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &raw_error));
    const GErrorPtr error(raw_error);
    if (!bus) {
        instance->notice_ = no_bus_notice;
        return instance;
    }
    // Answering before the name is ours: a start at the same moment asks as soon as it is.
    instance->answer_on(std::move(bus), id);
    GDBusConnection* connection = instance->bus_.get();
    std::string why;
    const NameClaim claim = request_name(connection, id, why);
    if (claim == NameClaim::ours) {
        instance->become_primary(id);
        return instance;
    }
    instance->stop_answering();
    const auto holder = claim == NameClaim::held ? holder_of(connection, id, why) : std::nullopt;
    if (!holder) {
        instance->notice_ =
            "Velkor: cannot check for a running instance (" + why + "); starting anyway\n";
        return instance;
    }
    const std::string who = described(connection, *holder);
    if (const auto problem = check_holder(connection, *holder, id)) {
        instance->notice_ = "Velkor: the session bus name " + id + " is held by " + who +
                            ", which " + *problem +
                            "; starting anyway, so a second start on the same data will not be "
                            "detected\n";
        return instance;
    }
    activate(connection, *holder, id);
    instance->primary_ = false;
    instance->notice_ = "Velkor: already running on the same data (" + who +
                        "); its window was asked to come to the front\n";
    return instance;
}

void SingleInstance::answer_on(GObjectPtr<GDBusConnection> bus, const std::string& id) {
    bus_ = std::move(bus);
    answer_filter_ =
        g_dbus_connection_add_filter(bus_.get(), answer_identify, g_strdup(id.c_str()), g_free);
}

void SingleInstance::stop_answering() {
    if (answer_filter_ != 0) {
        g_dbus_connection_remove_filter(bus_.get(), answer_filter_);
        answer_filter_ = 0;
    }
}

// The name is ours already; GApplication, asking for it again, serves the later starts' requests
// to show the window (and those of earlier versions of Velkor, which ask through it).
void SingleInstance::become_primary(const std::string& id) {
    application_ = adopt(g_application_new(id.c_str(), static_cast<GApplicationFlags>(0)));
    g_signal_connect(application_.get(), "activate", G_CALLBACK(present_windows), nullptr);
    GError* raw_error = nullptr;
    const bool registered =
        g_application_register(application_.get(), nullptr, &raw_error) != FALSE;
    const GErrorPtr error(raw_error);
    if (!registered || g_application_get_is_remote(application_.get()) != FALSE) {
        // A later start must not take this program for one that can show itself.
        stop_answering();
        notice_ = std::string("Velkor: cannot serve a second start (") +
                  (error ? error->message : "the name was taken") +
                  "); a second start will not bring this window forward\n";
    }
}

void SingleInstance::report() const {
    if (!notice_.empty()) {
        static_cast<void>(std::fputs(notice_.c_str(), stderr));
    }
}

}  // namespace velkor::gtk
