// The Chromium-family browsers as they live on Linux: one table that every reader of their profiles walks (the
// privacy traces, the extensions check), so no browser is known to one and missed by the other. Constants only.
#pragma once
#include <string_view>

namespace vusk_core::browsers {

struct Chromium {
    std::string_view prefix;   // the start of a privacy trace's id ("chrome:history")
    std::string_view name;     // the short name the extensions list shows
    std::string_view owner;    // the application's own name, as the privacy traces show it
    std::string_view folder;   // its profiles below $XDG_CONFIG_HOME, its cache below $XDG_CACHE_HOME
    std::string_view program;  // where its package installs it
};

// In the order both lists keep. Debian's own "chromium" package installs to /usr/lib/chromium.
inline constexpr Chromium CHROMIUM_FAMILY[] = {
    {"chrome", "Chrome", "Google Chrome", "google-chrome", "/opt/google/chrome"},
    {"chromeBeta", "Chrome Beta", "Google Chrome Beta", "google-chrome-beta", "/opt/google/chrome-beta"},
    {"chromeCanary", "Chrome Canary", "Google Chrome Canary", "google-chrome-unstable", "/opt/google/chrome-unstable"},
    {"brave", "Brave", "Brave", "BraveSoftware/Brave-Browser", "/opt/brave.com/brave"},
    {"edge", "Edge", "Microsoft Edge", "microsoft-edge", "/opt/microsoft/msedge"},
    {"vivaldi", "Vivaldi", "Vivaldi", "vivaldi", "/opt/vivaldi"},
    {"opera", "Opera", "Opera", "opera", "/usr/lib/x86_64-linux-gnu/opera"},
    {"chromium", "Chromium", "Chromium", "chromium", "/usr/lib/chromium"},
};

}  // namespace vusk_core::browsers
