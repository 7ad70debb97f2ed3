// A stand-in disk service for tests: owns org.freedesktop.UDisks2 on the session bus of a private dbus-daemon
// (the test hands that bus to the program as its system bus) and serves GetManagedObjects with
//   - a USB stick: a block that is not a system disk, on a drive that can be powered off, mounted at argv[2];
//   - a disk image: a block with the Loop interface, mounted at argv[3].
// Filesystem.Unmount really unmounts the mount point (the test runs as root), unless a file named argv[1] plus
// ".busy" exists, when it answers DeviceBusy. Every call is appended to the file argv[1] as "method object".
// Prints "ready <bus address>" once the name is owned; ends when argv[1] plus ".stop" appears, or after a minute.
#include <gio/gio.h>
#include <sys/mount.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include "fake_service.hpp"

namespace {

constexpr const char* INTERFACES_XML = R"(<node>
<interface name='org.freedesktop.DBus.ObjectManager'>
<method name='GetManagedObjects'><arg type='a{oa{sa{sv}}}' direction='out'/></method>
</interface>
<interface name='org.freedesktop.UDisks2.Filesystem'>
<method name='Unmount'><arg type='a{sv}' direction='in'/></method>
</interface>
<interface name='org.freedesktop.UDisks2.Drive'>
<method name='PowerOff'><arg type='a{sv}' direction='in'/></method>
</interface>
</node>)";

constexpr const char* ROOT = "/org/freedesktop/UDisks2";
constexpr const char* STICK = "/org/freedesktop/UDisks2/block_devices/sdq1";
constexpr const char* IMAGE = "/org/freedesktop/UDisks2/block_devices/loop63";
constexpr const char* DRIVE = "/org/freedesktop/UDisks2/drives/Quindle_Test_Stick";

std::string g_calls;
std::string g_stick;
std::string g_image;

void record(const std::string& line) { std::ofstream(g_calls, std::ios::app) << line << '\n'; }

GVariant* entry(const char* key, GVariant* value) { return g_variant_new("{sv}", key, value); }

GVariant* interface(const char* name, std::initializer_list<GVariant*> props) {
    GVariantBuilder b;
    g_variant_builder_init(&b, G_VARIANT_TYPE("a{sv}"));
    for (auto* p : props) g_variant_builder_add_value(&b, p);
    return g_variant_new("{s@a{sv}}", name, g_variant_builder_end(&b));
}

GVariant* object(const char* path, std::initializer_list<GVariant*> interfaces) {
    GVariantBuilder b;
    g_variant_builder_init(&b, G_VARIANT_TYPE("a{sa{sv}}"));
    for (auto* i : interfaces) g_variant_builder_add_value(&b, i);
    return g_variant_new("{o@a{sa{sv}}}", path, g_variant_builder_end(&b));
}

// MountPoints is an array of byte strings that end in NUL.
GVariant* mount_points(const std::string& mount) {
    GVariantBuilder b;
    g_variant_builder_init(&b, G_VARIANT_TYPE("aay"));
    if (!mount.empty()) g_variant_builder_add_value(&b, g_variant_new_bytestring(mount.c_str()));
    return g_variant_builder_end(&b);
}

bool mounted(const std::string& mount) {
    std::ifstream in("/proc/self/mountinfo");
    for (std::string line; std::getline(in, line);)
        if (line.find(" " + mount + " ") != std::string::npos) return true;
    return false;
}

GVariant* managed_objects() {
    GVariantBuilder b;
    g_variant_builder_init(&b, G_VARIANT_TYPE("a{oa{sa{sv}}}"));
    g_variant_builder_add_value(
        &b, object(STICK, {interface("org.freedesktop.UDisks2.Block",
                                     {entry("HintSystem", g_variant_new_boolean(FALSE)),
                                      entry("Drive", g_variant_new_object_path(DRIVE))}),
                           interface("org.freedesktop.UDisks2.Filesystem",
                                     {entry("MountPoints", mount_points(mounted(g_stick) ? g_stick : ""))})}));
    g_variant_builder_add_value(
        &b, object(IMAGE, {interface("org.freedesktop.UDisks2.Block",
                                     {entry("HintSystem", g_variant_new_boolean(FALSE)),
                                      entry("Drive", g_variant_new_object_path("/"))}),
                           interface("org.freedesktop.UDisks2.Filesystem", {entry("MountPoints", mount_points(g_image))}),
                           interface("org.freedesktop.UDisks2.Loop", {})}));
    g_variant_builder_add_value(
        &b, object(DRIVE, {interface("org.freedesktop.UDisks2.Drive",
                                     {entry("CanPowerOff", g_variant_new_boolean(TRUE)),
                                      entry("Removable", g_variant_new_boolean(TRUE))})}));
    return g_variant_new("(@a{oa{sa{sv}}})", g_variant_builder_end(&b));
}

void on_call(GDBusConnection*, const gchar*, const gchar* path, const gchar*, const gchar* method, GVariant*,
             GDBusMethodInvocation* invocation, gpointer) {
    const std::string name = method;
    record(name + " " + path);
    if (name == "GetManagedObjects") {
        g_dbus_method_invocation_return_value(invocation, managed_objects());
    } else if (name == "Unmount") {
        if (g_file_test((g_calls + ".busy").c_str(), G_FILE_TEST_EXISTS)) {
            g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.UDisks2.Error.DeviceBusy",
                                                       ("Error unmounting: target is busy: " + g_stick).c_str());
        } else if (std::string(path) != STICK || ::umount2(g_stick.c_str(), 0) != 0) {
            g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.UDisks2.Error.Failed",
                                                       std::strerror(errno));
        } else {
            g_dbus_method_invocation_return_value(invocation, nullptr);
        }
    } else {
        g_dbus_method_invocation_return_value(invocation, nullptr);
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 4) return 2;
    g_calls = argv[1];
    g_stick = argv[2];
    g_image = argv[3];
    GError* error = nullptr;
    GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(INTERFACES_XML, &error);
    GDBusConnection* bus = info ? g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error) : nullptr;
    if (!bus) {
        std::fprintf(stderr, "fake udisks: %s\n", error ? error->message : "no bus");
        return 1;
    }
    static const GDBusInterfaceVTable vtable{on_call, nullptr, nullptr, {}};
    const auto serve = [&](const char* path, int which) {
        g_dbus_connection_register_object(bus, path, info->interfaces[which], &vtable, nullptr, nullptr, nullptr);
    };
    serve(ROOT, 0);
    serve(STICK, 1);
    serve(IMAGE, 1);
    serve(DRIVE, 2);
    quindle_test::serve_until_stopped(bus, "org.freedesktop.UDisks2", g_calls + ".stop");
    g_object_unref(bus);
    g_dbus_node_info_unref(info);
    return 0;
}
