/*
 * Puts tray icons on the session bus as StatusNotifierItem objects, each with a dbusmenu menu, and
 * passes clicks and menu choices back to the handlers in its StatusItemSpec. `StatusItems::add`
 * builds an Item, exports it and registers it with the desktop's watcher once both its own bus
 * name and the watcher are present. The setters change the spec and emit a signal, and property
 * reads are served from that same spec. The Item's address is the user data of its D-Bus and menu
 * callbacks, so `release` must undo them before an Item is destroyed.
 */
#include <quindle_fw/gtk/status_item.hpp>

#include <gtk/gtk.h>
#include <libdbusmenu-glib/menuitem.h>
#include <libdbusmenu-glib/server.h>
#include <unistd.h>

#include <cmath>
#include <map>
#include <mutex>

#include "gobject.hpp"

namespace quindle_fw::gtk {

namespace {

constexpr const char* WATCHER = "org.kde.StatusNotifierWatcher";
constexpr const char* WATCHER_PATH = "/StatusNotifierWatcher";
constexpr const char* ITEM_INTERFACE = "org.kde.StatusNotifierItem";

// The contract with the tray host. The names here have to match the strings compared in
// `get_property` and `call_method`, and the types have to match the variants returned there.
constexpr const char* ITEM_XML = R"XML(<node>
 <interface name="org.kde.StatusNotifierItem">
  <property name="Category" type="s" access="read"/>
  <property name="Id" type="s" access="read"/>
  <property name="Title" type="s" access="read"/>
  <property name="Status" type="s" access="read"/>
  <property name="WindowId" type="i" access="read"/>
  <property name="IconName" type="s" access="read"/>
  <property name="IconThemePath" type="s" access="read"/>
  <property name="IconPixmap" type="a(iiay)" access="read"/>
  <property name="OverlayIconName" type="s" access="read"/>
  <property name="AttentionIconName" type="s" access="read"/>
  <property name="ToolTip" type="(sa(iiay)ss)" access="read"/>
  <property name="ItemIsMenu" type="b" access="read"/>
  <property name="Menu" type="o" access="read"/>
  <property name="XAyatanaLabel" type="s" access="read"/>
  <property name="XAyatanaLabelGuide" type="s" access="read"/>
  <method name="ContextMenu"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
  <method name="Activate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
  <method name="SecondaryActivate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
  <method name="Scroll"><arg name="delta" type="i" direction="in"/><arg name="orientation" type="s" direction="in"/></method>
  <signal name="NewTitle"/>
  <signal name="NewIcon"/>
  <signal name="NewToolTip"/>
  <signal name="NewStatus"><arg name="status" type="s"/></signal>
  <signal name="XAyatanaNewLabel"><arg name="label" type="s"/><arg name="guide" type="s"/></signal>
 </interface>
</node>)XML";

GDBusNodeInfo* item_info() {
    static GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(ITEM_XML, nullptr);  // kept for the process
    return info;
}

// The scale of the monitor that holds the physical point, else of the first monitor, else 1.
double scale_at(int x, int y) {
    GdkDisplay* display = gdk_display_get_default();
    if (!display)
        return 1.0;
    const int count = gdk_display_get_n_monitors(display);
    for (int i = 0; i < count; ++i) {
        GdkMonitor* monitor = gdk_display_get_monitor(display, i);
        GdkRectangle g;
        gdk_monitor_get_geometry(monitor, &g);
        // Monitor geometry is in logical units while the point is physical, hence the factor. A
        // monitor at 0 with width 1920 and scale 2 covers physical x from 0 to 3839; the far edge
        // is left out, so it belongs to the next monitor.
        const int s = gdk_monitor_get_scale_factor(monitor);
        if (x >= g.x * s && x < (g.x + g.width) * s && y >= g.y * s && y < (g.y + g.height) * s)
            return s;
    }
    return count > 0 ? gdk_monitor_get_scale_factor(gdk_display_get_monitor(display, 0)) : 1.0;
}

// Builds the list of pixmaps with one entry, or with none when the icon's data does not fit its
// size. The bytes are copied into the variant, so the local buffer may go.
GVariant* pixmap_variant(const ItemIcon& icon, bool is_template) {
    const auto bytes = to_pixmap(icon, is_template);
    GVariantBuilder builder;
    g_variant_builder_init(&builder, G_VARIANT_TYPE("a(iiay)"));
    if (!bytes.empty())
        g_variant_builder_add_value(
            &builder, g_variant_new("(ii@ay)", icon.width, icon.height,
                                    g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, bytes.data(), bytes.size(), 1)));
    return g_variant_builder_end(&builder);
}

}  // namespace

// Reorders pixels from RGBA to the ARGB byte order the protocol asks for: 10, 20, 30, 255 becomes
// 255, 10, 20, 30. A template icon keeps only its alpha and takes its colour from TEMPLATE_INK.
std::vector<std::uint8_t> to_pixmap(const ItemIcon& icon, bool is_template) {
    // Negative sizes count as 0, and the product is computed as size_t, so it cannot overflow an
    // int.
    const std::size_t pixels = static_cast<std::size_t>(std::max(icon.width, 0)) * std::max(icon.height, 0);
    // Guards the indexing below: the buffer must hold exactly four bytes for each pixel, or the
    // result is empty.
    if (icon.rgba.size() != pixels * 4)
        return {};
    std::vector<std::uint8_t> out(pixels * 4);
    for (std::size_t p = 0; p < pixels; ++p) {
        const std::uint8_t* in = &icon.rgba[p * 4];
        out[p * 4] = in[3];
        for (int c = 0; c < 3; ++c)
            out[p * 4 + 1 + c] = is_template ? TEMPLATE_INK[c] : in[c];
    }
    return out;
}

// The protocol reports a point and not the icon's bounds, so a square of 24 logical units is
// assumed around it. A click at 100, 50 with scale 2 gives half = 24 and a box from 76, 26 that is
// 48 wide and high.
ItemRect click_box(int x, int y, double scale) {
    const double half = 12.0 * scale;
    return ItemRect{x - half, y - half, 2 * half, 2 * half, true};
}

namespace detail {

struct Item {
    StatusItemsState* owner = nullptr;
    StatusItemSpec spec;
    std::string bus_name, path, menu_path;
    GDBusConnection* bus = nullptr;  // the shared session connection, which dbusmenu serves on too
    // Zero means not set up, which lets `release` take down an item that was only partly built.
    guint object = 0, owned = 0, watch = 0;
    // The two conditions for registering; they come true in separate callbacks and in no fixed
    // order.
    bool name_ready = false, watcher_up = false;
    GRef<DbusmenuServer> menu;
    GRef<DbusmenuMenuitem> root;
    // Borrowed pointers with the ids the page knows them by. `root` holds the references, so this
    // list must be cleared before `root` is let go.
    std::vector<std::pair<DbusmenuMenuitem*, std::string>> entries;

    // `args` may be null for a signal without arguments. A floating variant is consumed by the
    // emit; with no bus it is sunk and released here, so callers never free it.
    void emit(const char* signal, GVariant* args) {
        if (bus)
            g_dbus_connection_emit_signal(bus, nullptr, path.c_str(), ITEM_INTERFACE, signal, args, nullptr);
        else if (args)
            g_variant_unref(g_variant_ref_sink(args));
    }
    // Called from both the name and the watcher callback; the one that comes second passes the
    // test and registers. It runs again when a restarted watcher reappears, since the new one does
    // not know the item.
    void register_with_watcher() {
        if (!name_ready || !watcher_up)
            return;
        // No answer is awaited: a watcher that refuses leaves the item unshown, which is no failure.
        g_dbus_connection_call(bus, WATCHER, WATCHER_PATH, WATCHER, "RegisterStatusNotifierItem",
                               g_variant_new("(s)", bus_name.c_str()), nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr,
                               nullptr, nullptr);
    }
};

struct StatusItemsState {
    mutable std::mutex lock;  // guards `items` for `contains` from other threads
    std::map<std::string, std::unique_ptr<Item>, std::less<>> items;
    // Numbers are not reused, so a new item never gets the object path of a removed one.
    unsigned next = 1;
};

}  // namespace detail

namespace {

using detail::Item;

// Reads the spec at the moment of the request, which is why a setter has to store the new value
// before it emits its signal.
GVariant* get_property(GDBusConnection*, const char*, const char*, const char*, const char* name, GError**,
                       gpointer data) {
    auto* item = static_cast<Item*>(data);
    const auto& s = item->spec;
    const std::string_view n = name;
    if (n == "Category") return g_variant_new_string("ApplicationStatus");
    if (n == "Id") return g_variant_new_string(s.id.c_str());
    if (n == "Title") return g_variant_new_string(s.tooltip.c_str());
    if (n == "Status") return g_variant_new_string("Active");
    if (n == "WindowId") return g_variant_new_int32(0);
    if (n == "IconPixmap") return pixmap_variant(s.icon, s.icon_is_template);
    // The parts are icon name, pixmaps, title and description; only the title is filled.
    if (n == "ToolTip")
        return g_variant_new("(s@a(iiay)ss)", "", g_variant_new_array(G_VARIANT_TYPE("(iiay)"), nullptr, 0),
                             s.tooltip.c_str(), "");
    // Tells the host to open the menu on a left click; `call_method` holds back Activate under the
    // same flag, so a click does not do both.
    if (n == "ItemIsMenu") return g_variant_new_boolean(s.menu_on_left_click);
    if (n == "Menu") return g_variant_new_object_path(item->menu_path.c_str());
    // The guide tells the host how much room the label needs; giving it the same text asks for
    // just the current width.
    if (n == "XAyatanaLabel" || n == "XAyatanaLabelGuide") return g_variant_new_string(s.title.c_str());
    return g_variant_new_string("");  // the names, theme path and overlay: none
}

// Turns the host's method calls into clicks: Activate is left, ContextMenu right and
// SecondaryActivate middle. Scroll is acknowledged and otherwise ignored, as is Activate when the
// menu opens on a left click.
void call_method(GDBusConnection*, const char*, const char*, const char*, const char* method, GVariant* params,
                 GDBusMethodInvocation* invocation, gpointer data) {
    auto* item = static_cast<Item*>(data);
    const std::string_view m = method;
    ItemClick click;
    if (m == "Activate" || m == "SecondaryActivate" || m == "ContextMenu") {
        gint32 x = 0, y = 0;
        g_variant_get(params, "(ii)", &x, &y);
        click.button = m == "Activate" ? MouseButton::left : m == "ContextMenu" ? MouseButton::right
                                                                                : MouseButton::middle;
        click.rect = click_box(x, y, scale_at(x, y));
    }
    // Sent before the handler runs, so the host is not kept waiting for it and the invocation is
    // finished even if the item goes away.
    g_dbus_method_invocation_return_value(invocation, nullptr);
    // The handler may remove the item: it runs last, on a copy.
    if (m != "Scroll" && item->spec.on_click && !(m == "Activate" && item->spec.menu_on_left_click)) {
        auto handler = item->spec.on_click;
        handler(click);
    }
}

// There is no setter because the interface declares its properties read-only.
constexpr GDBusInterfaceVTable VTABLE = {call_method, get_property, nullptr, {}};

// Finds the id that belongs to the activated entry by comparing pointers. Separators are never
// listed, so they cannot match.
void on_menu_activated(DbusmenuMenuitem* entry, guint, gpointer data) {
    auto* item = static_cast<Item*>(data);
    for (const auto& [e, id] : item->entries)
        if (e == entry && item->spec.on_menu) {
            // Handler and id are both copied, because the handler may remove the item and with it
            // `entries` and the spec. For the same reason the function returns right after the
            // call and does not go on with the loop.
            auto handler = item->spec.on_menu;
            const std::string chosen = id;
            handler(chosen);
            return;
        }
}

// Takes down whatever was set up, in an order that matters: first the callbacks that hold the
// item's address, then the menu, and last the bus reference, which the unregistering still needs.
void release(Item& item) {
    for (const auto& [entry, id] : item.entries)
        g_signal_handlers_disconnect_by_data(entry, &item);
    item.entries.clear();
    if (item.watch) g_bus_unwatch_name(item.watch);
    if (item.owned) g_bus_unown_name(item.owned);
    if (item.object) g_dbus_connection_unregister_object(item.bus, item.object);
    item.menu.reset();
    item.root.reset();
    if (item.bus) g_object_unref(item.bus);
    // From here on `emit` drops its signal instead of using a released connection.
    item.bus = nullptr;
}

}  // namespace

StatusItems::StatusItems() : state_(std::make_unique<detail::StatusItemsState>()) {}

// Only undoes the registrations; the items themselves are freed with `state_` afterwards, when no
// callback points at them any more.
StatusItems::~StatusItems() {
    for (auto& [id, item] : state_->items)
        release(*item);
}

// Builds and exports the item completely before it enters the map. A duplicate id, a missing
// session bus or a failed export gives an error and leaves the map unchanged.
std::expected<void, std::string> StatusItems::add(StatusItemSpec spec) {
    if (contains(spec.id))
        return std::unexpected("a menu bar item " + spec.id + " already exists");
    GError* error = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (!bus) {
        std::string cause = error ? error->message : "no session bus";
        g_clear_error(&error);
        return std::unexpected("the session bus could not be reached: " + cause);
    }
    auto item = std::make_unique<Item>();
    item->owner = state_.get();
    item->bus = bus;
    item->spec = std::move(spec);
    // The first item gets the bare paths and later ones a number: the third is
    // /StatusNotifierItem/3 with its menu at /MenuBar/3. The process id in the bus name keeps
    // programs apart.
    const unsigned n = state_->next++;
    const std::string suffix = n == 1 ? "" : "/" + std::to_string(n);
    item->bus_name = "org.kde.StatusNotifierItem-" + std::to_string(::getpid()) + "-" + std::to_string(n);
    item->path = "/StatusNotifierItem" + suffix;
    item->menu_path = "/MenuBar" + suffix;

    // The raw pointer stays good when the unique_ptr moves into the map later, because the Item
    // itself does not move.
    item->object = g_dbus_connection_register_object(bus, item->path.c_str(), item_info()->interfaces[0], &VTABLE,
                                                     item.get(), nullptr, &error);
    if (!item->object) {
        std::string cause = error ? error->message : "unknown";
        g_clear_error(&error);
        // Needed because destroying an Item does not give back its bus reference by itself.
        release(*item);
        return std::unexpected("the menu bar item could not be put on the bus: " + cause);
    }
    item->menu = detail::GRef<DbusmenuServer>(dbusmenu_server_new(item->menu_path.c_str()));
    item->root = detail::GRef<DbusmenuMenuitem>(dbusmenu_menuitem_new());
    // Starts at 1, since 0 stands for the root in the dbusmenu protocol.
    int next_id = 1;
    for (const auto& e : item->spec.menu) {
        DbusmenuMenuitem* entry = dbusmenu_menuitem_new_with_id(next_id++);
        // An empty id marks a separator; it gets no signal and no place in `entries`.
        if (e.id.empty()) {
            dbusmenu_menuitem_property_set(entry, DBUSMENU_MENUITEM_PROP_TYPE, "separator");
        } else {
            dbusmenu_menuitem_property_set(entry, DBUSMENU_MENUITEM_PROP_LABEL, e.text.c_str());
            g_signal_connect(entry, DBUSMENU_MENUITEM_SIGNAL_ITEM_ACTIVATED, G_CALLBACK(on_menu_activated),
                             item.get());
            item->entries.emplace_back(entry, e.id);
        }
        dbusmenu_menuitem_child_append(item->root.get(), entry);
        g_object_unref(entry);  // the root holds it
    }
    dbusmenu_server_set_root(item->menu.get(), item->root.get());

    // The name has to be owned before the watcher is told of it, so registration waits for this
    // callback.
    item->owned = g_bus_own_name_on_connection(
        bus, item->bus_name.c_str(), G_BUS_NAME_OWNER_FLAGS_NONE,
        +[](GDBusConnection*, const char*, gpointer data) {
            auto* it = static_cast<Item*>(data);
            it->name_ready = true;
            it->register_with_watcher();
        },
        nullptr, item.get(), nullptr);
    // Follows the watcher for the item's whole life, so an item added before the tray starts, or
    // kept through a tray restart, is still registered.
    item->watch = g_bus_watch_name_on_connection(
        bus, WATCHER, G_BUS_NAME_WATCHER_FLAGS_NONE,
        +[](GDBusConnection*, const char*, const char*, gpointer data) {
            auto* it = static_cast<Item*>(data);
            it->watcher_up = true;
            it->register_with_watcher();
        },
        +[](GDBusConnection*, const char*, gpointer data) { static_cast<Item*>(data)->watcher_up = false; },
        item.get(), nullptr);

    // Held only for the insertion; `contains` took and released the same lock earlier, so holding
    // it across the whole function would deadlock.
    std::scoped_lock lock(state_->lock);
    state_->items.emplace(item->spec.id, std::move(item));
    return {};
}

// Moves the item out under the lock and takes it down after, so `contains` on another thread never
// waits for the D-Bus work. An unknown id is ignored.
void StatusItems::remove(std::string_view id) {
    std::unique_ptr<Item> gone;
    {
        std::scoped_lock lock(state_->lock);
        auto it = state_->items.find(id);
        if (it == state_->items.end())
            return;
        gone = std::move(it->second);
        state_->items.erase(it);
    }
    release(*gone);
}

// Looks the item up without the lock, as it does not change the map; it must therefore run on the
// thread that adds and removes items.
std::expected<void, std::string> StatusItems::set_title(std::string_view id, std::string title) {
    auto it = state_->items.find(id);
    if (it == state_->items.end())
        return std::unexpected("no menu bar item " + std::string(id));
    Item& item = *it->second;
    item.spec.title = std::move(title);
    // This signal carries the new label and guide itself, so the host need not read the properties
    // again.
    item.emit("XAyatanaNewLabel", g_variant_new("(ss)", item.spec.title.c_str(), item.spec.title.c_str()));
    return {};
}

std::expected<void, std::string> StatusItems::set_icon(std::string_view id, ItemIcon icon, bool is_template) {
    auto it = state_->items.find(id);
    if (it == state_->items.end())
        return std::unexpected("no menu bar item " + std::string(id));
    Item& item = *it->second;
    item.spec.icon = std::move(icon);
    item.spec.icon_is_template = is_template;
    // Carries no data: the host answers it by reading IconPixmap, so the icon and the template
    // flag must both be stored by now.
    item.emit("NewIcon", nullptr);
    return {};
}

// May be called from other threads, hence the lock, which `add` and `remove` take for their
// changes to the map.
bool StatusItems::contains(std::string_view id) const {
    std::scoped_lock lock(state_->lock);
    return state_->items.contains(id);
}

}  // namespace quindle_fw::gtk
