// Times the menu-bar item's Activate to the popover's map: calls Activate(x, y) on the item's bus name, waits for
// the X server's MapNotify of a 380 x 720 window, then Activates again to hide it and waits 300 ms past the
// reopen guard. Prints one line per round and the median, in milliseconds. Built with the tests only.
// Usage: quindle-activate-timer SERVICE ROUNDS
#include <X11/Xlib.h>
#include <gio/gio.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

bool is_popover(Display* display, Window window) {
    XWindowAttributes a;
    return XGetWindowAttributes(display, window, &a) && a.width == 380 && a.height == 720;
}

// Waits up to 5 s for a map (or unmap) of the popover.
bool wait_for(Display* display, int type) {
    const auto end = Clock::now() + std::chrono::seconds(5);
    while (Clock::now() < end) {
        while (XPending(display)) {
            XEvent e;
            XNextEvent(display, &e);
            if (e.type == type && is_popover(display, type == MapNotify ? e.xmap.window : e.xunmap.window)) return true;
        }
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return false;
}

bool activate(GDBusConnection* bus, const char* service) {
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_sync(bus, service, "/StatusNotifierItem", "org.kde.StatusNotifierItem",
                                                  "Activate", g_variant_new("(ii)", 800, 10), nullptr,
                                                  G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
    if (!reply) {
        std::fprintf(stderr, "Activate: %s\n", error ? error->message : "?");
        g_clear_error(&error);
        return false;
    }
    g_variant_unref(reply);
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) return 2;
    const int rounds = std::atoi(argv[2]);
    Display* display = XOpenDisplay(nullptr);
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    if (!display || !bus) return 1;
    XSelectInput(display, DefaultRootWindow(display), SubstructureNotifyMask);
    XSync(display, False);
    std::vector<double> times;
    for (int i = 0; i < rounds; ++i) {
        const auto start = Clock::now();
        if (!activate(bus, argv[1]) || !wait_for(display, MapNotify)) return 1;
        const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
        times.push_back(ms);
        std::printf("round %d: %.1f ms\n", i + 1, ms);
        if (!activate(bus, argv[1]) || !wait_for(display, UnmapNotify)) return 1;
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
    }
    std::sort(times.begin(), times.end());
    std::printf("activate-to-shown median: %.1f ms over %d rounds\n", times[times.size() / 2], rounds);
    return 0;
}
