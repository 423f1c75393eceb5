// Another program on the session bus for the single-instance tests:
//
//   single_instance_peer velkor <identifier> <data folder>   Velkor's own claim, then serves it
//   single_instance_peer gapplication <id>   holds the name as a plain GApplication: not Velkor
//   single_instance_peer impostor <id>       the same, saying it is the application <other id>
//   single_instance_peer stopped <id>        the same, stopped before it answers anything
//
// Prints "ready" once it holds the name (for velkor: "ready primary", or "ready secondary: " and
// Velkor's notice), then one line for every method call it receives:
// "<interface>.<member> <arguments as GVariant text>".

#include <gio/gio.h>

#include <csignal>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>

#include "platform/gtk/gobject_ptr.h"
#include "platform/gtk/gtk_single_instance.h"

namespace {

using velkor::gtk::adopt;
using velkor::gtk::GCharPtr;
using velkor::gtk::GObjectPtr;
using velkor::gtk::SingleInstance;

constexpr const char* impostor_interface_xml =
    "<node><interface name='com.velkor.Instance'>"
    "<method name='Identify'><arg type='s' direction='out'/></method>"
    "</interface></node>";

void say(const std::string& line) {
    static_cast<void>(std::fputs((line + "\n").c_str(), stdout));
    static_cast<void>(std::fflush(stdout));
}

GDBusMessage* log_call(GDBusConnection* /*connection*/, GDBusMessage* message, gboolean incoming,
                       gpointer /*data*/) {
    if (incoming != FALSE &&
        g_dbus_message_get_message_type(message) == G_DBUS_MESSAGE_TYPE_METHOD_CALL) {
        GVariant* body = g_dbus_message_get_body(message);
        const GCharPtr arguments(body == nullptr ? g_strdup("()") : g_variant_print(body, TRUE));
        say(std::string(g_dbus_message_get_interface(message)) + "." +
            g_dbus_message_get_member(message) + " " + arguments.get());
    }
    return message;
}

void answer_as_another(GDBusConnection* /*connection*/, const gchar* /*sender*/,
                       const gchar* /*path*/, const gchar* /*interface*/, const gchar* /*method*/,
                       GVariant* /*parameters*/, GDBusMethodInvocation* invocation,
                       gpointer /*data*/) {
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(s)", "org.example.Other"));
}

bool pretend_to_be_another(GDBusConnection* bus, const std::string& id) {
    std::unique_ptr<GDBusNodeInfo, decltype(&g_dbus_node_info_unref)> node(
        g_dbus_node_info_new_for_xml(impostor_interface_xml, nullptr), g_dbus_node_info_unref);
    static const GDBusInterfaceVTable vtable{answer_as_another, nullptr, nullptr, {}};
    return node != nullptr && g_dbus_connection_register_object(
                                  bus, SingleInstance::object_path(id).c_str(), node->interfaces[0],
                                  &vtable, nullptr, nullptr, nullptr) != 0;
}

void serve_forever() {
    const std::unique_ptr<GMainLoop, decltype(&g_main_loop_unref)> loop(
        g_main_loop_new(nullptr, FALSE), g_main_loop_unref);
    g_main_loop_run(loop.get());
}

int run_velkor(const char* identifier, const char* data_folder) {
    const auto instance = SingleInstance::claim(identifier, data_folder);
    if (!instance->primary()) {
        std::string notice = instance->notice();
        say("ready secondary: " + notice.substr(0, notice.find('\n')));
        return 0;
    }
    say("ready primary");
    serve_forever();
    return 0;
}

int run_other(std::string_view mode, GDBusConnection* bus, const std::string& id) {
    const auto application =
        adopt(g_application_new(id.c_str(), static_cast<GApplicationFlags>(0)));
    if (g_application_register(application.get(), nullptr, nullptr) == FALSE ||
        g_application_get_is_remote(application.get()) != FALSE) {
        return 2;
    }
    if (mode == "impostor" && !pretend_to_be_another(bus, id)) {
        return 2;
    }
    say("ready");
    if (mode == "stopped") {
        static_cast<void>(std::raise(SIGSTOP));
    }
    serve_forever();
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        return 2;
    }
    const std::string_view mode = argv[1];
    // The first to ask for the session bus: the test's claim below shares this connection.
    const auto bus = adopt(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr));
    if (!bus) {
        return 2;
    }
    g_dbus_connection_add_filter(bus.get(), log_call, nullptr, nullptr);
    if (mode == "velkor") {
        return argc < 4 ? 2 : run_velkor(argv[2], argv[3]);
    }
    return run_other(mode, bus.get(), argv[2]);
}
