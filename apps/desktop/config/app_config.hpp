// The program's fixed description: identity, the main window, the page's content-security policy, bundle icons and
// the self-update settings. Built once at start; nothing of it is read from disk.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <vusk_core/platform/places.hpp>

#include "maker.hpp"  // MAKER_SITE, SUPPORT_MAIL

namespace vusk_desktop_lib::config {

inline constexpr std::string_view PRODUCT_NAME = "Quindle";
inline constexpr std::string_view VERSION = "2.2.0";
inline constexpr std::string_view IDENTIFIER = vusk_core::platform::places::IDENTITY;
inline constexpr std::string_view PACKAGE_NAME = "vusk-desktop";
inline constexpr std::string_view DESCRIPTION = "Quindle \u2014 see where your disk space went.";

struct Rgba {
    std::uint8_t r, g, b, a;
};

struct WindowConfig {
    std::string label;
    std::string page;  // a path in the embedded asset table, e.g. "index.html"
    std::string title;
    int width = 800, height = 600;
    int min_width = 0, min_height = 0;
    bool visible = true;
    bool resizable = true;
    bool overlay_title_bar = false;  // the page draws under a transparent title bar
    bool hidden_title = false;
    bool accept_first_mouse = false;
    Rgba background{255, 255, 255, 255};
};

struct UpdaterConfig {
    // "{{target}}", "{{arch}}" and "{{current_version}}" are filled in by the update service.
    std::vector<std::string> endpoints;
    std::string public_key;  // Base64 of a minisign public-key text; from the build's settings, never a literal
    std::string windows_install_mode = "passive";
};

struct AppConfig {
    std::string product_name, main_binary, version, identifier;
    std::string package_name, package_description;
    std::vector<std::string> authors;
    std::string frontend_dist = "../dist";
    std::string dev_url = "http://localhost:1420/";
    std::vector<WindowConfig> windows;  // only "main": the settings and menu-bar windows are made on demand
    std::string csp;                    // completed per response by the framework (script hashes, style nonce)
    std::vector<std::string> bundle_icons;
    std::string minimum_system_version = "14.0";
    UpdaterConfig updater;
};

// The configuration, built once (cheap; callers keep the copy they are given).
[[nodiscard]] AppConfig app_config();

// The windows made on demand, with the sizes the shell gives them.
[[nodiscard]] WindowConfig settings_window();
[[nodiscard]] WindowConfig menubar_window();

}  // namespace vusk_desktop_lib::config
