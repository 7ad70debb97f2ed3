// Fixtures for the applications tests: a temporary folder, bundles with XML property lists, desktop entries,
// and roots that keep every place inside the folder.
#pragma once
#include <filesystem>
#include <map>
#include <string>

#include <vusk_core/apps/installed.hpp>

#include "../engine/test_support.hpp"

namespace vusk_core::apps::test {

namespace fs = std::filesystem;

using vusk_test::TempDir;

inline void write(const std::string& p, const std::string& content) { vusk_test::write_file(p, content); }

inline void write_exe(const std::string& p, const std::string& content = "#!/bin/sh\n") {
    vusk_test::write_file(p, content, 0755);
}

// An XML property list of string keys, in order.
inline std::string plist_xml(const std::map<std::string, std::string>& keys) {
    std::string out = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>";
    for (const auto& [k, v] : keys) out += "<key>" + k + "</key><string>" + v + "</string>";
    return out + "</dict></plist>";
}

inline void make_bundle(const std::string& bundle, const std::map<std::string, std::string>& keys) {
    write(bundle + "/Contents/Info.plist", plist_xml(keys));
}

inline void write_entry(const std::string& file, const std::string& body) {
    write(file, "[Desktop Entry]\n" + body);
}

// Every place of the roots inside `t`, laid out as on a machine: home, system folders, XDG folders.
inline AppRoots roots_in(const TempDir& t) {
    AppRoots r;
    r.home = t / "home";
    r.apps = {t / "system/Applications", t / "home/Applications"};
    r.system_apps = {t / "system/System/Applications"};
    r.user_library = t / "home/Library";
    r.system_library = t / "system/Library";
    r.config = t / "home/.config";
    r.data = t / "home/.local/share";
    r.state = t / "home/.local/state";
    r.cache = t / "home/.cache";
    r.entry_folders = {t / "home/.local/share/applications", t / "system/usr/share/applications",
                       t / "home/.local/share/flatpak/exports/share/applications"};
    r.app_image_folders = {t / "home/Applications", t / "home/.local/bin"};
    r.flatpak = {t / "home/.local/share/flatpak", t / "system/var/lib/flatpak"};
    r.opt = t / "system/opt";
    r.dpkg_info = t / "system/var/lib/dpkg/info";
    return r;
}

}  // namespace vusk_core::apps::test
