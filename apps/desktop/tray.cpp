#include "tray.hpp"

#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>

#include <atomic>

#include <quindle_fw/gtk/host.hpp>

#include "lib.hpp"
#include "menu.hpp"
#include "shell.hpp"

namespace vusk_desktop_lib::tray {

namespace {

std::atomic<bool> g_enabled{false};
AppIndicator* g_indicator = nullptr;  // main thread only

constexpr std::string_view MAIN = "main";
constexpr std::string_view POPOVER = "menubar";

struct TrayItem {
    std::string_view id;
    std::string_view text;
};
constexpr TrayItem TRAY_MENU[] = {{"tray-open", "Open Quindle"}, {"tray-scan", "Scan This Mac"}, {{}, {}},
                                  {"tray-settings", "Settings\u2026"}, {{}, {}}, {"tray-quit", "Quit Quindle"}};

// The item's menu-event handler: its own ids become tray words.
void on_tray_menu(GtkMenuItem*, gpointer data) {
    auto* desktop = static_cast<Desktop*>(g_object_get_data(G_OBJECT(g_indicator), "quindle-desktop"));
    const auto* item = static_cast<const TrayItem*>(data);
    if (!desktop)
        return;
    if (auto word = word_for_menu_id(item->id))
        act(*desktop, *word);
}

}  // namespace

Action classify(std::string_view word) {
    if (word == "open") return Action::open;
    if (word == "scan") return Action::scan;
    if (word == "quit") return Action::quit;
    if (word == "activity") return Action::activity;
    if (word == "settings") return Action::settings;
    if (word.size() >= 3 && word.size() <= 31 && word.starts_with("go-")) return Action::go;
    return Action::none;
}

std::optional<std::string_view> word_for_menu_id(std::string_view id) {
    if (id == "tray-open") return "open";
    if (id == "tray-scan") return "scan";
    if (id == "tray-settings") return "settings";
    if (id == "tray-quit") return "quit";
    return std::nullopt;
}

bool enabled() { return g_enabled.load(); }

void hide_popover(Desktop& desktop) {
    auto visible = desktop.host.is_visible(POPOVER);
    if (visible && *visible)
        desktop.host.hide(POPOVER);
}

// Linux has no Dock: the regular policy is a taskbar entry, the accessory one none.
void show_main(Desktop& desktop) {
    auto& host = desktop.host;
    host.set_skip_taskbar(MAIN, false);
    if (!host.window_exists(MAIN))
        return;
    host.unminimize(MAIN);
    host.show(MAIN);
    host.focus(MAIN);
}

void hide_main(Desktop& desktop) {
    desktop.host.hide(MAIN);
    desktop.host.set_skip_taskbar(MAIN, true);
}

bool emit_menu_to_main(Desktop& desktop, std::string_view word) {
    return desktop.host.emit(MAIN, menu::MENU_EVENT, menu::payload(word));
}

void act(Desktop& desktop, std::string_view word) {
    hide_popover(desktop);
    switch (classify(word)) {
        case Action::open: show_main(desktop); break;
        case Action::scan:
            show_main(desktop);
            (void)emit_menu_to_main(desktop, "scan-mac");
            break;
        case Action::activity:
            show_main(desktop);
            (void)emit_menu_to_main(desktop, "show-activity");
            break;
        case Action::go:
            show_main(desktop);
            (void)emit_menu_to_main(desktop, word);
            break;
        case Action::settings:
            // Its failure reaches no one: only the command path reports one.
            desktop.runtime.spawn([&desktop] { (void)desktop.shell->show_settings_window(); });
            break;
        case Action::quit: desktop.host.quit(0); break;
        case Action::none: break;
    }
}

std::expected<void, std::string> set_enabled(Desktop& desktop, bool on) {
    if (on == g_enabled.load())
        return {};
    if (on) {
        GtkWidget* menu = gtk_menu_new();
        for (const auto& item : TRAY_MENU) {
            GtkWidget* entry = item.id.empty() ? gtk_separator_menu_item_new()
                                               : gtk_menu_item_new_with_label(std::string(item.text).c_str());
            if (!item.id.empty())
                g_signal_connect(entry, "activate", G_CALLBACK(on_tray_menu), const_cast<TrayItem*>(&item));
            gtk_menu_shell_append(GTK_MENU_SHELL(menu), entry);
        }
        gtk_widget_show_all(menu);
        // Without a StatusNotifier host the item is simply not shown; that is no failure.
        AppIndicator* indicator =
            app_indicator_new("quindle", "drive-harddisk", APP_INDICATOR_CATEGORY_APPLICATION_STATUS);
        if (!indicator) {
            gtk_widget_destroy(menu);
            return std::unexpected("the status item could not be created");
        }
        app_indicator_set_title(indicator, "Quindle");
        app_indicator_set_menu(indicator, GTK_MENU(menu));
        app_indicator_set_status(indicator, APP_INDICATOR_STATUS_ACTIVE);
        g_object_set_data(G_OBJECT(indicator), "quindle-desktop", &desktop);
        g_indicator = indicator;
        g_enabled.store(true);
        return {};
    }
    g_enabled.store(false);
    if (g_indicator) {
        app_indicator_set_status(g_indicator, APP_INDICATOR_STATUS_PASSIVE);
        g_object_unref(g_indicator);
        g_indicator = nullptr;
    }
    hide_popover(desktop);
    auto visible = desktop.host.is_visible(MAIN);
    if (visible && !*visible)
        show_main(desktop);
    return {};
}

}  // namespace vusk_desktop_lib::tray
