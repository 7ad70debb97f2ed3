// Which applications run: the bundle of every running process, read from /proc (the "proc" root), and the
// bundle an executable belongs to. Reads only; a process that goes away while it is read is skipped.
#pragma once
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <vusk_core/apps/installed.hpp>
#include <vusk_core/knowledge.hpp>

namespace vusk_core::apps {

// The bundle paths of running processes, sorted byte-wise without duplicates: a ".app" whose first ".app/" is
// followed by "Contents/MacOS/" (never a simulator runtime's); for every other process the application
// `ProcessApps::of` places it in (an AppImage, an /opt folder, a Flatpak app, a desktop entry's file).
[[nodiscard]] std::vector<std::string> running_bundles();
[[nodiscard]] std::vector<std::string> running_bundles(const AppRoots& roots);

// The outermost bundle of an executable: the text through the first ".app" followed by "/", an AppImage file
// itself, or the /opt folder it lies in; none otherwise.
[[nodiscard]] std::optional<std::string> bundle_of(std::string_view exe);
[[nodiscard]] std::optional<std::string> bundle_of(const AppRoots& roots, std::string_view exe);

// Which installed application each running process belongs to, for the activity rows and for quitting. The
// installed forms (desktop entries by their program, AppImages and /opt folders by their entry, Flatpak apps) are
// read once, when it is made; each process is then placed by reading only its own /proc folder.
class ProcessApps {
public:
    explicit ProcessApps(const AppRoots& roots);

    // The application of process `pid` under `proc_root` whose executable is `exe` (none: it could not be read):
    // `bundle_of` its executable; else the AppImage a program unpacked from one runs for (its APPIMAGE); else the
    // installed Flatpak app its sandbox names; else the desktop entry's app (its path as the list gives it) whose
    // program it runs or whose launcher script hands over to it, in that order of precedence; else the
    // application whose own scope the desktop started it in (its cgroup). Another program of an entry's package
    // run on its own belongs to no application.
    [[nodiscard]] std::optional<std::string> of(std::string_view proc_root, std::int32_t pid,
                                                const std::optional<std::string>& exe) const;
    // The identifier the applications list gives that application (its bundleId): a bundle's
    // CFBundleIdentifier, a desktop entry's ID, an AppImage's entry ID or file stem, an /opt folder's entry ID, a
    // Flatpak app's id. None when the list would not show it.
    [[nodiscard]] std::optional<std::string> identifier(const std::string& app) const;

private:
    AppRoots roots_;
    // An executable -> the app path it stands for: an entry's program (as written and resolved), the program its
    // launcher script execs. One program or launcher target two entries claim alike belongs to neither.
    std::map<std::string, std::string, std::less<>> programs_;
    std::map<std::string, std::string, std::less<>> entry_ids_;  // a plain entry's ID -> its app path
    std::map<std::string, std::string, std::less<>> ids_;       // an application's path -> its identifier
    std::map<std::string, std::string, std::less<>> flatpaks_;  // a Flatpak app's id -> its folder
    [[nodiscard]] std::optional<std::string> scope_owner(const std::string& unit) const;
};

// The programs a launcher script hands over to: the first word after each "exec" that, once the script's plain
// assignments (NAME=value, $NAME and ${NAME} expanded) are put in, is an absolute path. Nothing is run.
[[nodiscard]] std::vector<std::string> exec_targets(std::string_view script);
// The application a /proc/PID/cgroup text says the desktop started the process as: the unit of the freedesktop
// form "app[-LAUNCHER]-ID[-RANDOM].scope" or "app[-LAUNCHER]-ID[@RANDOM].service" (and GNOME's older
// "gnome-launched-ID.desktop-N.scope"), systemd's \xNN escapes undone; the text "[LAUNCHER-]ID", since the
// launcher cannot be told from the ID without the installed IDs. None outside such a unit.
[[nodiscard]] std::optional<std::string> scope_app(std::string_view cgroup);

// The running applications of `bundles`, with this system's forms known by their installed identity (an
// AppImage or /opt folder by its desktop entry, a Flatpak app by its id) and .app bundles as the knowledge reads
// them.
[[nodiscard]] knowledge::RunningApps running_apps(const AppRoots& roots, const std::vector<std::string>& bundles);

}  // namespace vusk_core::apps
