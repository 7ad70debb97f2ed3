// A stand-in notification service for tests: owns org.freedesktop.Notifications on the session bus, appends
// each Notify's summary and body as one line to the file named by the first argument (with a second argument,
// a comma-separated list of capabilities to advertise, the line also carries the actions' keys), and prints
// "ready <bus address>" once the name is owned; it ends when a file of that name plus ".stop" appears, or after a
// minute. Built with the tests only.
#include <gio/gio.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "fake_service.hpp"

namespace {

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
guint32 g_next = 1;
std::vector<std::string> g_caps{"body"};
bool g_record_actions = false;

void on_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method, GVariant* params,
             GDBusMethodInvocation* invocation, gpointer) {
    const std::string name = method;
    if (name == "Notify") {
        const gchar* summary = nullptr;
        const gchar* body = nullptr;
        g_variant_get_child(params, 3, "&s", &summary);
        g_variant_get_child(params, 4, "&s", &body);
        std::ofstream out(g_seen_file, std::ios::app);
        out << summary << '\t' << body;
        if (g_record_actions) {
            // Actions come as key, label pairs.
            GVariant* actions = g_variant_get_child_value(params, 5);
            std::string keys;
            for (gsize i = 0; i + 1 < g_variant_n_children(actions); i += 2) {
                const gchar* key = nullptr;
                g_variant_get_child(actions, i, "&s", &key);
                keys += (keys.empty() ? "" : ",") + std::string(key);
            }
            g_variant_unref(actions);
            out << '\t' << keys;
        }
        out << '\n';
        g_dbus_method_invocation_return_value(invocation, g_variant_new("(u)", g_next++));
    } else if (name == "GetCapabilities") {
        std::vector<const gchar*> caps;
        for (const auto& c : g_caps) caps.push_back(c.c_str());
        caps.push_back(nullptr);
        g_dbus_method_invocation_return_value(invocation, g_variant_new("(^as)", caps.data()));
    } else if (name == "GetServerInformation") {
        g_dbus_method_invocation_return_value(invocation, g_variant_new("(ssss)", "fake", "quindle", "1", "1.2"));
    } else {
        g_dbus_method_invocation_return_value(invocation, nullptr);
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return 2;
    g_seen_file = argv[1];
    if (argc > 2) {
        g_record_actions = true;
        g_caps.clear();
        std::string list = argv[2];
        for (std::size_t at = 0; at <= list.size();) {
            const auto comma = std::min(list.find(',', at), list.size());
            if (comma > at) g_caps.push_back(list.substr(at, comma - at));
            at = comma + 1;
        }
    }
    GError* error = nullptr;
    GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(INTERFACE_XML, &error);
    GDBusConnection* bus = info ? g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error) : nullptr;
    if (!bus) {
        std::fprintf(stderr, "fake notifications: %s\n", error ? error->message : "no bus");
        return 1;
    }
    static const GDBusInterfaceVTable vtable{on_call, nullptr, nullptr, {}};
    g_dbus_connection_register_object(bus, "/org/freedesktop/Notifications", info->interfaces[0], &vtable, nullptr,
                                      nullptr, &error);
    quindle_test::serve_until_stopped(bus, "org.freedesktop.Notifications", g_seen_file + ".stop");
    return 0;
}
