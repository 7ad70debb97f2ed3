/*
 * Builds the capability that decides which plug-in operations the program's windows may call. A
 * compile-time table of service and operation pairs is copied into it, next to the window labels
 * and the address patterns for the opener. An authority made from the result refuses a pair that
 * has no row, such as "close" on "window", and a window whose label is not listed. Opening an
 * address needs both its row and a matching pattern.
 */
#include "capability.hpp"

#include <array>
#include <string>

#include "app_config.hpp"

namespace vusk_desktop_lib::config {
namespace {

using quindle_fw::Grant;

// A row names exactly one operation of one service, with no wildcards, so a new plug-in call from
// the page needs a row of its own. The same operation name under two services takes two rows:
// "listen" stands under both "app" and "event". The array takes its length from the rows.
constexpr auto GRANTS = std::to_array<Grant>({
    // application facts (8)
    {"app", "name"}, {"app", "version"}, {"app", "identifier"}, {"app", "bundle_type"},
    {"app", "framework_version"}, {"app", "supports_multiple_windows"}, {"app", "listen"}, {"app", "unlisten"},
    // clipboard (1)
    {"clipboard", "write_text"},
    // dialogs (2)
    {"dialog", "message"}, {"dialog", "open"},
    // events (4)
    {"event", "emit"}, {"event", "emit_to"}, {"event", "listen"}, {"event", "unlisten"},
    // images (5)
    {"image", "from_bytes"}, {"image", "from_path"}, {"image", "new"}, {"image", "rgba"}, {"image", "size"},
    // log (1)
    {"log", "write"},
    // menus (22)
    {"menu", "new"}, {"menu", "append"}, {"menu", "prepend"}, {"menu", "insert"}, {"menu", "remove"},
    {"menu", "remove_at"}, {"menu", "items"}, {"menu", "get"}, {"menu", "popup"}, {"menu", "create_default"},
    {"menu", "set_as_app_menu"}, {"menu", "set_as_window_menu"}, {"menu", "set_as_help_menu_for_nsapp"},
    {"menu", "set_as_windows_menu_for_nsapp"}, {"menu", "text"}, {"menu", "set_text"}, {"menu", "is_enabled"},
    {"menu", "set_enabled"}, {"menu", "set_accelerator"}, {"menu", "is_checked"}, {"menu", "set_checked"},
    {"menu", "set_icon"},
    // notifications (16)
    {"notification", "is_permission_granted"}, {"notification", "request_permission"}, {"notification", "notify"},
    {"notification", "batch"}, {"notification", "cancel"}, {"notification", "cancel_all"},
    {"notification", "get_pending"}, {"notification", "get_active"}, {"notification", "remove_active"},
    {"notification", "remove_all_active"}, {"notification", "create_channel"}, {"notification", "delete_channel"},
    {"notification", "list_channels"}, {"notification", "register_action_types"},
    {"notification", "register_listener"}, {"notification", "remove_listener"},
    // opener (2): opening an address is scoped, revealing a path is not
    {"opener", "open_url"}, {"opener", "reveal_item_in_dir"},
    // paths (8)
    {"path", "basename"}, {"path", "dirname"}, {"path", "extname"}, {"path", "is_absolute"}, {"path", "join"},
    {"path", "normalize"}, {"path", "resolve"}, {"path", "resolve_directory"},
    // process control (1)
    {"process", "restart"},
    // handles (1)
    {"resources", "close"},
    // key-value store (14)
    {"store", "load"}, {"store", "reload"}, {"store", "get"}, {"store", "set"}, {"store", "has"},
    {"store", "delete"}, {"store", "clear"}, {"store", "reset"}, {"store", "keys"}, {"store", "values"},
    {"store", "entries"}, {"store", "length"}, {"store", "save"}, {"store", "get_store"},
    // menu-bar item (12)
    {"tray", "new"}, {"tray", "get_by_id"}, {"tray", "remove_by_id"}, {"tray", "set_icon"}, {"tray", "set_menu"},
    {"tray", "set_tooltip"}, {"tray", "set_title"}, {"tray", "set_visible"}, {"tray", "set_temp_dir_path"},
    {"tray", "set_icon_as_template"}, {"tray", "set_show_menu_on_left_click"}, {"tray", "set_icon_with_as_template"},
    // self-update (5): "configured" tells the page whether this build has an address to ask, without asking it
    {"updater", "configured"}, {"updater", "check"}, {"updater", "download"}, {"updater", "install"}, {"updater", "download_and_install"},
    // web views (4)
    {"webview", "get_all_webviews"}, {"webview", "webview_position"}, {"webview", "webview_size"},
    {"webview", "internal_toggle_devtools"},
    // window state (3)
    {"window_state", "filename"}, {"window_state", "save_window_state"}, {"window_state", "restore_state"},
    // windows (30): every read, the title-bar double click, the background colour and starting a drag
    {"window", "get_all_windows"}, {"window", "scale_factor"}, {"window", "inner_position"},
    {"window", "outer_position"}, {"window", "inner_size"}, {"window", "outer_size"}, {"window", "is_fullscreen"},
    {"window", "is_minimized"}, {"window", "is_maximized"}, {"window", "is_focused"}, {"window", "is_decorated"},
    {"window", "is_resizable"}, {"window", "is_maximizable"}, {"window", "is_minimizable"},
    {"window", "is_closable"}, {"window", "is_visible"}, {"window", "is_enabled"}, {"window", "title"},
    {"window", "current_monitor"}, {"window", "primary_monitor"}, {"window", "monitor_from_point"},
    {"window", "available_monitors"}, {"window", "cursor_position"}, {"window", "theme"},
    {"window", "is_always_on_top"}, {"window", "activity_name"}, {"window", "scene_identifier"},
    {"window", "internal_toggle_maximize"}, {"window", "set_background_color"}, {"window", "start_dragging"},
});
// Adding or dropping a row stops the build until this number is changed too, and the group counts
// in the table add up to it. Swapping one row for another keeps the size and passes here; a row
// entered twice is caught by config_test.cpp.
static_assert(GRANTS.size() == 139);

}  // namespace

quindle_fw::Capability main_capability() {
    quindle_fw::Capability cap;
    // The labels given to the windows in app_config.cpp. A label changed there but not here would
    // leave that window without its grants, as happens to "popup" in the test.
    cap.windows = {"main", "menubar", "settings"};
    // The rows go to the three windows alike; a grant added for one of them reaches the other two
    // as well.
    cap.grants.assign(GRANTS.begin(), GRANTS.end());
    // The star stands for whatever follows the fixed part. With the site's pattern,
    // "/products/quindle/privacy/" opens while "/about/" and "/products/other/" are refused. After
    // the mail address it lets a query such as "?subject=Quindle" follow, and another recipient
    // does not match.
    cap.open_scope = {std::string(MAKER_SITE) + "/products/quindle/*", std::string(SUPPORT_MAIL) + "*",
                      "x-apple.systempreferences:*"};
    return cap;
}

}  // namespace vusk_desktop_lib::config
