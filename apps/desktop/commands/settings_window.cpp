/*
 * These commands pass window and menu bar requests to the app's shell, which may be absent.
 * Opening settings and switching the menu bar then answer with an error, and a shell's own failure
 * gets the same opening words.
 */
#include "settings_window.hpp"

#include "../shell.hpp"

namespace vusk_desktop_lib::commands::settings_window {

dispatch::Reply open_settings_window(App& app) {
    if (!app.shell)
        return std::unexpected(AppError::io(std::string(OPEN_FAILED) + std::string(NO_WINDOWS)));
    auto shown = app.shell->show_settings_window();
    if (!shown)
        return std::unexpected(AppError::io(std::string(OPEN_FAILED) + shown.error()));
    return dispatch::null_reply();
}

dispatch::Reply menu_bar_set(App& app, const system::EnabledArgs& args) {
    if (!app.shell)
        return std::unexpected(AppError::engine(std::string(MENU_BAR_FAILED) + std::string(NO_WINDOWS)));
    auto switched = app.shell->set_menu_bar(args.enabled);
    if (!switched)
        return std::unexpected(AppError::engine(std::string(MENU_BAR_FAILED) + switched.error()));
    return dispatch::null_reply();
}

// Without a shell this does nothing and still answers null. Only "close" is handled here; other
// actions go to the tray handler unchanged.
dispatch::Reply menu_bar_action(App& app, const ActionArgs& args) {
    if (app.shell) {
        if (args.action == "close")
            app.shell->hide_popover();
        else
            app.shell->tray_act(args.action);
    }
    return dispatch::null_reply();
}

}  // namespace vusk_desktop_lib::commands::settings_window
