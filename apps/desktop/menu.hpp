// The application menu: the table of its seven submenus (ids, texts, accelerators), the GtkMenuBar built from it
// for the main window, and the forwarding of a chosen item to every web view as `vusk://menu`. The table and
// the accelerator reading are pure; building and forwarding run on the main thread.
#pragma once
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "desktop.hpp"

typedef struct _GtkWidget GtkWidget;

namespace vusk_desktop_lib::menu {

inline constexpr std::string_view ABOUT_COMMENTS = "Quindle measures your disk and never sends your file names anywhere.";

// Items the system carries out itself; they send nothing to the page.
enum class Standard {
    none, about, quit, undo, redo, cut, copy, paste, select_all, fullscreen, minimize,
    zoom, close_window
};

struct Entry {
    enum class Kind { item, standard, separator } kind = Kind::item;
    std::string_view id;     // the word sent to the page (items only)
    std::string_view text;   // empty for a standard item that keeps the platform's title
    std::string_view accel;  // "CmdOrCtrl+Shift+R", a bare key such as "1" or "[", or empty
    Standard standard = Standard::none;
};

struct Submenu {
    std::string_view title;
    std::span<const Entry> entries;
};

// The seven submenus, left to right, each entry in order.
[[nodiscard]] std::span<const Submenu> app_menu();

// An accelerator in GTK's form: the key and whether it needs Control, Shift or Alt. `bare` when it has no
// modifier at all: such keys go to the page first and reach the menu only when the page did not take them.
struct Accelerator {
    std::string gtk;  // "<Control><Shift>r", "1", "bracketleft"
    bool bare = false;
};
[[nodiscard]] std::optional<Accelerator> parse_accelerator(std::string_view text);

// Whether the menu shows an entry: "Check for Updates" only in a build with an update address and key, since
// without them no check can ever be made.
[[nodiscard]] bool shows(const Entry& entry, bool can_update);
// Whether this build has an update address and the key its updates are signed with.
[[nodiscard]] bool can_update(const config::UpdaterConfig& updater);

// Whether a chosen id goes to the page: the menu-bar item's own ids ("tray-" and more) do not.
[[nodiscard]] bool forwarded(std::string_view id);

// Builds the menu bar from the table; stops at the first entry that cannot be made.
[[nodiscard]] std::expected<GtkWidget*, std::string> build_app_menu(Desktop& desktop);
// The menu-event hook: forwards `id` to every web view unless it is one of the menu-bar item's.
void on_menu_event(Desktop& desktop, std::string_view id);
// A bare key the page left alone: runs the item that has it as its accelerator. False when none has.
[[nodiscard]] bool on_bare_key(Desktop& desktop, unsigned keyval);

}  // namespace vusk_desktop_lib::menu
