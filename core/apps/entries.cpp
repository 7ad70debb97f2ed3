/*
 * Builds the list of installed Linux applications out of launcher entries, AppImage files, Flatpak
 * installations and folders in /opt. collect_linux drives the work: it reads the launcher entries
 * once, routes each by its Flatpak id and its program, and appends one AppInfo per application
 * through record. Package ownership then decides the version, the size and whether an application
 * counts as part of the system. The smaller helpers keep no state between calls and answer a
 * missing or unreadable file with an empty result, so one bad entry does not stop the listing.
 */
#include "entries.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <map>
#include <set>

#include <pugixml.hpp>

#include <vusk_base/fs/atomic_write.hpp>
#include <vusk_base/text.hpp>
#include <vusk_core/error.hpp>
#include <vusk_core/platform/desktop_entry.hpp>
#include <vusk_core/platform/identity.hpp>
#include <vusk_core/platform/listing.hpp>
#include <vusk_core/platform/program_path.hpp>

#include "package.hpp"

namespace vusk_core::apps::detail {

namespace {

// A launcher entry or an AppStream file is a few kilobytes (translations included).
constexpr std::size_t MAX_ENTRY_BYTES = 1 << 20;
constexpr std::size_t MAX_METAINFO_BYTES = std::size_t{4} << 20;

bool is_executable_file(const std::string& path) { return platform::is_executable(path); }

// The program of Exec words: past "env" and its assignments; a bare name is looked for on PATH.
std::string program_of(const std::vector<std::string>& words) {
    // Words "env", "LANG=C", "-i", "foo" leave i at 3, so "foo" is the program. The skipping
    // happens only after env, as a first word holding "=" may be a real program name.
    std::size_t i = 0;
    if (i < words.size() && (words[i] == "env" || words[i] == "/usr/bin/env")) {
        ++i;
        while (i < words.size() && (words[i].find('=') != std::string::npos || words[i].starts_with("-"))) ++i;
    }
    // Reached with no words, or when env is followed by nothing but assignments and options.
    if (i >= words.size()) return {};
    const std::string& word = words[i];
    // An absolute path is returned without a look at the disk, so callers can get a program that
    // no longer exists.
    if (word.starts_with("/")) return word;
    return platform::find_program(word, platform::session_path()).value_or(std::string());
}

// The app id of "flatpak run [options] ID ...", else empty.
std::string flatpak_run_id(const std::vector<std::string>& words) {
    if (words.empty()) return {};
    const auto& first = words[0];
    if (first != "flatpak" && !first.ends_with("/flatpak")) return {};
    // Words before "run" are passed over, so options given to flatpak itself do not hide the
    // command. In "flatpak run --branch=stable org.example.Foo", the option after "run" is skipped
    // and the next word is the id.
    bool run = false;
    for (std::size_t i = 1; i < words.size(); ++i) {
        if (!run) {
            run = words[i] == "run";
            continue;
        }
        if (words[i].starts_with("-")) continue;
        return words[i];
    }
    return {};
}

// Walks one folder and, while depth lasts, its sub-folders, adding each folder's name and "-" to
// the prefix: kde/foo.desktop gets the ID "kde-foo". The set of seen IDs is shared by the whole
// walk, so the order of visits decides which file owns an ID.
void read_folder_entries(const std::string& folder, const std::string& prefix, int depth,
                         std::set<std::string>& seen, std::vector<DesktopEntry>& out) {
    auto entries = list_folder(folder);
    // Sorting makes the winner of a shared ID independent of the order the disk lists names in.
    // Folder "a" holding b.desktop and file a-b.desktop both yield "a-b"; "a" sorts first, so the
    // one in the folder wins.
    std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.name < b.name; });
    for (const auto& e : entries) {
        const auto path = join(folder, e.name);
        if (e.is_dir) {
            // Links to folders are not is_dir and so are not entered, which keeps a link to a
            // parent from causing a loop.
            if (depth > 0) read_folder_entries(path, prefix + e.name + "-", depth - 1, seen, out);
            continue;
        }
        if (!e.name.ends_with(".desktop")) continue;
        // 8 is the length of ".desktop".
        std::string id = prefix + e.name.substr(0, e.name.size() - 8);
        // First ID wins, hidden or not: a hidden entry of the user masks the system's.
        if (!seen.insert(id).second) continue;
        // The ID was claimed above before the file is read, so an entry that cannot be read or
        // parsed masks later ones too. The set holds its own copy, which is why the ID can be
        // moved here.
        if (auto entry = read_entry(path, std::move(id))) out.push_back(std::move(*entry));
    }
}

// Only the letters of s are lowered, and only A to Z, so the suffix has to be given in lower case.
bool ends_with_ci(std::string_view s, std::string_view suffix) {
    if (s.size() < suffix.size()) return false;
    for (std::size_t i = 0; i < suffix.size(); ++i) {
        char c = s[s.size() - suffix.size() + i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != suffix[i]) return false;
    }
    return true;
}

// Makes the record shared by the four application forms. With measure false the size is left for
// the caller to fill in from the package; the identity is taken either way.
AppInfo record(std::string id, std::string name, std::string version, std::string path, AppSource source,
               bool system, std::string use_path, bool measure = true) {
    AppInfo app;
    app.bundle_id = std::move(id);
    app.name = clean_name(name);
    app.version = version.empty() ? std::string(NO_VERSION) : std::move(version);
    // The record shows the path as valid UTF-8, while measuring below uses the raw bytes: a path
    // with invalid bytes would not be found on disk in its converted form.
    app.path = vusk_base::text::lossy_utf8(path);
    app.source = source;
    app.system = system;
    if (measure) {
        // The apps:: prefix is needed because the measure parameter hides the function of the same
        // name.
        auto measured = apps::measure(path);
        app.bundle_bytes = measured.bytes;
        app.identity = std::move(measured.identity);
    } else {
        app.identity = platform::identity_token_of(path);  // its bytes are its package's
    }
    app.use_path = std::move(use_path);
    return app;
}

}  // namespace

// A folder that cannot be listed looks the same as an empty one, so callers can pass folders that
// may not exist. Entries of unknown kind are dropped, since is_dir could not be set truthfully for
// them.
std::vector<Entry> list_folder(const std::string& folder) {
    std::vector<Entry> out;
    auto listed = platform::list_folder(folder);
    if (!listed) return out;
    for (auto& e : listed->entries) {
        if (e.kind == platform::EntryKind::unknown) continue;
        out.push_back({std::move(e.name), e.kind == platform::EntryKind::folder, e.kind == platform::EntryKind::link});
    }
    return out;
}

bool exists(const std::string& path) { return platform::stat_of(path, platform::FinalLinkStat::follow).has_value(); }
bool is_regular(const std::string& path) { return platform::is_file_following(path); }
bool is_directory(const std::string& path) { return platform::is_folder_following(path); }

std::optional<DesktopEntry> read_entry(const std::string& file, std::string id) {
    // Entries are often links into the system's own folders; a FIFO or a huge file is skipped, never waited on.
    const auto text = vusk_base::fs::read_regular_file(file, MAX_ENTRY_BYTES, vusk_base::fs::FinalLink::follow);
    if (!text) return std::nullopt;
    return parse_entry(*text, file, std::move(id));
}

// Takes the text apart without opening the entry file, though looking up the program still
// consults PATH. The name may come out empty; collect_linux then falls back to the ID or another
// name.
std::optional<DesktopEntry> parse_entry(std::string_view text, const std::string& file, std::string id) {
    namespace de = platform::desktop_entry;
    const auto entry = de::parse(text);
    if (!entry || entry->string("Type") != "Application") return std::nullopt;
    if (entry->boolean("Hidden") || entry->boolean("NoDisplay")) return std::nullopt;
    DesktopEntry e;
    e.id = std::move(id);
    e.file = file;
    e.name = clean_name(entry->locale_string("Name", de::current_locales()).value_or(std::string()));
    e.exec = de::exec_of(*entry);
    e.program = program_of(e.exec);
    e.icon = entry->string("Icon").value_or(std::string());
    e.app_image_version = entry->string("X-AppImage-Version").value_or(std::string());
    e.flatpak = entry->string("X-Flatpak").value_or(std::string());
    // X-Flatpak takes precedence, and the command is looked at only without it. Such an entry's
    // program is flatpak itself, so this id is what tells one Flatpak app from another.
    if (e.flatpak.empty()) e.flatpak = flatpak_run_id(e.exec);
    return e;
}

// The order of roots.entry_folders is the order of precedence, as one seen set serves them all.
// Depth 2 reaches files up to two sub-folders down, such as a/b/foo.desktop with the ID "a-b-foo".
std::vector<DesktopEntry> read_entries(const AppRoots& roots) {
    std::vector<DesktopEntry> out;
    std::set<std::string> seen;
    for (const auto& folder : roots.entry_folders) read_folder_entries(folder, "", 2, seen, out);
    return out;
}

bool is_launcher(std::string_view program) {
    // Without a slash rfind gives npos, and npos + 1 wraps to 0, so a bare name is kept whole.
    const auto name = program.substr(program.rfind('/') + 1);
    for (const std::string_view l : {"env", "sh", "bash", "dash", "zsh", "python3", "perl", "flatpak"})
        if (name == l) return true;
    return false;
}

std::string resolved(const std::string& path) {
    // With a null buffer realpath allocates the result with malloc, so it has to be released with
    // free. It fails for a path that does not exist, and the input is then returned unchanged.
    char* real = ::realpath(path.c_str(), nullptr);
    if (!real) return path;
    std::string out(real);
    ::free(real);
    return out;
}

// Each test can only rule the folder out. For home /home/user, the program /home/user/Apps/Foo/foo
// gives /home/user/Apps/Foo, while /home/user/Downloads/foo gives none because its folder sits
// right in home.
std::optional<std::string> own_folder_of(const AppRoots& roots, const DesktopEntry& entry,
                                        const std::vector<DesktopEntry>& entries) {
    namespace path = vusk_base::path;
    if (!entry.program.starts_with("/") || roots.home.empty()) return std::nullopt;
    const std::string folder(path::parent_of(entry.program));
    // Uninstalling the app takes this folder: one right in home (~/Downloads, ~/Desktop) holds the user's other
    // things, and one that other programs or the user's own places share is no app's either.
    if (!path::is_under(folder, roots.home) || path::parent_of(folder) == path::trim_slashes(roots.home) ||
        folder == roots.home)
        return std::nullopt;
    std::vector<std::string> shared{join(roots.home, "bin"), join(roots.home, ".local/bin"), roots.config, roots.data,
                                    roots.state, roots.cache, join(roots.config, "autostart")};
    shared.insert(shared.end(), roots.app_image_folders.begin(), roots.app_image_folders.end());
    shared.insert(shared.end(), roots.entry_folders.begin(), roots.entry_folders.end());
    shared.insert(shared.end(), roots.flatpak.begin(), roots.flatpak.end());
    // Rejects a folder that is one of these places or contains one. A folder inside such a place
    // is still accepted, so an app unpacked into its own folder below roots.data keeps it.
    for (const auto& place : shared)
        if (place == folder || path::is_under(place, folder)) return std::nullopt;
    for (const auto& dir : vusk_base::text::split_nonempty(platform::session_path(), ':'))
        if (path::trim_slashes(dir) == path::trim_slashes(folder)) return std::nullopt;
    // Entries that run the very same program do not count as sharing, so an app with two launchers
    // can still own its folder.
    for (const auto& other : entries)
        if (other.program != entry.program && other.program.starts_with("/") && path::is_under(other.program, folder))
            return std::nullopt;
    // The path comes from the entry's text, so the folder may be long gone.
    if (!is_directory(folder)) return std::nullopt;
    return folder;
}

// For a hand-made entry, collect_linux measures whatever this returns: the whole folder when there
// is one, otherwise just the entry file.
std::string entry_app_path(const AppRoots& roots, const DesktopEntry& entry, const std::vector<DesktopEntry>& entries,
                           bool packaged) {
    if (packaged) return entry.file;
    return own_folder_of(roots, entry, entries).value_or(entry.file);
}

bool is_app_image(const std::string& path) {
    const auto slash = path.rfind('/');
    return ends_with_ci(slash == std::string::npos ? path : std::string_view(path).substr(slash + 1), ".appimage") &&
           is_executable_file(path);
}

// Returns the folder's name alone, which callers join to roots.opt again: with roots.opt "/opt",
// "/opt/foo/bin/foo" gives "foo".
std::optional<std::string> opt_bundle_of(const AppRoots& roots, std::string_view path) {
    // The closing slash keeps "/opt2/foo" from matching "/opt".
    const std::string prefix = roots.opt.ends_with('/') ? roots.opt : roots.opt + "/";
    if (roots.opt.empty() || !path.starts_with(prefix)) return std::nullopt;
    const auto rest = path.substr(prefix.size());
    const auto slash = rest.find('/');
    if (slash == 0 || slash == std::string_view::npos) return std::nullopt;  // a file right in /opt is no bundle
    const auto name = rest.substr(0, slash);
    // These would make the bundle roots.opt itself or its parent.
    if (name == "." || name == "..") return std::nullopt;
    return std::string(name);
}

// An app present in two installations is returned twice, once with each path. Links and names
// starting with a dot are left out.
std::vector<FlatpakApp> flatpak_apps(const AppRoots& roots) {
    std::vector<FlatpakApp> out;
    for (const auto& inst : roots.flatpak) {
        const auto folder = join(inst, "app");
        auto entries = list_folder(folder);
        std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.name < b.name; });
        for (const auto& e : entries)
            if (e.is_dir && !e.name.starts_with(".")) out.push_back({e.name, join(folder, e.name)});
    }
    return out;
}

MetaInfo parse_metainfo(std::string_view xml) {
    MetaInfo info;
    pugi::xml_document doc;
    // Text that does not parse gives empty fields. Missing elements need no checks further down:
    // pugixml returns null nodes for them, and those read as empty strings.
    if (!doc.load_buffer(xml.data(), xml.size())) return info;
    const auto component = doc.child("component");
    for (const auto name : component.children("name")) {
        if (name.attribute("xml:lang")) continue;
        info.name = name.text().as_string();
        break;
    }
    // AppStream lists releases newest first.
    info.version = component.child("releases").child("release").attribute("version").as_string();
    return info;
}

// The first file that can be read settles the result, even if it holds no name or version; the
// later ones are then not tried.
MetaInfo read_metainfo(const FlatpakApp& app) {
    const auto share = join(app.path, "current/active/files/share");
    for (const auto& file : {join(share, "metainfo/" + app.id + ".metainfo.xml"),
                             join(share, "metainfo/" + app.id + ".appdata.xml"),
                             join(share, "appdata/" + app.id + ".appdata.xml")}) {
        if (auto text = vusk_base::fs::read_regular_file(file, MAX_METAINFO_BYTES)) return parse_metainfo(*text);
    }
    return {};
}

// Appends to out in a fixed order. The entry lists below hold pointers into entries, so that
// vector must stay unchanged until the end.
void collect_linux(const AppRoots& roots, std::vector<AppInfo>& out) {
    const auto entries = read_entries(roots);
    const Packages packages(roots);
    // A package's version, its name and architecture on the record; its files measured once however many
    // entries it has.
    std::map<const Package*, std::uint64_t> measured;
    const auto from_package = [&](AppInfo app, const Package& package, bool bytes) {
        if (!package.version.empty()) app.version = package.version;
        app.package = package.name;
        app.architecture = package.architecture;
        if (bytes) {
            // The insertion succeeds only the first time a package is met, so its files are added
            // up once and later entries reuse the number.
            auto [it, fresh] = measured.try_emplace(&package, 0);
            if (fresh) it->second = package_bytes(package);
            app.bundle_bytes = it->second;
        }
        return app;
    };
    std::vector<const DesktopEntry*> image_entries, opt_entries;
    std::set<std::string> opt_seen;
    for (const auto& e : entries) {
        if (!e.flatpak.empty()) continue;  // listed from its installation below
        // The order of the tests matters: an AppImage kept inside an /opt folder is listed as an
        // AppImage, not as that folder.
        if (!e.program.empty() && is_app_image(e.program)) {
            image_entries.push_back(&e);
            continue;
        }
        if (auto opt = opt_bundle_of(roots, e.program)) {
            // The first entry of an /opt folder gives it its id and name; further entries for the
            // same folder add no record.
            if (opt_seen.insert(*opt).second) opt_entries.push_back(&e);
            continue;
        }
        // A package's app is the user's unless the package is part of the base system; a hand-made entry is the
        // user's, its program's own folder standing for it where there is one.
        // An entry the base system ships for a program another package installed (vim-common's Vim, run as
        // the vim package's vim.basic) is that package's app.
        const auto* package = packages.owner_of(e.file);
        // The program is resolved first because a command on PATH may be a link to a file of the
        // other package.
        if (package && package->base_system && !e.program.empty())
            if (const auto* runs = packages.owner_of(resolved(e.program)); runs && !runs->base_system) package = runs;
        const bool base = package && package->base_system;
        // The last argument turns measuring off for packaged entries, whose size from_package
        // sets. A hand-made entry has no package and is measured here.
        auto app = record(e.id, e.name.empty() ? e.id : e.name, "", entry_app_path(roots, e, entries, package != nullptr),
                          base ? AppSource::system : AppSource::unknown, base, e.program.empty() ? e.file : e.program,
                          !package);
        out.push_back(package ? from_package(std::move(app), *package, true) : std::move(app));
    }

    // AppImages: those of the AppImage folders, then those entries run from elsewhere.
    std::vector<std::string> images;
    for (const auto& folder : roots.app_image_folders) {
        auto listed = list_folder(folder);
        std::sort(listed.begin(), listed.end(), [](const Entry& a, const Entry& b) { return a.name < b.name; });
        for (const auto& e : listed)
            if (const auto path = join(folder, e.name); !e.is_dir && is_app_image(path)) images.push_back(path);
    }
    // An image already found in a folder is not added again, and two entries for one image add it
    // once. Paths are compared as text.
    for (const auto* e : image_entries)
        if (std::find(images.begin(), images.end(), e->program) == images.end()) images.push_back(e->program);
    for (const auto& path : images) {
        const DesktopEntry* entry = nullptr;
        // The first entry that runs the image supplies id, name and version; without one, the
        // file's stem serves as both id and name.
        for (const auto* e : image_entries)
            if (e->program == path) {
                entry = e;
                break;
            }
        const auto stem = file_stem(path);
        out.push_back(record(entry ? entry->id : stem, entry && !entry->name.empty() ? entry->name : stem,
                             entry ? entry->app_image_version : "", path, AppSource::unknown, false, path));
    }

    for (const auto& app : flatpak_apps(roots)) {
        const auto meta = read_metainfo(app);
        std::string name = meta.name;
        // A launcher's name is preferred to the metainfo's because it is localised. If both are
        // empty, the id is shown.
        for (const auto& e : entries)
            if (e.flatpak == app.id && !e.name.empty()) {
                name = e.name;
                break;
            }
        out.push_back(record(app.id, name.empty() ? app.id : name, meta.version, app.path, AppSource::app_store,
                             false, app.path));
    }

    for (const auto* e : opt_entries) {
        // The result always holds a value here, because only entries that passed opt_bundle_of
        // were put in the list.
        const auto name = *opt_bundle_of(roots, e->program);
        const auto* package = packages.owner_of(join(roots.opt, name));
        const bool base = package && package->base_system;
        auto app = record(e->id, e->name.empty() ? name : e->name, "", join(roots.opt, name),
                          base ? AppSource::system : AppSource::unknown, base, e->program);
        // No package bytes are asked for: record has already measured the folder, and that size
        // stays.
        out.push_back(package ? from_package(std::move(app), *package, false) : std::move(app));
    }
}

}  // namespace vusk_core::apps::detail
