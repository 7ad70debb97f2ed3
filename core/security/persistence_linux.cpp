// Autostart entries and systemd units, found where the session and systemd look for them.
#include "persistence_linux.hpp"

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
#include <vusk_core/platform/dpkg.hpp>
#include <vusk_core/platform/places.hpp>
#include <vusk_core/platform/roots.hpp>

#include "common.hpp"

namespace vusk_core::security::detail {

namespace {

namespace fs = std::filesystem;
namespace places = vusk_core::platform::places;
using persistence::exec_arguments;
using persistence::Format;
using persistence::is_candidate;
using persistence::read_service;

// An entry or a unit file is a few kilobytes; a FIFO, a device or a huge file there is not one.
constexpr std::size_t MAX_FILE_BYTES = 1 << 20;
// The marker of an entry Quindle copied to switch a system entry off, so switching it on removes only that copy.
constexpr std::string_view SHADOW_KEY = "X-Quindle-Switched-Off";
constexpr std::string_view UNIT_TYPES[] = {"service", "timer", "socket", "path"};

std::optional<std::string> read_text(const std::string& path) {
    auto bytes = vusk_base::fs::read_regular_file(path, MAX_FILE_BYTES, vusk_base::fs::FinalLink::follow);
    if (!bytes) return std::nullopt;
    return vusk_base::text::lossy_utf8(*bytes);
}

std::vector<std::string> split_list(std::string_view value) {
    std::vector<std::string> out;
    while (!value.empty()) {
        const auto semi = value.find(';');
        if (auto part = trim(value.substr(0, semi)); !part.empty()) out.emplace_back(part);
        if (semi == std::string_view::npos) break;
        value.remove_prefix(semi + 1);
    }
    return out;
}

std::vector<std::string> split_colons(std::string_view value) { return vusk_base::text::split_nonempty(value, ':'); }

bool executable(const std::string& path) {
    struct stat st{};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

// A program name as the session (PATH) or systemd (its fixed folders) finds it: the executable's path.
std::optional<std::string> found_on(const std::string& program, std::string_view folders) {
    if (program.starts_with('/')) return executable(program) ? std::optional<std::string>(program) : std::nullopt;
    if (program.empty() || program.find('/') != std::string::npos) return std::nullopt;
    for (const auto& dir : split_colons(folders))
        if (dir.starts_with('/') && executable(dir + "/" + program)) return dir + "/" + program;
    return std::nullopt;
}
std::string session_path() {
    const char* path = std::getenv("PATH");
    return path && *path ? path : "/usr/local/bin:/usr/bin:/bin";
}
constexpr std::string_view SYSTEMD_PATH = "/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin";

// TryExec: an absolute path must be an executable file; a name must be one on PATH.
bool installed(const std::string& program) { return found_on(program, session_path()).has_value(); }

// What runs, named by its path where the launcher would find a bare name.
void resolve_program(LaunchPlist& p, std::string_view folders) {
    if (!p.program || p.program->find('/') != std::string::npos) return;
    if (auto full = found_on(*p.program, folders)) {
        p.program = *full;
        p.arguments.front() = *full;
    }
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

// systemd's folders for one manager, in its order of precedence; a folder reached twice (/lib is /usr/lib on
// a merged system) counts once.
struct UnitFolder {
    std::string path;
    Scope scope;
    bool enables = true;  // its .wants links count as enabling (the system's own ones are its boot's static parts)
};
std::vector<UnitFolder> unit_folders(const std::string& home, bool user) {
    const auto sys = [](std::string_view p) { return platform::rooted("system", p); };
    std::vector<UnitFolder> all;
    if (user) {
        all = {{join(places::base_folder(places::Base::config, home), "systemd/user"), Scope::user},
               {sys("/etc/systemd/user"), Scope::system},
               {sys("/run/systemd/user"), Scope::system},
               {join(places::base_folder(places::Base::data, home), "systemd/user"), Scope::user},
               {sys("/usr/local/lib/systemd/user"), Scope::system},
               {sys("/usr/lib/systemd/user"), Scope::system},
               {sys("/lib/systemd/user"), Scope::system}};
    } else {
        all = {{sys("/etc/systemd/system"), Scope::system},
               {sys("/run/systemd/system"), Scope::system},
               {sys("/usr/local/lib/systemd/system"), Scope::system, false},
               {sys("/lib/systemd/system"), Scope::system, false},
               {sys("/usr/lib/systemd/system"), Scope::system, false}};
    }
    std::vector<UnitFolder> out;
    std::set<std::string> seen;
    for (auto& f : all) {
        char* real = ::realpath(f.path.c_str(), nullptr);
        if (!real) continue;
        const bool fresh = seen.insert(real).second;
        ::free(real);
        if (fresh) out.push_back(std::move(f));
    }
    return out;
}

bool listed_type(std::string_view name) {
    const auto ext = extension_of(name);
    return std::find(std::begin(UNIT_TYPES), std::end(UNIT_TYPES), ext) != std::end(UNIT_TYPES);
}

// "getty@tty1.service" is loaded from "getty@.service" when it has no file of its own.
std::optional<std::string> template_of(std::string_view name) {
    const auto at = name.find('@'), dot = name.rfind('.');
    if (at == std::string_view::npos || dot == std::string_view::npos || dot < at || dot == at + 1) return std::nullopt;
    return std::string(name.substr(0, at + 1)) + std::string(name.substr(dot));
}

// A unit as systemd loads it by name: the first folder holding it; a link there is an alias (its target's name is
// the unit, looked up again) or a mask (/dev/null).
struct Unit {
    std::string name;  // the real unit's name, aliases followed
    std::string file;
    Scope scope;
};
std::optional<Unit> load(const std::vector<UnitFolder>& folders, std::string name, int depth = 0) {
    if (depth > 8 || name.empty() || name.find('/') != std::string::npos) return std::nullopt;
    std::vector<std::string> tries{name};
    if (auto t = template_of(name)) tries.push_back(*t);
    for (const auto& candidate : tries)
        for (const auto& folder : folders) {
            const std::string path = join(folder.path, candidate);
            struct stat st{};
            if (::lstat(path.c_str(), &st) != 0) continue;
            if (S_ISREG(st.st_mode)) return Unit{name, path, folder.scope};
            if (!S_ISLNK(st.st_mode)) return std::nullopt;  // a FIFO or a folder is no unit
            std::error_code ec;
            const auto target = fs::read_symlink(path, ec);
            if (ec || target == "/dev/null") return std::nullopt;  // masked
            const std::string real_name = target.filename().string();
            if (real_name == candidate) {
                // A link to the unit file kept elsewhere (systemctl link): the file itself, when it is one.
                auto text = read_text(path);
                if (!text || !listed_type(real_name)) return std::nullopt;
                return Unit{name, path, folder.scope};
            }
            if (!listed_type(real_name)) return std::nullopt;
            return load(folders, real_name, depth + 1);
        }
    return std::nullopt;
}

// The unit names that .wants and .requires folders of any folder name, as systemd enables them.
std::set<std::string> enabled_names(const std::vector<UnitFolder>& folders) {
    std::set<std::string> out;
    for (const auto& folder : folders)
        for (const auto& sub : folder.enables ? names_in(folder.path) : std::vector<std::string>{}) {
            if (!sub.ends_with(".wants") && !sub.ends_with(".requires")) continue;
            for (const auto& name : names_in(join(folder.path, sub)))
                if (listed_type(name)) out.insert(name);
        }
    return out;
}

// A key of one section of a unit file ("Unit" of [Timer]), the last one given.
std::optional<std::string> unit_key(std::string_view text, std::string_view section, std::string_view key) {
    std::optional<std::string> out;
    bool in = false;
    for (auto raw : lines_of(text)) {
        const auto line = trim(raw);
        if (line.empty() || line.front() == '#' || line.front() == ';') continue;
        if (line.front() == '[') {
            in = line == section;
            continue;
        }
        const auto eq = line.find('=');
        if (in && eq != std::string_view::npos && trim(line.substr(0, eq)) == key)
            out = std::string(trim(line.substr(eq + 1)));
    }
    return out;
}

// What a timer, socket or path unit starts: its Unit=, else the service of its own name.
std::string activated_service(const std::string& name, std::string_view text) {
    const auto ext = extension_of(name);
    const std::string section = ext == "timer" ? "[Timer]" : ext == "socket" ? "[Socket]" : "[Path]";
    if (auto unit = unit_key(text, section, ext == "socket" ? "Service" : "Unit"); unit && !unit->empty()) return *unit;
    const std::string stem(stem_of(name));
    if (ext == "socket" && unit_key(text, "[Socket]", "Accept").value_or("") == "yes") return stem + "@.service";
    return stem + ".service";
}

}  // namespace

std::optional<AutostartEntry> parse_autostart(std::string_view text) {
    AutostartEntry e;
    bool in_main = false, found = false;
    for (auto raw : lines_of(text)) {
        const auto line = trim(raw);
        if (line.empty() || line.front() == '#') continue;
        if (line.front() == '[') {
            // Only the first [Desktop Entry] group counts; a later group of that name is not the entry's.
            in_main = line == "[Desktop Entry]" && !found;
            found = found || in_main;
            continue;
        }
        if (!in_main) continue;
        const auto eq = line.find('=');
        if (eq == std::string_view::npos) continue;
        const auto key = trim(line.substr(0, eq));
        const auto value = trim(line.substr(eq + 1));
        if (key == "Name") e.name = std::string(value);
        else if (key == "Exec") e.exec = exec_arguments(value);
        else if (key == "Hidden") e.hidden = value == "true";
        else if (key == "X-GNOME-Autostart-enabled") e.gnome_off = value == "false";
        else if (key == "OnlyShowIn") e.only_show_in = split_list(value);
        else if (key == "NotShowIn") e.not_show_in = split_list(value);
        else if (key == "TryExec") e.try_exec = std::string(value);
    }
    if (!found) return std::nullopt;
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
        resolve_program(f.plist, session_path());
        f.plist.disabled = winner.keys.hidden || winner.keys.gnome_off;
        if (said.scope == Scope::system) f.developer = package_of(said.path);
        out.push_back(std::move(f));
    }
    return out;
}

std::vector<Found> unit_items(const std::string& home) {
    std::vector<Found> out;
    for (const bool user : {false, true}) {
        const auto folders = unit_folders(home, user);
        const auto enabled = enabled_names(folders);
        // The enabled ones, and every unit placed in /etc or the user's own folders (enabled or not).
        std::vector<std::string> names(enabled.begin(), enabled.end());
        for (const auto& folder : folders) {
            const bool placed = folder.scope == Scope::user || folder.path == platform::rooted("system", "/etc/systemd/system") ||
                                folder.path == platform::rooted("system", "/etc/systemd/user");
            if (!placed) continue;
            for (const auto& name : names_in(folder.path))
                if (listed_type(name)) names.push_back(name);
        }
        std::set<std::string> done;
        for (const auto& name : names) {
            auto unit = load(folders, name);
            if (!unit || !done.insert(unit->name).second) continue;
            const auto text = read_text(unit->file);
            if (!text) continue;
            // Enabled by its own name, an alias that leads to it, or (a template) an instance of it.
            bool on = enabled.contains(unit->name);
            for (const auto& e : enabled) {
                if (on) break;
                if (auto other = load(folders, e); other && other->file == unit->file) on = true;
            }
            std::string exec_text = *text;
            if (extension_of(unit->name) != "service") {
                exec_text.clear();
                if (auto service = load(folders, activated_service(unit->name, *text)))
                    exec_text = read_text(service->file).value_or(std::string());
            }
            auto read = read_service(unit->file, exec_text, on);
            if (!read) continue;
            Found f{std::move(*read), user ? Kind::agent : Kind::daemon, unit->scope, std::nullopt};
            resolve_program(f.plist, SYSTEMD_PATH);
            f.plist.label = extension_of(unit->name) == "service" ? std::string(stem_of(unit->name))
                                                                           : unit->name;
            if (unit->scope == Scope::system) f.developer = package_of(unit->file);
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

std::optional<std::string> set_autostart(const std::string& home, std::string_view file_name, bool on) {
    if (!is_candidate(file_name, Format::desktop) || file_name.find('/') != std::string_view::npos)
        return std::string(std::strerror(EINVAL));
    const auto folders = autostart_folders(home);
    const std::string user_folder = folders.front().path;
    const std::string user_entry = join(user_folder, file_name);
    std::optional<std::string> system_text;
    for (std::size_t i = 1; i < folders.size() && !system_text; ++i)
        system_text = read_text(join(folders[i].path, file_name));
    struct stat st{};
    const bool has_user = ::lstat(user_entry.c_str(), &st) == 0;
    if (has_user && !S_ISREG(st.st_mode)) return std::string(std::strerror(ENOTSUP));  // never written through
    std::optional<std::string> user_text = has_user ? read_text(user_entry) : std::nullopt;
    if (has_user && !user_text) return std::string(std::strerror(EIO));

    std::string content;
    if (on) {
        if (!user_text) return std::nullopt;
        const auto keys = parse_autostart(*user_text);
        if (system_text && unit_key(*user_text, "[Desktop Entry]", std::string(SHADOW_KEY)).has_value()) {
            if (::unlink(user_entry.c_str()) != 0 && errno != ENOENT) return std::string(std::strerror(errno));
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
    std::error_code ec;
    fs::create_directories(user_folder, ec);
    if (ec) return ec.message();
    const std::string temp = join(user_folder, "." + std::string(file_name) + ".quindle-tmp");
    if (auto written = vusk_base::fs::write_atomic(user_entry, temp, content, vusk_base::fs::Durability::rename_only, 0644);
        !written)
        return written.error().message();
    return std::nullopt;
}

}  // namespace vusk_core::security::detail
