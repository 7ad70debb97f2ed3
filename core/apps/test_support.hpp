// Fixtures for the applications tests: a temporary folder, bundles with XML property lists, desktop entries,
// and roots that keep every place inside the folder.
#pragma once
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <vusk_core/apps/installed.hpp>
#include <vusk_core/platform/roots.hpp>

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
    return r;
}

// A fixture root for one place while it lives.
struct Root {
    std::string place;
    Root(std::string p, const std::string& root) : place(std::move(p)) { vusk_core::platform::set_root(place, root); }
    ~Root() { vusk_core::platform::set_root(place, ""); }
    Root(const Root&) = delete;
    Root& operator=(const Root&) = delete;
};

// A dpkg database below `system` (the "dpkg" root's "/"): a status stanza and a file list per package.
struct FakePackage {
    std::string name, version, arch = "amd64";
    std::vector<std::string> files;
    std::string maintainer = "Example Team <team@example.org>";
    std::string priority = "optional";
    bool essential = false;
};
inline void write_dpkg(const std::string& system, const std::vector<FakePackage>& packages) {
    std::string status;
    for (const auto& p : packages) {
        status += "Package: " + p.name + (p.essential ? "\nEssential: yes" : "") +
                  "\nStatus: install ok installed\nPriority: " + p.priority + "\nInstalled-Size: 100\nMaintainer: " +
                  p.maintainer + "\nArchitecture: " + p.arch + "\nVersion: " + p.version + "\n\n";
        std::string list = "/.\n";
        for (const auto& f : p.files) list += f + "\n";
        write(system + "/var/lib/dpkg/info/" + p.name + ".list", list);
    }
    write(system + "/var/lib/dpkg/status", status);
}

}  // namespace vusk_core::apps::test
