// Private to core/apps: folder listing, desktop entries (GLib's key-file reader) and the Linux application forms
// (AppImage, Flatpak, /opt) shared by the listing, the icons and the running-bundle reader.
#pragma once
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <vusk_base/path.hpp>
#include <vusk_core/apps/installed.hpp>

namespace vusk_core::apps::detail {

struct Entry {
    std::string name;  // raw bytes
    bool is_dir = false;     // as listed: links are not followed
    bool is_link = false;
};
// The entries of a folder except "." and ".."; empty when it cannot be listed.
[[nodiscard]] std::vector<Entry> list_folder(const std::string& folder);
using vusk_base::path::join;
[[nodiscard]] bool exists(const std::string& path);  // follows links
[[nodiscard]] bool is_regular(const std::string& path);  // follows links
[[nodiscard]] bool is_directory(const std::string& path);  // follows links

// One shown application entry (Type=Application, neither Hidden nor NoDisplay).
struct DesktopEntry {
    std::string id;    // desktop-file ID without ".desktop" ("org.example.Foo"; sub-folders joined by "-")
    std::string file;  // the entry's own path
    std::string name;  // Name, localised by the process's locale; cleaned
    std::vector<std::string> exec;  // Exec split into words, field codes dropped
    std::string program;            // the program Exec runs: absolute, or found on PATH; empty when not found
    std::string icon;
    std::string app_image_version;  // X-AppImage-Version
    std::string flatpak;            // X-Flatpak (the application id), or the id of a "flatpak run" Exec
};
// One entry file; none when it cannot be read or is not shown.
[[nodiscard]] std::optional<DesktopEntry> read_entry(const std::string& file, std::string id);
// The same from the file's text.
[[nodiscard]] std::optional<DesktopEntry> parse_entry(std::string_view text, const std::string& file, std::string id);
// The entries of the XDG application folders, the first of each ID winning.
[[nodiscard]] std::vector<DesktopEntry> read_entries(const AppRoots& roots);

// Programs that start other programs (env, the shells, python3, perl, flatpak): an entry that runs one says
// nothing of the processes or entries running it.
[[nodiscard]] bool is_launcher(std::string_view program);

// The path with every link resolved; the path itself when it cannot be.
[[nodiscard]] std::string resolved(const std::string& path);

// The folder a hand-made entry's program lives in when that folder is the user's own and so stands for the app:
// at least two levels below home (a folder right in home holds the user's other things), not a folder shared by
// programs (~/bin, ~/.local/bin, the AppImage, entry and Flatpak folders, a folder on PATH, one holding the XDG
// folders, or one another entry's program lives in). None otherwise: the entry file is the app.
[[nodiscard]] std::optional<std::string> own_folder_of(const AppRoots& roots, const DesktopEntry& entry,
                                                       const std::vector<DesktopEntry>& entries);
// The path the applications list gives an entry that is neither a Flatpak app, an AppImage nor an /opt folder:
// its own file when a package installed it, else `own_folder_of`, else its file.
[[nodiscard]] std::string entry_app_path(const AppRoots& roots, const DesktopEntry& entry,
                                         const std::vector<DesktopEntry>& entries, bool packaged);

// An executable regular file whose name ends in ".appimage", any case.
[[nodiscard]] bool is_app_image(const std::string& path);
// "/opt/NAME" when `path` lies inside a folder of the roots' /opt, else none.
[[nodiscard]] std::optional<std::string> opt_bundle_of(const AppRoots& roots, std::string_view path);
// The installed Flatpak app folders ({installation}/app/{id}) with their ids.
struct FlatpakApp {
    std::string id;
    std::string path;
};
[[nodiscard]] std::vector<FlatpakApp> flatpak_apps(const AppRoots& roots);
// Version and name from the app's AppStream metainfo; empty texts when it has none.
struct MetaInfo {
    std::string version;
    std::string name;
};
[[nodiscard]] MetaInfo read_metainfo(const FlatpakApp& app);
// The name of an AppStream metainfo text (first <name> without xml:lang) and its newest release's version.
[[nodiscard]] MetaInfo parse_metainfo(std::string_view xml);

// The applications of this system's own forms, in this order: desktop entries (their own records), AppImages,
// Flatpak apps, /opt folders. An entry a package installed has that package's version and the bytes of its files;
// an /opt folder a package installed, its version. lastUsed empty.
void collect_linux(const AppRoots& roots, std::vector<AppInfo>& out);

}  // namespace vusk_core::apps::detail
