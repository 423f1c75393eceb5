// A stand-in for the desktop's notification service on a private session bus: owns
// org.freedesktop.Notifications, answers Notify with a fresh id, and writes what it received to
// its standard output as one JSON line per notification. "ready" comes first, once it owns the
// name.

#include <gio/gio.h>

#include <cstdio>

namespace {

constexpr const char* introspection = R"(
<node>
  <interface name="org.freedesktop.Notifications">
    <method name="Notify">
      <arg type="s" direction="in"/><arg type="u" direction="in"/><arg type="s" direction="in"/>
      <arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="as" direction="in"/>
      <arg type="a{sv}" direction="in"/><arg type="i" direction="in"/>
      <arg type="u" direction="out"/>
    </method>
    <method name="GetCapabilities"><arg type="as" direction="out"/></method>
    <method name="GetServerInformation">
      <arg type="s" direction="out"/><arg type="s" direction="out"/>
      <arg type="s" direction="out"/><arg type="s" direction="out"/>
    </method>
  </interface>
</node>)";

guint32 last_id = 0;

struct Server {
    GDBusNodeInfo* info;
    GMainLoop* loop;
};

// A JSON text of the UTF-8 string: GVariant strings are valid UTF-8 already.
void print_json_string(const char* text) {
    std::fputc('"', stdout);
    for (const char* c = text; *c != '\0'; ++c) {
        const auto byte = static_cast<unsigned char>(*c);
        if (byte == '"' || byte == '\\') {
            std::fprintf(stdout, "\\%c", byte);
        } else if (byte < 0x20) {
            std::fprintf(stdout, "\\u%04x", byte);
        } else {
            std::fputc(byte, stdout);
        }
    }
    std::fputc('"', stdout);
}

void on_call(GDBusConnection* /*bus*/, const gchar* /*sender*/, const gchar* /*path*/,
             const gchar* /*interface*/, const gchar* method, GVariant* parameters,
             GDBusMethodInvocation* invocation, gpointer /*data*/) {
    if (g_strcmp0(method, "Notify") == 0) {
        const gchar* app = nullptr;
        guint32 replaces = 0;
        const gchar* icon = nullptr;
        const gchar* summary = nullptr;
        const gchar* body = nullptr;
        g_variant_get(parameters, "(&su&s&s&s@as@a{sv}i)", &app, &replaces, &icon, &summary, &body,
                      nullptr, nullptr, nullptr);
        std::fputs("{\"app\":", stdout);
        print_json_string(app);
        std::fputs(",\"summary\":", stdout);
        print_json_string(summary);
        std::fputs(",\"body\":", stdout);
        print_json_string(body);
        std::fputs("}\n", stdout);
        std::fflush(stdout);
        g_dbus_method_invocation_return_value(invocation, g_variant_new("(u)", ++last_id));
    } else if (g_strcmp0(method, "GetCapabilities") == 0) {
        const gchar* capabilities[] = {"body", nullptr};
        g_dbus_method_invocation_return_value(invocation, g_variant_new("(^as)", capabilities));
    } else {
        g_dbus_method_invocation_return_value(
            invocation, g_variant_new("(ssss)", "velkor-test", "velkor", "1", "1.2"));
    }
}

void on_bus(GDBusConnection* bus, const gchar* /*name*/, gpointer data) {
    GDBusNodeInfo* info = static_cast<Server*>(data)->info;
    static const GDBusInterfaceVTable vtable = {on_call, nullptr, nullptr, {}};
    g_dbus_connection_register_object(bus, "/org/freedesktop/Notifications", info->interfaces[0],
                                      &vtable, nullptr, nullptr, nullptr);
}

void on_name(GDBusConnection* /*bus*/, const gchar* /*name*/, gpointer /*data*/) {
    std::puts("ready");
    std::fflush(stdout);
}

// The bus went away, or someone else owns the name: nothing more to record.
void on_lost(GDBusConnection* /*bus*/, const gchar* /*name*/, gpointer data) {
    g_main_loop_quit(static_cast<Server*>(data)->loop);
}

}  // namespace

int main() {
    Server server{g_dbus_node_info_new_for_xml(introspection, nullptr),
                  g_main_loop_new(nullptr, FALSE)};
    g_bus_own_name(G_BUS_TYPE_SESSION, "org.freedesktop.Notifications", G_BUS_NAME_OWNER_FLAGS_NONE,
                   on_bus, on_name, on_lost, &server, nullptr);
    g_main_loop_run(server.loop);
    g_main_loop_unref(server.loop);
    g_dbus_node_info_unref(server.info);
    return 1;
}
