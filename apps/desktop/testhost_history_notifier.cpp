// A stand-in notification service for tests: owns org.freedesktop.Notifications on the session bus, appends
// each Notify's summary and body as one line to the file named by the first argument, and prints
// "ready <bus address>" once the name is owned; it ends when a file of that name plus ".stop" appears, or after a
// minute. Built with the tests only.
#include <gio/gio.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

namespace {

// The main thread's GLib loop drives everything here: incoming D-Bus calls reach on_call, which
// writes to the file, while two timers and the loss of the bus name can end the loop. The object
// is registered before the name is requested, so a client that sees the name finds something to
// call. This XML is parsed at startup and tells GDBus the argument types of each method.
constexpr const char* INTERFACE_XML = R"(<node><interface name='org.freedesktop.Notifications'>
<method name='GetCapabilities'><arg type='as' direction='out'/></method>
<method name='Notify'><arg type='s' direction='in'/><arg type='u' direction='in'/><arg type='s' direction='in'/>
<arg type='s' direction='in'/><arg type='s' direction='in'/><arg type='as' direction='in'/>
<arg type='a{sv}' direction='in'/><arg type='i' direction='in'/><arg type='u' direction='out'/></method>
<method name='CloseNotification'><arg type='u' direction='in'/></method>
<method name='GetServerInformation'><arg type='s' direction='out'/><arg type='s' direction='out'/>
<arg type='s' direction='out'/><arg type='s' direction='out'/></method>
</interface></node>)";

std::string g_seen_file;
// The notification protocol reserves 0, so ids begin at 1 and go up by one per Notify.
guint32 g_next = 1;

void on_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method, GVariant* params,
             GDBusMethodInvocation* invocation, gpointer) {
    const std::string name = method;
    if (name == "Notify") {
        const gchar* summary = nullptr;
        const gchar* body = nullptr;
        // Children count from 0, which makes the summary the fourth argument and the body the
        // fifth. "&s" borrows the text from params, so neither pointer is freed here.
        g_variant_get_child(params, 3, "&s", &summary);
        g_variant_get_child(params, 4, "&s", &body);
        // The temporary stream closes at the end of this statement, so the line is in the file
        // before the caller gets its reply.
        std::ofstream(g_seen_file, std::ios::app) << summary << '\t' << body << '\n';
        g_dbus_method_invocation_return_value(invocation, g_variant_new("(u)", g_next++));
    } else if (name == "GetCapabilities") {
        const gchar* caps[] = {"body", nullptr};
        g_dbus_method_invocation_return_value(invocation, g_variant_new("(^as)", caps));
    } else if (name == "GetServerInformation") {
        g_dbus_method_invocation_return_value(invocation, g_variant_new("(ssss)", "fake", "quindle", "1", "1.2"));
    } else {
        // CloseNotification ends up here; a null value sends an empty reply, so the caller does
        // not wait for a timeout.
        g_dbus_method_invocation_return_value(invocation, nullptr);
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return 2;
    g_seen_file = argv[1];
    GError* error = nullptr;
    GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(INTERFACE_XML, &error);
    // The bus is tried only when the XML parsed, so a failure of either step reaches the one check
    // below with its message in error.
    GDBusConnection* bus = info ? g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error) : nullptr;
    if (!bus) {
        std::fprintf(stderr, "fake notifications: %s\n", error ? error->message : "no bus");
        return 1;
    }
    static const GDBusInterfaceVTable vtable{on_call, nullptr, nullptr, {}};
    g_dbus_connection_register_object(bus, "/org/freedesktop/Notifications", info->interfaces[0], &vtable, nullptr,
                                      nullptr, &error);
    GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
    // If another service already owns the name, the lost callback ends the loop, with no ready
    // line printed.
    g_bus_own_name_on_connection(
        bus, "org.freedesktop.Notifications", G_BUS_NAME_OWNER_FLAGS_NONE,
        [](GDBusConnection*, const gchar*, gpointer) {
            std::printf("ready %s\n", std::getenv("DBUS_SESSION_BUS_ADDRESS"));
            // Output to a pipe is buffered in blocks, so without the flush a waiting parent would
            // not see the line.
            std::fflush(stdout);
        },
        [](GDBusConnection*, const gchar*, gpointer loop) { g_main_loop_quit(static_cast<GMainLoop*>(loop)); }, loop,
        nullptr);
    // Checked ten times a second; for the argument /tmp/seen the file looked for is
    // /tmp/seen.stop.
    g_timeout_add(100, [](gpointer loop) -> gboolean {
        if (!g_file_test((g_seen_file + ".stop").c_str(), G_FILE_TEST_EXISTS)) return G_SOURCE_CONTINUE;
        g_main_loop_quit(static_cast<GMainLoop*>(loop));
        return G_SOURCE_REMOVE;
    }, loop);
    g_timeout_add_seconds(60, [](gpointer loop) -> gboolean {
        g_main_loop_quit(static_cast<GMainLoop*>(loop));
        return G_SOURCE_REMOVE;
    }, loop);
    g_main_loop_run(loop);
    return 0;
}
