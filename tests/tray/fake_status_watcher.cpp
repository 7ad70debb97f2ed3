// A stand-in StatusNotifierWatcher for window tests: owns org.kde.StatusNotifierWatcher on the session bus and,
// for each item that registers, reads the item's properties and writes them to DIR/item (replaced whole), again
// after every signal the item sends; DIR/log gets one line per registration and per change. Prints "ready" once
// the name is owned; ends on SIGTERM or after ten minutes. Built with the tests only.
#include <gio/gio.h>
#include <glib-unix.h>

#include <cstdio>
#include <fstream>
#include <string>

namespace {

// GDBus checks incoming calls and property reads against this text before it runs a handler, so
// on_call can unpack its argument without testing the type, and on_get sees just the three
// property names declared here.
constexpr const char* WATCHER_XML = R"(<node><interface name='org.kde.StatusNotifierWatcher'>
<method name='RegisterStatusNotifierItem'><arg type='s' direction='in'/></method>
<method name='RegisterStatusNotifierHost'><arg type='s' direction='in'/></method>
<property name='RegisteredStatusNotifierItems' type='as' access='read'/>
<property name='IsStatusNotifierHostRegistered' type='b' access='read'/>
<property name='ProtocolVersion' type='i' access='read'/>
<signal name='StatusNotifierItemRegistered'><arg type='s'/></signal>
</interface></node>)";

std::string g_dir;
std::string g_service;  // the last item registered
// Set in main before the object is registered, so the handlers and read_item can rely on it.
GDBusConnection* g_bus = nullptr;

// The stream is a temporary that closes at the end of the statement, so the line is in the file
// when this returns. The time is monotonic microseconds cut to milliseconds: 12345678 gives 12345.
void log_line(const std::string& line) {
    std::ofstream(g_dir + "/log", std::ios::app) << g_get_monotonic_time() / 1000 << ' ' << line << '\n';
}

// A missing key gives "(none)", while a value of a type not handled here gives an empty string, so
// the two stay apart in DIR/item.
std::string text_of(GVariant* dict, const char* key) {
    GVariant* v = g_variant_lookup_value(dict, key, nullptr);
    if (!v) return "(none)";
    std::string out;
    if (g_variant_is_of_type(v, G_VARIANT_TYPE_STRING) || g_variant_is_of_type(v, G_VARIANT_TYPE_OBJECT_PATH))
        out = g_variant_get_string(v, nullptr);
    else if (g_variant_is_of_type(v, G_VARIANT_TYPE_BOOLEAN))
        out = g_variant_get_boolean(v) ? "true" : "false";
    else if (g_variant_is_of_type(v, G_VARIANT_TYPE("(sa(iiay)ss)"))) {
        // Index 2 is the third field of the tooltip tuple, after the icon name and the pixmaps.
        // "&s" lends a pointer into `v`, so the text must be copied to `out` before `v` is
        // released.
        const char* title = nullptr;
        g_variant_get_child(v, 2, "&s", &title);
        out = title;
    }
    g_variant_unref(v);
    return out;
}

// The first pixmap's size, its alpha bytes in hex and the colour of its first inked pixel.
void pixmap_of(GVariant* dict, std::string& size, std::string& alpha, std::string& ink) {
    // Asking for the type makes a property of another type look missing; the three results then
    // stay empty.
    GVariant* v = g_variant_lookup_value(dict, "IconPixmap", G_VARIANT_TYPE("a(iiay)"));
    if (!v || g_variant_n_children(v) == 0) {
        if (v) g_variant_unref(v);
        return;
    }
    GVariant* first = g_variant_get_child_value(v, 0);
    gint32 w = 0, h = 0;
    g_variant_get_child(first, 0, "i", &w);
    g_variant_get_child(first, 1, "i", &h);
    GVariant* bytes = g_variant_get_child_value(first, 2);
    gsize n = 0;
    const auto* data = static_cast<const guint8*>(g_variant_get_fixed_array(bytes, &n, 1));
    size = std::to_string(w) + "x" + std::to_string(h);
    char hex[8];
    // A pixel is four bytes, alpha first, then red, green and blue. The bound drops an incomplete
    // last pixel: with n = 10 the loop takes i = 0 and 4 and stops at 8.
    for (gsize i = 0; i + 3 < n; i += 4) {
        std::snprintf(hex, sizeof hex, "%02x", data[i]);
        alpha += hex;
        // Alpha above zero counts as inked, and a filled `ink` is not replaced. A first pixel of
        // 80 ff 00 10 gives alpha "80" and ink "ff0010".
        if (ink.empty() && data[i] > 0) {
            std::snprintf(hex, sizeof hex, "%02x%02x%02x", data[i + 1], data[i + 2], data[i + 3]);
            ink = hex;
        }
    }
    // `data` points into `bytes`, so the releases come after the loop.
    g_variant_unref(bytes);
    g_variant_unref(first);
    g_variant_unref(v);
}

// Fetches all properties in one blocking call, so the main loop handles nothing else, SIGTERM
// included, until the item answers or five seconds pass.
void read_item(const char* why) {
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_sync(
        g_bus, g_service.c_str(), "/StatusNotifierItem", "org.freedesktop.DBus.Properties", "GetAll",
        g_variant_new("(s)", "org.kde.StatusNotifierItem"), G_VARIANT_TYPE("(a{sv})"), G_DBUS_CALL_FLAGS_NONE, 5000,
        nullptr, &error);
    // A failed read leaves the previous DIR/item in place and shows up in the log alone.
    if (!reply) {
        log_line(std::string("unreadable ") + (error ? error->message : "?"));
        g_clear_error(&error);
        return;
    }
    GVariant* dict = g_variant_get_child_value(reply, 0);
    std::string size, alpha, ink;
    pixmap_of(dict, size, alpha, ink);
    const std::string label = text_of(dict, "XAyatanaLabel");
    {
        const std::string path = g_dir + "/item";
        std::ofstream out(path + ".tmp");
        out << "Service=" << g_service << "\nId=" << text_of(dict, "Id") << "\nTitle=" << text_of(dict, "Title")
            << "\nToolTip=" << text_of(dict, "ToolTip") << "\nItemIsMenu=" << text_of(dict, "ItemIsMenu")
            << "\nMenu=" << text_of(dict, "Menu") << "\nLabel=" << label << "\nSize=" << size << "\nInk=" << ink
            << "\nAlpha=" << alpha << "\n";
        // Closing flushes the text before the rename; otherwise a reader could find a partly
        // written file under the final name.
        out.close();
        std::rename((path + ".tmp").c_str(), path.c_str());
    }
    // Logged after the rename, so a test that sees this line finds DIR/item at least that new. The
    // hash stands in for the long alpha text: equal icons give equal numbers within one run.
    log_line(std::string(why) + " label=" + label + " alpha=" + std::to_string(std::hash<std::string>{}(alpha)));
    g_variant_unref(dict);
    g_variant_unref(reply);
}

void on_item_signal(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* signal, GVariant*,
                    gpointer) {
    // The signal's name becomes the word after the time in the log line. Its arguments are not
    // used, as the properties are all read again.
    read_item(signal);
}

void on_call(GDBusConnection* bus, const gchar* sender, const gchar*, const gchar*, const gchar* method, GVariant* params,
             GDBusMethodInvocation* invocation, gpointer) {
    if (std::string_view(method) == "RegisterStatusNotifierItem") {
        const gchar* service = nullptr;
        // "&s" borrows from `params`; the assignment below makes the copy that outlives this call.
        g_variant_get(params, "(&s)", &service);
        g_service = service;
        // Answered before read_item calls back into the item: an item that blocks on its
        // registration could not answer GetAll, and both sides would wait. This call also gives up
        // the invocation, so it must not be used afterwards.
        g_dbus_method_invocation_return_value(invocation, nullptr);
        log_line("registered " + g_service + " from " + sender);
        // Subscribed by the caller's own bus name and before the first read: a change during that
        // read is delivered once the loop runs again and causes another read.
        g_dbus_connection_signal_subscribe(bus, sender, "org.kde.StatusNotifierItem", nullptr, "/StatusNotifierItem",
                                           nullptr, G_DBUS_SIGNAL_FLAGS_NONE, on_item_signal, nullptr, nullptr);
        read_item("first");
        return;
    }
    g_dbus_method_invocation_return_value(invocation, nullptr);
}

GVariant* on_get(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* name, GError**, gpointer) {
    const std::string_view n = name;
    if (n == "RegisteredStatusNotifierItems") {
        const gchar* items[] = {g_service.c_str(), nullptr};
        // The count of 0 gives an empty array before the first registration; afterwards the array
        // holds one name.
        return g_variant_new_strv(items, g_service.empty() ? 0 : 1);
    }
    if (n == "IsStatusNotifierHostRegistered") return g_variant_new_boolean(TRUE);
    return g_variant_new_int32(0);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return 2;
    g_dir = argv[1];
    GError* error = nullptr;
    GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(WATCHER_XML, &error);
    // Without a parsed interface the bus is not tried, so `error` still holds the parse failure
    // for the message below.
    g_bus = info ? g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error) : nullptr;
    if (!g_bus) {
        std::fprintf(stderr, "fake watcher: %s\n", error ? error->message : "no bus");
        return 1;
    }
    static const GDBusInterfaceVTable vtable{on_call, on_get, nullptr, {}};
    // The object is registered before the name is requested, so an item that calls as soon as the
    // name appears finds it there.
    g_dbus_connection_register_object(g_bus, "/StatusNotifierWatcher", info->interfaces[0], &vtable, nullptr, nullptr,
                                      &error);
    GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
    g_bus_own_name_on_connection(
        g_bus, "org.kde.StatusNotifierWatcher", G_BUS_NAME_OWNER_FLAGS_NONE,
        [](GDBusConnection*, const gchar*, gpointer) {
            std::printf("ready\n");
            // Output to a pipe is buffered, so without the flush a test waiting for "ready" would
            // not see it while the loop runs.
            std::fflush(stdout);
        },
        [](GDBusConnection*, const gchar*, gpointer loop) { g_main_loop_quit(static_cast<GMainLoop*>(loop)); }, loop,
        nullptr);
    // GLib runs this as an ordinary loop source, not inside the signal handler, so quitting the
    // loop here is allowed.
    g_unix_signal_add(SIGTERM, [](gpointer loop) -> gboolean {
        g_main_loop_quit(static_cast<GMainLoop*>(loop));
        return G_SOURCE_REMOVE;
    }, loop);
    g_timeout_add_seconds(600, [](gpointer loop) -> gboolean {
        g_main_loop_quit(static_cast<GMainLoop*>(loop));
        return G_SOURCE_REMOVE;
    }, loop);
    g_main_loop_run(loop);
    return 0;
}
