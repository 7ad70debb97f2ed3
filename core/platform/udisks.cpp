/*
 * Lists the mountable block devices that UDisks2 knows of and ejects one of them, over the system
 * D-Bus. Both blocks and eject open a connection of their own through connect and send their
 * requests through call, which turns any GLib error into a Failure. A Block filled in by blocks
 * carries the object paths and the power-off flag that eject later acts on. Nothing is kept
 * between calls, so that data is only as fresh as the listing it came from.
 */
#include <vusk_core/platform/udisks.hpp>

#include <gio/gio.h>

#include <memory>
#include <utility>

namespace vusk_core::platform::udisks {

namespace {

constexpr const char* SERVICE = "org.freedesktop.UDisks2";
constexpr const char* BLOCK = "org.freedesktop.UDisks2.Block";
constexpr const char* FILESYSTEM = "org.freedesktop.UDisks2.Filesystem";
constexpr const char* LOOP = "org.freedesktop.UDisks2.Loop";
constexpr const char* DRIVE = "org.freedesktop.UDisks2.Drive";
constexpr int TIMEOUT_MS = 30000;

// One deleter for three GLib types, each of which has its own release function; overloading picks
// the right one.
struct Unref {
    void operator()(GDBusConnection* c) const { g_object_unref(c); }
    void operator()(GVariant* v) const { g_variant_unref(v); }
    void operator()(GError* e) const { g_error_free(e); }
};
using Connection = std::unique_ptr<GDBusConnection, Unref>;
using Variant = std::unique_ptr<GVariant, Unref>;

// Takes ownership of the error and frees it on return. For an error sent by the remote side, the
// D-Bus name goes into name and is stripped from the message, which GLib otherwise prefixes with
// it. Local errors, such as a timeout, leave name empty.
Failure failure_of(GError* raw) {
    std::unique_ptr<GError, Unref> error(raw);
    Failure f;
    if (!error) return {"", "unknown error"};
    if (g_dbus_error_is_remote_error(error.get())) {
        gchar* name = g_dbus_error_get_remote_error(error.get());
        f.name = name ? name : "";
        g_free(name);
        g_dbus_error_strip_remote_error(error.get());
    }
    f.message = error->message ? error->message : "";
    return f;
}

std::expected<Connection, Failure> connect() {
    GError* error = nullptr;
    gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SYSTEM, nullptr, &error);
    if (!address) return std::unexpected(failure_of(error));
    // A private connection: nothing is shared with other users of the bus in this process.
    GDBusConnection* c = g_dbus_connection_new_for_address_sync(
        address, static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                   G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
    // Freed before the result is checked, so that both outcomes release it.
    g_free(address);
    if (!c) return std::unexpected(failure_of(error));
    return Connection(c);
}

// Blocks until the reply, an error or the timeout. A floating parameters value is consumed by the
// call, so callers must not release it. With a null reply type any answer is accepted; otherwise
// an answer of another type is an error.
std::expected<Variant, Failure> call(GDBusConnection* c, const std::string& object, const char* interface,
                                     const char* method, GVariant* parameters, const GVariantType* reply) {
    GError* error = nullptr;
    GVariant* answer = g_dbus_connection_call_sync(c, SERVICE, object.c_str(), interface, method, parameters, reply,
                                                   G_DBUS_CALL_FLAGS_NONE, TIMEOUT_MS, nullptr, &error);
    if (!answer) return std::unexpected(failure_of(error));
    return Variant(answer);
}

// An empty a{sv} of options, floating (the call takes it).
GVariant* no_options() { return g_variant_new("(@a{sv})", g_variant_new_array(G_VARIANT_TYPE("{sv}"), nullptr, 0)); }

// Looks up into a gboolean because GLib writes an int there, which would overrun a C++ bool. A
// missing key or one of another type gives the fallback.
bool boolean_of(GVariant* props, const char* key, bool fallback) {
    gboolean v = fallback;
    return g_variant_lookup(props, key, "b", &v) ? v != FALSE : fallback;
}

}  // namespace

std::expected<std::vector<Block>, Failure> blocks() {
    auto c = connect();
    if (!c) return std::unexpected(c.error());
    auto answer = call(c->get(), "/org/freedesktop/UDisks2", "org.freedesktop.DBus.ObjectManager", "GetManagedObjects",
                       nullptr, G_VARIANT_TYPE("(a{oa{sa{sv}}})"));
    if (!answer) return std::unexpected(answer.error());

    // The reply is a tuple of one element; this takes the dictionary out of it.
    Variant objects(g_variant_get_child_value(answer->get(), 0));
    std::vector<Block> out;
    std::vector<std::pair<std::string, bool>> drives;  // object path, CanPowerOff
    GVariantIter iter;
    g_variant_iter_init(&iter, objects.get());
    const gchar* path = nullptr;
    GVariant* interfaces = nullptr;
    // "&o" lends a path that lives inside objects, while "@" hands over a new reference to the
    // interfaces, which owned must release on each round.
    while (g_variant_iter_next(&iter, "{&o@a{sa{sv}}}", &path, &interfaces)) {
        Variant owned(interfaces);
        Variant block(g_variant_lookup_value(interfaces, BLOCK, G_VARIANT_TYPE("a{sv}")));
        Variant fs(g_variant_lookup_value(interfaces, FILESYSTEM, G_VARIANT_TYPE("a{sv}")));
        Variant loop(g_variant_lookup_value(interfaces, LOOP, G_VARIANT_TYPE("a{sv}")));
        Variant drive(g_variant_lookup_value(interfaces, DRIVE, G_VARIANT_TYPE("a{sv}")));
        if (drive) drives.emplace_back(path, boolean_of(drive.get(), "CanPowerOff", false));
        // Drives are objects of their own without a filesystem, so they are noted above before
        // this skips them.
        if (!block || !fs) continue;
        Block b;
        b.object = path;
        // A device that does not say counts as a system one.
        b.hint_system = boolean_of(block.get(), "HintSystem", true);
        b.loop = loop != nullptr;
        const gchar* drive_path = nullptr;
        // "/" stands for no drive, and eject tests for it.
        b.drive = g_variant_lookup(block.get(), "Drive", "&o", &drive_path) ? drive_path : "/";
        if (Variant points{g_variant_lookup_value(fs.get(), "MountPoints", G_VARIANT_TYPE("aay"))}) {
            const gsize n = g_variant_n_children(points.get());
            for (gsize i = 0; i < n; ++i) {
                Variant point(g_variant_get_child_value(points.get(), i));
                gsize len = 0;
                const auto* bytes = static_cast<const char*>(g_variant_get_fixed_array(point.get(), &len, 1));
                std::string text(bytes ? bytes : "", bytes ? len : 0);
                while (!text.empty() && text.back() == '\0') text.pop_back();  // a byte string ends in NUL
                b.mount_points.push_back(std::move(text));
            }
        }
        out.push_back(std::move(b));
    }
    // A second pass, since a drive may be listed after the blocks that refer to it.
    for (auto& b : out)
        for (const auto& [drive, power] : drives)
            if (drive == b.drive) b.can_power_off = power;
    return out;
}

// Unmounts first and powers off only once that has succeeded. If the power-off then fails, the
// error is returned although the filesystem is already unmounted.
std::expected<void, Failure> eject(const Block& block) {
    auto c = connect();
    if (!c) return std::unexpected(c.error());
    auto unmounted = call(c->get(), block.object, FILESYSTEM, "Unmount", no_options(), nullptr);
    if (!unmounted) return std::unexpected(unmounted.error());
    if (block.can_power_off && block.drive != "/") {
        auto off = call(c->get(), block.drive, DRIVE, "PowerOff", no_options(), nullptr);
        if (!off) return std::unexpected(off.error());
    }
    return {};
}

}  // namespace vusk_core::platform::udisks
