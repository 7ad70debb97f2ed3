// The life of a stand-in service on the session bus, shared by the fakes the tests start: it owns its name,
// prints "ready <bus address>" once the name is owned, and ends when a file named `stop_file` appears, the name
// is lost, or a minute has passed.
#pragma once
#include <gio/gio.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace quindle_test {

inline void serve_until_stopped(GDBusConnection* bus, const char* name, std::string stop_file) {
    struct Life {
        GMainLoop* loop;
        std::string stop_file;
    } life{g_main_loop_new(nullptr, FALSE), std::move(stop_file)};
    g_bus_own_name_on_connection(
        bus, name, G_BUS_NAME_OWNER_FLAGS_NONE,
        [](GDBusConnection*, const gchar*, gpointer) {
            std::printf("ready %s\n", std::getenv("DBUS_SESSION_BUS_ADDRESS"));
            std::fflush(stdout);
        },
        [](GDBusConnection*, const gchar*, gpointer loop) { g_main_loop_quit(static_cast<GMainLoop*>(loop)); },
        life.loop, nullptr);
    g_timeout_add(100, [](gpointer data) -> gboolean {
        auto* l = static_cast<Life*>(data);
        if (!g_file_test(l->stop_file.c_str(), G_FILE_TEST_EXISTS)) return G_SOURCE_CONTINUE;
        g_main_loop_quit(l->loop);
        return G_SOURCE_REMOVE;
    }, &life);
    g_timeout_add_seconds(60, [](gpointer loop) -> gboolean {
        g_main_loop_quit(static_cast<GMainLoop*>(loop));
        return G_SOURCE_REMOVE;
    }, life.loop);
    g_main_loop_run(life.loop);
    g_main_loop_unref(life.loop);
}

}  // namespace quindle_test
