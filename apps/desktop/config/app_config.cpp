/*
 * Assembles the values the program starts from: one configuration that carries the main window,
 * and two window descriptions handed out on their own. A helper joins the policy string, and the
 * text constants are copied into owned strings. Each call builds a fresh value. The window labels
 * have to agree with the list in capability.cpp, which grants operations by label.
 */
#include "app_config.hpp"

#include "update_settings.hpp"

namespace vusk_desktop_lib::config {

namespace {
std::string content_security_policy() {
    std::string csp;
    // Writes "; " only when a directive already stands before this one, so the string neither
    // starts nor ends with a separator: "default-src 'self'" grows to "default-src 'self'; img-src
    // 'self' asset:" and so on.
    auto directive = [&](std::string_view name, std::initializer_list<std::string_view> sources) {
        if (!csp.empty()) csp += "; ";
        csp += name;
        for (auto s : sources) {
            csp += ' ';
            csp += s;
        }
    };
    directive("default-src", {"'self'"});
    directive("img-src", {"'self'", "asset:", "data:", "http://asset.localhost"});
    directive("style-src", {"'self'", "'unsafe-inline'"});
    directive("font-src", {"'self'", "data:"});
    directive("script-src", {"'self'"});
    // A directive given by name replaces default-src instead of adding to it, so 'self' does not
    // apply to connections.
    directive("connect-src", {"ipc:", "http://ipc.localhost", MAKER_SITE});
    directive("object-src", {"'none'"});
    // base-uri and form-action do not fall back to default-src; without their own lines they would
    // be unrestricted.
    directive("base-uri", {"'none'"});
    directive("form-action", {"'none'"});
    return csp;
}
}  // namespace

AppConfig app_config() {
    AppConfig c;
    c.product_name = std::string(PRODUCT_NAME);
    c.main_binary = std::string(PRODUCT_NAME);
    c.version = std::string(VERSION);
    c.identifier = std::string(IDENTIFIER);
    c.package_name = std::string(PACKAGE_NAME);
    c.package_description = std::string(DESCRIPTION);
    c.authors = {"Quenmarrow"};

    WindowConfig main;
    main.label = "main";
    main.page = "index.html";
    main.title = std::string(PRODUCT_NAME);
    main.width = 1440;
    main.height = 900;
    main.min_width = 1180;
    main.min_height = 760;
    main.visible = false;  // the setup hook shows it, or keeps it hidden after "--at-login"
    main.overlay_title_bar = true;
    main.hidden_title = true;
    main.accept_first_mouse = true;
    main.background = {14, 10, 54, 255};
    c.windows.push_back(std::move(main));

    c.csp = content_security_policy();
    c.bundle_icons = {"icons/32x32.png", "icons/128x128.png", "icons/icon.icns"};
    c.updater.endpoints = {std::string(UPDATE_ENDPOINT)};
    c.updater.public_key = std::string(UPDATE_PUBLIC_KEY);
    return c;
}

WindowConfig settings_window() {
    WindowConfig w;
    w.label = "settings";
    w.page = "index.html#settings";
    w.title = "Settings";
    w.width = 720;
    w.height = 620;
    w.min_width = 640;
    w.min_height = 520;
    w.background = {21, 18, 43, 255};  // 15122B, the Settings window's own surface
    return w;
}

WindowConfig menubar_window() {
    WindowConfig w;
    w.label = "menubar";
    w.page = "index.html#menubar";
    w.title = std::string(PRODUCT_NAME);
    w.width = 380;
    w.height = 720;
    w.visible = false;
    // The size stays 380 by 720, so the minimums keep their default of 0.
    w.resizable = false;
    w.background = {8, 9, 27, 255};
    return w;
}

}  // namespace vusk_desktop_lib::config
