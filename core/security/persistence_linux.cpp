// Autostart entries and systemd units, found where the session and systemd look for them.
#include "persistence_linux.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <set>

#include <vusk_base/fs/atomic_write.hpp>
#include <vusk_base/path.hpp>
#include <vusk_base/text.hpp>
#include <vusk_core/platform/desktop_entry.hpp>
#include <vusk_core/platform/dpkg.hpp>
#include <vusk_core/platform/file_actions.hpp>
#include <vusk_core/platform/listing.hpp>
#include <vusk_core/platform/places.hpp>
#include <vusk_core/platform/program_path.hpp>
#include <vusk_core/platform/roots.hpp>
#include <vusk_core/platform/systemd_units.hpp>

#include "common.hpp"

namespace vusk_core::security::detail {

namespace {

namespace fs = std::filesystem;
namespace places = vusk_core::platform::places;
namespace systemd = vusk_core::platform::systemd;
using persistence::Format;
using persistence::is_candidate;
using persistence::read_service;

// An entry or a unit file is a few kilobytes; a FIFO, a device or a huge file there is not one.
constexpr std::size_t MAX_FILE_BYTES = 1 << 20;
// The marker of an entry Quindle copied to switch a system entry off, so switching it on removes only that copy.
constexpr std::string_view SHADOW_KEY = "X-Quindle-Switched-Off";

std::optional<std::string> read_text(const std::string& path) {
    auto bytes = vusk_base::fs::read_regular_file(path, MAX_FILE_BYTES, vusk_base::fs::FinalLink::follow);
    if (!bytes) return std::nullopt;
    return vusk_base::text::lossy_utf8(*bytes);
}

std::vector<std::string> split_colons(std::string_view value) { return vusk_base::text::split_nonempty(value, ':'); }

// TryExec: an absolute path must be an executable file; a name must be one on PATH.
bool installed(const std::string& program) { return platform::find_program(program, platform::session_path()).has_value(); }

// What runs, named by its path where the launcher would find a bare name; false when it finds none.
bool resolve_program(LaunchPlist& p, std::string_view folders) {
    if (!p.program || p.program->empty() || p.program->find('/') != std::string::npos) return true;
    auto full = platform::find_program(*p.program, folders);
    if (!full) return false;
    p.program = *full;
    p.arguments.front() = *full;
    return true;
}

std::vector<std::string> names_in(const std::string& folder) {
    std::vector<std::string> out;
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
        out.push_back(it->path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
}

// The package that installed a file, as its package's name.
std::optional<std::string> package_of(const std::string& path) {
    std::string real = path;
    if (char* r = ::realpath(path.c_str(), nullptr)) {
        real = r;
        ::free(r);
    }
    auto listed = platform::dpkg::listing_of(real);
    if (!listed) return std::nullopt;
    return listed->package.substr(0, listed->package.find(':'));
}

// One entry file in a folder, read.
struct Entry {
    std::string path;
    Scope scope;
    AutostartEntry keys;
};

// Every readable entry per file name, most important folder first.
std::map<std::string, std::vector<Entry>> entries_by_file(const std::string& home) {
    std::map<std::string, std::vector<Entry>> out;
    for (const auto& folder : autostart_folders(home))
        for (const auto& name : names_in(folder.path)) {
            if (!is_candidate(name, Format::desktop)) continue;
            const std::string path = join(folder.path, name);
            auto text = read_text(path);
            if (!text) continue;
            if (auto keys = parse_autostart(*text)) out[name].push_back({path, folder.scope, std::move(*keys)});
        }
    return out;
}

// The entry that says what an item runs: the most important one with an Exec, else the most important one.
const Entry& describing(const std::vector<Entry>& chain) {
    for (const auto& e : chain)
        if (!e.keys.exec.empty()) return e;
    return chain.front();
}

std::string display_name(const Entry& e, std::string_view file_name) {
    return e.keys.name ? *e.keys.name : std::string(stem_of(file_name));
}

// A desktop entry's group line and its key lines, with one key set (or taken out when `value` is none).
std::string with_key(std::string_view text, std::string_view key, std::optional<std::string_view> value) {
    std::string out;
    bool in_main = false, done = false;
    const auto add = [&] {
        if (value && !done) out += std::string(key) + "=" + std::string(*value) + "\n";
        done = true;
    };
    for (auto raw : lines_of(text)) {
        const auto line = trim(raw);
        if (line.starts_with('[')) {
            if (in_main) add();
            in_main = line == "[Desktop Entry]";
            out += std::string(raw) + "\n";
            continue;
        }
        if (in_main) {
            const auto eq = line.find('=');
            if (eq != std::string_view::npos && trim(line.substr(0, eq)) == key) {
                add();
                continue;
            }
        }
        out += std::string(raw) + "\n";
    }
    if (in_main) add();
    return out;
}

// What a timer, socket or path unit starts: its Unit=, else the service of its own name.
std::string activated_service(const std::string& name, std::string_view text) {
    const auto ext = extension_of(name);
    const std::string section = ext == "timer" ? "Timer" : ext == "socket" ? "Socket" : "Path";
    if (auto unit = systemd::unit_value(text, section, ext == "socket" ? "Service" : "Unit"); unit && !unit->empty())
        return *unit;
    const std::string stem(stem_of(name));
    if (ext == "socket" && systemd::unit_value(text, "Socket", "Accept").value_or("") == "yes") return stem + "@.service";
    return stem + ".service";
}

}  // namespace

std::optional<AutostartEntry> parse_autostart(std::string_view text) {
    namespace de = platform::desktop_entry;
    const auto entry = de::parse(text);
    if (!entry) return std::nullopt;
    AutostartEntry e;
    e.name = entry->locale_string("Name", de::current_locales());
    e.exec = de::exec_of(*entry);
    e.hidden = entry->boolean("Hidden");
    e.gnome_off = entry->raw("X-GNOME-Autostart-enabled") == std::optional<std::string_view>("false");
    e.only_show_in = entry->list("OnlyShowIn");
    e.not_show_in = entry->list("NotShowIn");
    e.try_exec = entry->string("TryExec");
    return e;
}

bool shows_in(const AutostartEntry& e, const std::vector<std::string>& desktops) {
    const auto any = [&](const std::vector<std::string>& list) {
        return std::any_of(desktops.begin(), desktops.end(),
                           [&](const std::string& d) { return std::find(list.begin(), list.end(), d) != list.end(); });
    };
    if (!e.only_show_in.empty() && !any(e.only_show_in)) return false;
    return e.not_show_in.empty() || !any(e.not_show_in);
}

std::vector<AutostartFolder> autostart_folders(const std::string& home) {
    std::vector<AutostartFolder> out{
        {join(places::base_folder(places::Base::config, home), "autostart"), Scope::user}};
    for (const auto& dir : split_colons(places::config_dirs()))
        if (dir.starts_with('/')) out.push_back({join(platform::rooted("system", dir), "autostart"), Scope::system});
    return out;
}

bool autostart_readable(const std::string& home) {
    for (const auto& folder : autostart_folders(home)) {
        const auto listed = platform::list_folder(folder.path);
        if (!listed && listed.error().code != ENOENT && listed.error().code != ENOTDIR) return false;
    }
    return true;
}

std::vector<Found> autostart_items(const std::string& home) {
    std::vector<Found> out;
    const auto desktops = places::current_desktops();
    for (const auto& [file, chain] : entries_by_file(home)) {
        const Entry& winner = chain.front();
        const Entry& said = winner.keys.exec.empty() ? describing(chain) : winner;
        if (!shows_in(said.keys, desktops)) continue;
        if (said.keys.try_exec && !installed(*said.keys.try_exec)) continue;
        Found f{{}, Kind::login_item, said.scope, std::nullopt};
        f.plist.path = said.path;
        f.plist.label = display_name(said, file);
        f.plist.arguments = said.keys.exec;
        if (!f.plist.arguments.empty()) f.plist.program = f.plist.arguments.front();
        f.unfound = !resolve_program(f.plist, platform::session_path());
        f.plist.disabled = winner.keys.hidden || winner.keys.gnome_off;
        if (said.scope == Scope::system) f.developer = package_of(said.path);
        out.push_back(std::move(f));
    }
    return out;
}

std::vector<Found> unit_items(const std::string& home) {
    std::vector<Found> out;
    for (const auto manager : {systemd::Manager::system, systemd::Manager::user}) {
        const bool user = manager == systemd::Manager::user;
        const systemd::Units units(systemd::unit_folders(manager, home));
        const auto& folders = units.folders();
        // The enabled ones, and every unit placed in /etc or the user's own folders (enabled or not).
        std::vector<std::string> names(units.enabled_names().begin(), units.enabled_names().end());
        for (std::size_t i = 0; i < folders.size(); ++i) {
            const bool placed = folders[i].users || folders[i].path == platform::rooted("system", "/etc/systemd/system") ||
                                folders[i].path == platform::rooted("system", "/etc/systemd/user");
            if (!placed) continue;
            for (const auto& name : units.names_in(i))
                if (systemd::starts_something(name)) names.push_back(name);
        }
        std::set<std::string> done;
        for (const auto& name : names) {
            auto unit = units.load(name);
            if (!unit || !done.insert(unit->name).second) continue;
            const auto text = read_text(unit->file);
            if (!text) continue;
            std::string exec_text = *text;
            if (extension_of(unit->name) != "service") {
                exec_text.clear();
                if (auto service = units.load(activated_service(unit->name, *text)))
                    exec_text = read_text(service->file).value_or(std::string());
            }
            auto read = read_service(unit->file, exec_text, units.enabled(*unit));
            if (!read) continue;
            const Scope scope = folders[unit->folder].users ? Scope::user : Scope::system;
            Found f{std::move(*read), user ? Kind::agent : Kind::daemon, scope, std::nullopt};
            f.unfound = !resolve_program(f.plist, platform::SYSTEMD_PATH);
            f.plist.label = extension_of(unit->name) == "service" ? std::string(stem_of(unit->name)) : unit->name;
            if (scope == Scope::system) f.developer = package_of(unit->file);
            out.push_back(std::move(f));
        }
    }
    return out;
}

std::vector<std::string> autostart_files_named(const std::string& home, std::string_view name) {
    std::vector<std::string> out;
    for (const auto& [file, chain] : entries_by_file(home))
        if (display_name(describing(chain), file) == name) out.push_back(file);
    return out;
}

namespace {

std::string message_of(const std::error_code& e) { return std::strerror(e.value()); }

// The user's autostart folder, opened below the real place of the configuration folder and never through a link
// (a linked autostart folder would lead the write into a folder of the system's, for every user). Created when
// asked and missing.
platform::SysResult<vusk_base::Fd> open_user_autostart(const std::string& home, bool create) {
    const std::string config = places::base_folder(places::Base::config, home);
    // The configuration folder itself is the user's, reached as HOME is written.
    std::error_code made;
    if (create) fs::create_directories(config, made);
    char* real = ::realpath(config.c_str(), nullptr);
    if (!real) return std::unexpected(std::error_code(errno, std::generic_category()));
    const std::string base(real);
    ::free(real);
    auto parent = platform::open_dir(base);
    if (!parent) return std::unexpected(parent.error());
    auto dir = platform::open_at(parent->get(), "autostart", O_RDONLY | O_DIRECTORY);
    if (!dir && dir.error().value() == ENOENT && create) {
        if (auto made = platform::make_dir_at(parent->get(), "autostart", 0755); !made && made.error().value() != EEXIST)
            return std::unexpected(made.error());
        dir = platform::open_at(parent->get(), "autostart", O_RDONLY | O_DIRECTORY);
    }
    return dir;
}

// An entry of the folder open at `dir`: none when there is none; an error when it is not a regular file (a link
// is never read through) or cannot be read.
platform::SysResult<std::optional<std::string>> read_entry_at(int dir, const std::string& name) {
    auto fd = platform::open_at(dir, name, O_RDONLY | O_NONBLOCK);
    if (!fd) {
        if (fd.error().value() == ENOENT) return std::optional<std::string>();
        return std::unexpected(fd.error());
    }
    struct stat st{};
    if (::fstat(fd->get(), &st) != 0) return std::unexpected(std::error_code(errno, std::generic_category()));
    if (!S_ISREG(st.st_mode)) return std::unexpected(std::make_error_code(std::errc::not_supported));
    auto text = vusk_base::fs::read_open(fd->get(), static_cast<std::size_t>(st.st_size), MAX_FILE_BYTES);
    if (!text) return std::unexpected(text.error());
    return std::optional<std::string>(vusk_base::text::lossy_utf8(*text));
}

// Replaces an entry of the folder open at `dir` whole: a temporary file beside it, renamed over it.
std::optional<std::string> write_entry_at(int dir, const std::string& name, std::string_view content) {
    const std::string temp = "." + name + ".quindle-tmp";
    auto fd = platform::open_at(dir, temp, O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (!fd) return message_of(fd.error());
    if (auto written = platform::write_all(fd->get(), content); !written) {
        (void)::unlinkat(dir, temp.c_str(), 0);
        return message_of(written.error());
    }
    fd = {};
    if (auto moved = platform::rename_at(dir, temp, dir, name); !moved) {
        (void)::unlinkat(dir, temp.c_str(), 0);
        return message_of(moved.error());
    }
    return std::nullopt;
}

}  // namespace

std::optional<std::string> set_autostart(const std::string& home, std::string_view file_name, bool on) {
    if (!is_candidate(file_name, Format::desktop) || file_name.find('/') != std::string_view::npos)
        return std::string(std::strerror(EINVAL));
    const std::string name(file_name);
    const auto folders = autostart_folders(home);
    std::optional<std::string> system_text;
    for (std::size_t i = 1; i < folders.size() && !system_text; ++i) system_text = read_text(join(folders[i].path, name));
    // Switching on needs no folder that is not there; switching off makes the user's.
    auto dir = open_user_autostart(home, !on);
    if (!dir) {
        if (on && platform::is_absent(dir.error())) return std::nullopt;
        return message_of(dir.error());
    }
    auto user = read_entry_at(dir->get(), name);
    if (!user) return message_of(user.error());  // a link or a FIFO there is never written through
    const std::optional<std::string>& user_text = *user;

    std::string content;
    if (on) {
        if (!user_text) return std::nullopt;
        const auto keys = parse_autostart(*user_text);
        const auto marked = platform::desktop_entry::parse(*user_text);
        if (system_text && marked && marked->raw(SHADOW_KEY)) {
            if (::unlinkat(dir->get(), name.c_str(), 0) != 0 && errno != ENOENT) return std::string(std::strerror(errno));
            return std::nullopt;
        }
        if (keys && !keys->hidden && !keys->gnome_off) return std::nullopt;
        content = with_key(with_key(*user_text, "Hidden", std::nullopt), "X-GNOME-Autostart-enabled", std::nullopt);
    } else if (user_text) {
        content = with_key(*user_text, "Hidden", "true");
    } else if (system_text) {
        content = with_key(with_key(*system_text, "Hidden", "true"), SHADOW_KEY, "true");
    } else {
        return std::nullopt;  // nothing of that name starts
    }
    return write_entry_at(dir->get(), name, content);
}

}  // namespace vusk_core::security::detail
