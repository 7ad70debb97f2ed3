/*
 * Holds the application menu as constant tables, builds the GTK menu bar from them and acts on
 * what the user picks. A chosen entry goes through on_activate either to run_standard, which acts
 * on the program or the active window here, or to on_menu_event, which sends its id out as an
 * event. Shortcuts with a modifier are bound in an accelerator group that travels with the bar and
 * has to be added to the window; bare keys are looked up in the same tables by on_bare_key when
 * the caller passes one on.
 */
#include "menu.hpp"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <array>

#include <quindle_fw/gtk/host.hpp>

#include "desktop.hpp"

#ifndef QUINDLE_LEGAL_NOTICE
#define QUINDLE_LEGAL_NOTICE "Copyright \u00a9 Quenmarrow"
#endif

namespace vusk_desktop_lib::menu {

namespace {

using K = Entry::Kind;
using S = Standard;

constexpr Entry SEP{K::separator};

// An item row carries an id to send; a standard row leaves the id empty and names its action in
// the last field instead.
constexpr auto APP = std::to_array<Entry>({
    {K::standard, {}, "About Quindle", {}, S::about},
    SEP,
    {K::item, "settings", "Settings\u2026", "CmdOrCtrl+,"},
    {K::item, "check-updates", "Check for Updates", {}},
    SEP,
    {K::standard, {}, "Quit Quindle", {}, S::quit},
});

constexpr auto FILE_MENU = std::to_array<Entry>({
    {K::item, "scan-mac", "Scan This Computer", "CmdOrCtrl+N"},
    {K::item, "scan-home", "Scan Home", {}},
    {K::item, "scan-folder", "Scan Folder\u2026", "CmdOrCtrl+O"},
    SEP,
    {K::item, "rescan", "Rescan", "CmdOrCtrl+Shift+R"},
    {K::item, "cancel-scan", "Stop Scanning", {}},
    SEP,
    {K::standard, {}, "Close Window", {}, S::close_window},
});

// The standard rows have no text of their own: build_app_menu takes it from standard_title.
constexpr auto EDIT = std::to_array<Entry>({
    {K::standard, {}, {}, {}, S::undo},
    {K::standard, {}, {}, {}, S::redo},
    SEP,
    {K::standard, {}, {}, {}, S::cut},
    {K::standard, {}, {}, {}, S::copy},
    {K::standard, {}, {}, {}, S::paste},
    {K::standard, {}, {}, {}, S::select_all},
    SEP,
    {K::item, "copy-path", "Copy Path", "CmdOrCtrl+Shift+C"},
    {K::item, "find", "Find", "CmdOrCtrl+F"},
    {K::item, "palette", "Go to Anything\u2026", "CmdOrCtrl+K"},
});

// Command-1 to Command-9, and Command-0 for the tenth.
constexpr auto GO = std::to_array<Entry>({
    {K::item, "go-smartcare", "Rired Iroz", "CmdOrCtrl+1"},
    {K::item, "go-cleanup", "Cleanup", "CmdOrCtrl+2"},
    {K::item, "go-protection", "Protection", "CmdOrCtrl+3"},
    {K::item, "go-performance", "Performance", "CmdOrCtrl+4"},
    {K::item, "go-applications", "Applications", "CmdOrCtrl+5"},
    {K::item, "go-clutter", "My Clutter", "CmdOrCtrl+6"},
    {K::item, "go-spacelens", "Divuv Uzuv", "CmdOrCtrl+7"},
    {K::item, "go-cloud", "Cloud Cleanup", "CmdOrCtrl+8"},
    {K::item, "go-tools", "My Tools", "CmdOrCtrl+9"},
    {K::item, "go-activity", "My Activity", "CmdOrCtrl+0"},
});

// The digits and brackets here have no modifier, so they are bare keys and do not clash with the
// Control+digit shortcuts of the Go menu. A new bare key must be unique across all menus, since
// on_bare_key stops at the first match.
constexpr auto VIEW = std::to_array<Entry>({
    {K::item, "view-treemap", "Treemap", "1"},
    {K::item, "view-folders", "Folders", "2"},
    {K::item, "view-sunburst", "Sunburst", "3"},
    {K::item, "view-flame", "Flame", "4"},
    {K::item, "view-bubbles", "Bubbles", "5"},
    {K::item, "view-mindmap", "Mind Map", "6"},
    {K::item, "view-topsizes", "Top Sizes", "7"},
    {K::item, "view-agemap", "Age Map", "8"},
    {K::item, "view-outline", "Outline", "9"},
    SEP,
    {K::item, "color-type", "Color by Type", {}},
    {K::item, "color-folder", "Color by Folder", {}},
    {K::item, "color-age", "Color by Age", {}},
    SEP,
    {K::item, "depth-out", "Less Depth", "["},
    {K::item, "depth-in", "More Depth", "]"},
    SEP,
    {K::item, "toggle-inspector", "Toggle Inspector", "Alt+CmdOrCtrl+I"},
    {K::item, "toggle-theme", "Switch Theme", {}},
    SEP,
    {K::standard, {}, {}, {}, S::fullscreen},
});

constexpr auto WINDOW = std::to_array<Entry>({
    {K::standard, {}, {}, {}, S::minimize},
    {K::standard, {}, {}, {}, S::zoom},
    SEP,
    {K::standard, {}, {}, {}, S::close_window},
});

constexpr auto HELP = std::to_array<Entry>({
    {K::item, "help-shortcuts", "Keyboard Shortcuts", {}},
    {K::item, "help-privacy", "Privacy", {}},
    {K::item, "help-support", "Support", {}},
});

// The order here is the order on the bar. The tables have static storage, which lets the signal
// handlers keep plain pointers to their entries.
constexpr auto MENU = std::to_array<Submenu>({
    {"Quindle", APP},
    {"File", FILE_MENU},
    {"Edit", EDIT},
    {"Go", GO},
    {"View", VIEW},
    {"Window", WINDOW},
    {"Help", HELP},
});

// The platform's own titles of the standard items (GTK's wording).
std::string_view standard_title(Standard s) {
    switch (s) {
        case S::about: return "About";
        case S::quit: return "Quit";
        case S::undo: return WEBKIT_EDITING_COMMAND_UNDO;
        case S::redo: return WEBKIT_EDITING_COMMAND_REDO;
        case S::cut: return "Cut";
        case S::copy: return "Copy";
        case S::paste: return "Paste";
        case S::select_all: return "Select All";
        case S::fullscreen: return "Toggle Full Screen";
        case S::minimize: return "Minimize";
        case S::zoom: return "Zoom";
        case S::close_window: return "Close";
        case S::none: break;
    }
    return {};
}

// What the page's web view does for the edit items: WebKit's own editing commands.
const char* editing_command(Standard s) {
    switch (s) {
        case S::undo: return WEBKIT_EDITING_COMMAND_UNDO;
        case S::redo: return WEBKIT_EDITING_COMMAND_REDO;
        case S::cut: return WEBKIT_EDITING_COMMAND_CUT;
        case S::copy: return WEBKIT_EDITING_COMMAND_COPY;
        case S::paste: return WEBKIT_EDITING_COMMAND_PASTE;
        case S::select_all: return WEBKIT_EDITING_COMMAND_SELECT_ALL;
        // Null tells run_standard that the action is not an editing command and has to be handled
        // on the window or the program.
        default: return nullptr;
    }
}

void show_about(Desktop& desktop) {
    GtkWidget* about = gtk_about_dialog_new();
    gtk_about_dialog_set_program_name(GTK_ABOUT_DIALOG(about), "Quindle");
    gtk_about_dialog_set_version(GTK_ABOUT_DIALOG(about), "2.2.0");
    gtk_about_dialog_set_comments(GTK_ABOUT_DIALOG(about), std::string(ABOUT_COMMENTS).c_str());
    gtk_about_dialog_set_copyright(GTK_ABOUT_DIALOG(about), QUINDLE_LEGAL_NOTICE);
    if (GtkWindow* main = desktop.host.native_window("main"))
        gtk_window_set_transient_for(GTK_WINDOW(about), main);
    // The dialog is shown without waiting for an answer, so its response, such as the Close
    // button, has to destroy it.
    g_signal_connect(about, "response", G_CALLBACK(gtk_widget_destroy), nullptr);
    gtk_widget_show(about);
}

// With no active window the main one is taken. The result can still be null, so the callers test
// it before use.
GtkWindow* active(Desktop& desktop) {
    const auto label = desktop.host.active_window();
    return desktop.host.native_window(label.empty() ? "main" : label);
}

void run_standard(Desktop& desktop, Standard s) {
    auto& host = desktop.host;
    // Editing commands are settled first, because they go to a web view by its window label and
    // need no GtkWindow.
    if (const char* command = editing_command(s)) {
        const auto label = host.active_window();
        host.run_editing_command(label.empty() ? "main" : label, command);
        return;
    }
    GtkWindow* window = active(desktop);
    switch (s) {
        case S::about: show_about(desktop); break;
        case S::quit: host.quit(0); break;
        case S::close_window:
            // This asks the window to close as its close button would, so the window-event hook
            // may still hide the main window instead.
            if (window)
                gtk_window_close(window);
            break;
        case S::minimize:
            if (window)
                gtk_window_iconify(window);
            break;
        case S::zoom:
            if (window) {
                if (gtk_window_is_maximized(window))
                    gtk_window_unmaximize(window);
                else
                    gtk_window_maximize(window);
            }
            break;
        case S::fullscreen:
            if (window) {
                // The full-screen state is read from the GdkWindow, which does not exist until the
                // widget is realized; without one the window counts as not full screen and is
                // asked to become so.
                GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window));
                if (gdk && (gdk_window_get_state(gdk) & GDK_WINDOW_STATE_FULLSCREEN))
                    gtk_window_unfullscreen(window);
                else
                    gtk_window_fullscreen(window);
            }
            break;
        default: break;
    }
}

// One per menu item, owned by the item's signal connection and deleted with it. Both pointers are
// borrowed: the entry lives in the constant tables, and the Desktop must outlive the menu bar.
struct Activation {
    Desktop* desktop;
    const Entry* entry;
};

void on_activate(GtkMenuItem*, gpointer data) {
    auto* a = static_cast<Activation*>(data);
    if (a->entry->kind == K::standard)
        run_standard(*a->desktop, a->entry->standard);
    else
        on_menu_event(*a->desktop, a->entry->id);
}

}  // namespace

std::span<const Submenu> app_menu() { return MENU; }

// Turns the tables' notation into GTK's: "CmdOrCtrl+Shift+R" becomes "<Control><Shift>r" and is
// not bare, while "[" becomes "bracketleft" and is bare. An empty text, an unknown modifier or an
// unsupported key gives nullopt.
std::optional<Accelerator> parse_accelerator(std::string_view text) {
    if (text.empty())
        return std::nullopt;
    std::string mods;
    // The key is the last part; a key may itself be "+" only if written alone, which the table never does.
    for (;;) {
        // Each round takes one modifier off the front. For "Alt+CmdOrCtrl+I" the first round adds
        // "<Alt>" and leaves "CmdOrCtrl+I", the second adds "<Control>" and leaves "I", and the
        // third finds no plus and stops.
        const auto plus = text.find('+');
        if (plus == std::string_view::npos || plus + 1 == text.size())
            break;
        const auto part = text.substr(0, plus);
        if (part == "CmdOrCtrl" || part == "Ctrl" || part == "Control")
            mods += "<Control>";
        else if (part == "Shift")
            mods += "<Shift>";
        else if (part == "Alt" || part == "Option")
            mods += "<Alt>";
        else
            return std::nullopt;
        text.remove_prefix(plus + 1);
    }
    std::string key;
    if (text.size() == 1) {
        const char c = text[0];
        // Letters are lowered because Shift is spelled out as a modifier of its own; punctuation
        // needs GTK's key names.
        if (c >= 'A' && c <= 'Z')
            key.push_back(static_cast<char>(c - 'A' + 'a'));
        else if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))
            key.push_back(c);
        else if (c == ',')
            key = "comma";
        else if (c == '[')
            key = "bracketleft";
        else if (c == ']')
            key = "bracketright";
        else if (c == '.')
            key = "period";
        else
            return std::nullopt;
    } else {
        // Only keys of one character are known, so a named key such as "F5" is refused until it is
        // added here.
        return std::nullopt;
    }
    return Accelerator{mods + key, mods.empty()};
}

// Only the update entry can be hidden. Settings stays between the two separators around it, so
// they never end up side by side.
bool shows(const Entry& entry, bool can_update) { return can_update || entry.id != "check-updates"; }

// Updates need both a public key and at least one endpoint that is not an empty string; an empty
// list of endpoints gives false.
bool can_update(const config::UpdaterConfig& updater) {
    const bool address = std::any_of(updater.endpoints.begin(), updater.endpoints.end(),
                                     [](const std::string& e) { return !e.empty(); });
    return address && !updater.public_key.empty();
}

// Ids that begin with "tray-" are held back from the page, so "tray-open" gives false and "rescan"
// gives true.
bool forwarded(std::string_view id) { return !(id.size() > 4 && id.starts_with("tray-")); }

// Returns a bar that carries its accelerator group as the object data "quindle-accels". The caller
// must add that group to the window, or the shortcuts with modifiers are shown but do nothing. One
// unreadable accelerator in a visible entry fails the whole build.
std::expected<GtkWidget*, std::string> build_app_menu(Desktop& desktop) {
    const bool updates = can_update(config::app_config().updater);
    GtkWidget* bar = gtk_menu_bar_new();
    GtkAccelGroup* accels = gtk_accel_group_new();
    for (const auto& sub : MENU) {
        GtkWidget* top = gtk_menu_item_new_with_label(std::string(sub.title).c_str());
        GtkWidget* menu = gtk_menu_new();
        gtk_menu_set_accel_group(GTK_MENU(menu), accels);
        for (const auto& entry : sub.entries) {
            if (!shows(entry, updates))
                continue;
            if (entry.kind == K::separator) {
                gtk_menu_shell_append(GTK_MENU_SHELL(menu), gtk_separator_menu_item_new());
                continue;
            }
            // A row's own text wins over the standard title, which is why File says "Close Window"
            // and Window says "Close" for the same action.
            const std::string text(entry.text.empty() ? standard_title(entry.standard) : entry.text);
            GtkWidget* item = gtk_menu_item_new_with_label(text.c_str());
            if (!entry.accel.empty()) {
                auto accel = parse_accelerator(entry.accel);
                guint key = 0;
                GdkModifierType mods{};
                if (accel)
                    gtk_accelerator_parse(accel->gtk.c_str(), &key, &mods);
                // A key of 0 means that GTK did not recognise the name. The current item, menu and
                // title are not attached to the bar yet, so destroying the bar alone would not
                // reach them.
                if (!accel || key == 0) {
                    g_object_unref(accels);
                    gtk_widget_destroy(item);
                    gtk_widget_destroy(menu);
                    gtk_widget_destroy(top);
                    gtk_widget_destroy(bar);
                    return std::unexpected("the accelerator " + std::string(entry.accel) + " of " + text +
                                           " cannot be read");
                }
                if (accel->bare) {
                    // Shown only: the key reaches the menu through on_bare_key once the page has let it go.
                    gtk_accel_label_set_accel(GTK_ACCEL_LABEL(gtk_bin_get_child(GTK_BIN(item))), key, mods);
                } else {
                    gtk_widget_add_accelerator(item, "activate", accels, key, mods, GTK_ACCEL_VISIBLE);
                }
            }
            // The closure's destroy notice deletes the Activation when the connection goes away,
            // so nothing else may free it.
            g_signal_connect_data(item, "activate", G_CALLBACK(on_activate), new Activation{&desktop, &entry},
                                  [](gpointer data, GClosure*) { delete static_cast<Activation*>(data); },
                                  GConnectFlags(0));
            gtk_menu_shell_append(GTK_MENU_SHELL(menu), item);
        }
        gtk_menu_item_set_submenu(GTK_MENU_ITEM(top), menu);
        gtk_menu_shell_append(GTK_MENU_SHELL(bar), top);
    }
    // The bar takes over the reference from gtk_accel_group_new and drops it when it is destroyed,
    // so it must not be released here on success.
    g_object_set_data_full(G_OBJECT(bar), "quindle-accels", accels, g_object_unref);
    return bar;
}

// Shared by clicks, bound shortcuts and bare keys, so the same id gives the same event whichever
// way it was chosen. A failure to send is ignored.
void on_menu_event(Desktop& desktop, std::string_view id) {
    if (!forwarded(id))
        return;
    (void)desktop.host.emit("*", MENU_EVENT, payload(id));
}

// The caller must have ruled out Control, Alt, Super and Meta, since only the key value arrives
// here. Returns true once an entry matches, which tells the caller that the key was used, and
// false otherwise.
bool on_bare_key(Desktop& desktop, unsigned keyval) {
    for (const auto& sub : MENU)
        for (const auto& entry : sub.entries) {
            // Standard rows are passed over because they have no id to send.
            if (entry.kind != K::item || entry.accel.empty())
                continue;
            auto accel = parse_accelerator(entry.accel);
            if (!accel || !accel->bare)
                continue;
            guint key = 0;
            GdkModifierType mods{};
            gtk_accelerator_parse(accel->gtk.c_str(), &key, &mods);
            // The pressed key is lowered to match the lower-case names from parse_accelerator.
            // Pressing "3" finds "view-sunburst"; the keypad's 3 has another key value and finds
            // nothing.
            if (key == gdk_keyval_to_lower(keyval)) {
                on_menu_event(desktop, entry.id);
                return true;
            }
        }
    return false;
}

}  // namespace vusk_desktop_lib::menu
