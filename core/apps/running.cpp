/*
 * Finds which application a running process belongs to, from what /proc tells of it. ProcessApps
 * reads the desktop entries and Flatpak installations once, when it is built, into lookup tables.
 * A query then tries the executable's path, the AppImage mount, the sandbox, the entries' programs
 * and last the cgroup scope, and the first answer wins. running_bundles does this for the listed
 * pids, and running_apps turns the resulting paths into ids and names. An application installed
 * later is unknown until a new ProcessApps is built.
 */
#include <vusk_core/apps/running.hpp>

#include <stdlib.h>

#include <algorithm>
#include <map>
#include <memory>
#include <set>

#include <glib.h>

#include <vusk_base/fs/atomic_write.hpp>
#include <vusk_base/text.hpp>
#include <vusk_core/error.hpp>
#include <vusk_core/platform/proc_stats.hpp>
#include <vusk_core/platform/processes.hpp>
#include <vusk_core/plist.hpp>

#include "entries.hpp"
#include "package.hpp"

namespace vusk_core::apps {

namespace {

// The main executable rule of a bundle: the first ".app/" is followed by "Contents/MacOS/".
std::optional<std::string> app_main_bundle(std::string_view exe) {
    if (exe.find(".simruntime/") != std::string_view::npos) return std::nullopt;
    const auto app = exe.find(".app/");
    // "/A.app/Contents/MacOS/A" fits. A helper bundle nested in "/A.app/Contents/Frameworks/" does
    // not, since the first ".app/" is the one looked at, so a helper alone doesn't make its
    // application count as running.
    if (app == std::string_view::npos || !exe.substr(app + 5).starts_with("Contents/MacOS/")) return std::nullopt;
    return std::string(exe.substr(0, app + 4));
}

// The Linux forms: an AppImage run as itself, or a program inside an /opt folder.
std::optional<std::string> linux_bundle(const AppRoots& roots, const std::string& exe) {
    if (detail::is_app_image(exe)) return exe;
    if (auto name = detail::opt_bundle_of(roots, exe)) return detail::join(roots.opt, *name);
    return std::nullopt;
}

// The application id a sandboxed process's /.flatpak-info names, or empty.
std::string flatpak_id_of(const std::string& pid_dir) {
    // /proc/PID/root is the process's own view of the file system, so this opens the sandbox's
    // file and not one of the host's.
    const auto text = vusk_base::fs::read_regular_file(pid_dir + "/root/.flatpak-info", 1 << 20);
    if (!text) return {};
    GKeyFile* kf = g_key_file_new();
    std::string id;
    if (g_key_file_load_from_data(kf, text->data(), text->size(), G_KEY_FILE_NONE, nullptr))
        if (gchar* name = g_key_file_get_string(kf, "Application", "name", nullptr)) {
            id = name;
            g_free(name);
        }
    g_key_file_free(kf);
    return id;
}

// The AppImage a program unpacked from one runs for: the runtime mounts the image at a ".mount_" folder and hands
// its path on in APPIMAGE.
std::optional<std::string> app_image_of(const std::string& pid_dir) {
    const auto text = platform::proc::read_small(pid_dir + "/environ");
    const auto* env = &text;
    constexpr std::string_view key = "APPIMAGE=";
    for (std::size_t at = 0; at < env->size();) {
        auto end = env->find('\0', at);
        if (end == std::string::npos) end = env->size();
        const std::string_view var(env->data() + at, end - at);
        if (var.starts_with(key)) {
            std::string path(var.substr(key.size()));
            if (detail::is_app_image(path)) return path;
            return std::nullopt;
        }
        at = end + 1;
    }
    return std::nullopt;
}

// A launcher script is a few kilobytes; a bigger file is no script of ours to read.
constexpr std::size_t MAX_SCRIPT_BYTES = 256 << 10;

// The executables a launcher script at `program` hands over to; none when it is no script.
std::vector<std::string> launcher_targets(const std::string& program) {
    std::vector<std::string> out;
    const auto text = vusk_base::fs::read_regular_file(program, MAX_SCRIPT_BYTES, vusk_base::fs::FinalLink::follow);
    if (!text || !text->starts_with("#!")) return out;
    // exec_targets reads the text without running it, so a target may come from a branch that
    // names something not installed; such paths are dropped here.
    for (auto& target : exec_targets(*text))
        if (detail::is_regular(target) && target != program) out.push_back(std::move(target));
    return out;
}

bool name_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// $NAME and ${NAME} of `vars` put in; an unknown name leaves the text unknown (none).
std::optional<std::string> expand(std::string_view word, const std::map<std::string, std::string, std::less<>>& vars) {
    std::string out;
    for (std::size_t i = 0; i < word.size();) {
        if (word[i] != '$') {
            out += word[i++];
            continue;
        }
        // For "${DIR}/bin" the name runs from 2 to the brace at 5, and reading goes on at 6. For
        // "$DIR/bin" it runs from 1 to 4, where the slash ends it.
        std::size_t start = i + 1, end = start;
        const bool braced = start < word.size() && word[start] == '{';
        if (braced) {
            end = word.find('}', start);
            if (end == std::string_view::npos) return std::nullopt;
            ++start;
        } else {
            while (end < word.size() && name_char(word[end])) ++end;
        }
        const auto found = vars.find(word.substr(start, end - start));
        // "$@" and a lone "$" give an empty name, which exec_targets never stores, so they make
        // the word unknown too.
        if (found == vars.end()) return std::nullopt;
        out += found->second;
        i = braced ? end + 1 : end;
    }
    return out;
}

// One shell word from the start of `text` with its quotes taken off; the rest of the text follows.
std::string_view take_word(std::string_view& text, std::string& word) {
    // Stops before a blank, ";", "&" or "|" and leaves it in the text, so text that starts with
    // one gives an empty word. Quoted parts join what touches them: "$LIBDIR"/app becomes
    // $LIBDIR/app. A quote without its partner ends the word.
    word.clear();
    std::size_t i = 0;
    while (i < text.size() && text[i] != ' ' && text[i] != '\t' && text[i] != ';' && text[i] != '&' && text[i] != '|') {
        const char c = text[i];
        if (c == '"' || c == '\'') {
            const auto close = text.find(c, i + 1);
            if (close == std::string_view::npos) break;
            word.append(text.substr(i + 1, close - i - 1));
            i = close + 1;
            continue;
        }
        word += c;
        ++i;
    }
    const auto taken = text.substr(0, i);
    text.remove_prefix(i);
    return taken;
}

std::string_view skip_blanks(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    return s;
}

}  // namespace

// ids_ leads from an application's path to its id, flatpaks_ and entry_ids_ from an id to the
// path, and programs_ from an executable to the path. The paths must agree across the tables,
// since identifier looks up in ids_ what a query returned.
ProcessApps::ProcessApps(const AppRoots& roots) : roots_(roots) {
    for (auto& app : detail::flatpak_apps(roots_)) {
        // Copies both strings before the next line moves them away, so the two lines can't be
        // swapped.
        ids_.emplace(app.path, app.id);
        flatpaks_.emplace(std::move(app.id), std::move(app.path));
    }
    // executable -> (precedence, app path); the path is "" once two entries claim it at the same precedence.
    std::map<std::string, std::pair<int, std::string>> claims;
    const auto claim = [&](const std::string& exe, int rank, const std::string& file) {
        // A shell or other launcher runs many programs; a claim on it would hand unrelated
        // processes to one entry.
        if (exe.empty() || detail::is_launcher(exe)) return;
        // A process shows its executable with links resolved, so the target is claimed beside the
        // path as written. The set folds the two into one when they are the same.
        for (const auto& path : std::set<std::string>{exe, detail::resolved(exe)}) {
            auto [it, fresh] = claims.try_emplace(path, rank, file);
            // A lower rank is stronger: 0 is the program an entry names, 1 is one its script hands
            // over to. Two applications at the same rank clear the path, and a third leaves it
            // cleared, but a stronger claim still replaces a cleared one.
            if (fresh || it->second.first < rank) continue;
            if (it->second.first > rank) it->second = {rank, file};
            else if (it->second.second != file) it->second.second.clear();
        }
    };
    // Only what the entry runs is the app: another program of its package run on its own (a batch `convert` of
    // ImageMagick's) is not, unless the desktop started it in the app's scope.
    const auto entries = detail::read_entries(roots_);
    const detail::Packages packages(roots_);
    for (const auto& e : entries) {
        if (!e.flatpak.empty()) continue;  // known by its installation
        // AppImages and /opt applications are found later from the executable's path alone, so
        // they need no claim on a program, just their id.
        if (!e.program.empty() && detail::is_app_image(e.program)) {
            ids_.emplace(e.program, e.id);
            continue;
        }
        if (auto opt = detail::opt_bundle_of(roots_, e.program)) {
            ids_.emplace(detail::join(roots_.opt, *opt), e.id);
            continue;
        }
        const auto app = detail::entry_app_path(roots_, e, entries, packages.owner_of(e.file) != nullptr);
        ids_.emplace(app, e.id);
        entry_ids_.emplace(e.id, app);
        claim(e.program, 0, app);
        if (!e.program.empty() && !detail::is_launcher(e.program))
            for (const auto& target : launcher_targets(e.program)) claim(target, 1, app);
    }
    // Cleared paths are left out, so a program that two applications claim alike is nobody's by
    // its executable.
    for (auto& [program, by] : claims)
        if (!by.second.empty()) programs_.emplace(program, std::move(by.second));
}

std::optional<std::string> ProcessApps::of(std::string_view proc_root, std::int32_t pid,
                                           const std::optional<std::string>& exe) const {
    if (exe)
        if (auto bundle = bundle_of(roots_, *exe)) return bundle;
    const auto pid_dir = platform::processes::folder_of(proc_root, pid);
    // Environment variables are inherited, so a shell started from an AppImage carries APPIMAGE
    // too. It therefore counts just for a program that runs from the mount itself, which also
    // spares reading the environment of other processes.
    if (exe && exe->find("/.mount_") != std::string::npos)
        if (auto image = app_image_of(pid_dir)) return vusk_base::text::lossy_utf8(*image);
    // Inside a sandbox the executable's path is the sandbox's own, so the Flatpak app comes before the entries.
    if (!flatpaks_.empty())
        if (const auto id = flatpak_id_of(pid_dir); !id.empty())
            if (const auto found = flatpaks_.find(id); found != flatpaks_.end())
                return vusk_base::text::lossy_utf8(found->second);
    if (exe)
        if (const auto found = programs_.find(*exe); found != programs_.end())
            return vusk_base::text::lossy_utf8(found->second);
    // The scope comes last because it tells who started the process, not what it is: a program
    // started from another application shares that one's scope, but may have been placed by its
    // own entry above.
    if (const auto unit = scope_app(platform::proc::read_small(pid_dir + "/cgroup"))) return scope_owner(*unit);
    return std::nullopt;
}

std::optional<std::string> ProcessApps::scope_owner(const std::string& unit) const {
    // "[LAUNCHER-]ID": the longest installed ID the text is, or ends with after a "-".
    const auto names = [&](const std::string& id) {
        // For "gnome-org.example.Editor" the id "org.example.Editor" fits, as a "-" stands right
        // before it. The size test keeps the index from wrapping below zero.
        return unit == id || (unit.size() > id.size() && unit.ends_with(id) && unit[unit.size() - id.size() - 1] == '-');
    };
    std::optional<std::string> best;
    std::size_t best_length = 0;
    const auto consider = [&](const std::string& id, const std::string& app) {
        // With both "tool" and "my-tool" installed, "gnome-my-tool" fits both and the longer one
        // wins. Ids of equal length that fit are the same text, so the first table asked wins:
        // entries before Flatpaks.
        if (id.size() > best_length && names(id)) {
            best = vusk_base::text::lossy_utf8(app);
            best_length = id.size();
        }
    };
    for (const auto& [id, file] : entry_ids_) consider(id, file);
    for (const auto& [id, folder] : flatpaks_) consider(id, folder);
    // AppImages and /opt applications were not put in entry_ids_, so they are picked out of ids_,
    // which is keyed by path.
    for (const auto& [path, id] : ids_)
        if (detail::is_app_image(path) || path.starts_with(roots_.opt + "/")) consider(id, path);
    return best;
}

std::optional<std::string> ProcessApps::identifier(const std::string& app) const {
    if (app.ends_with(".app")) {
        const auto info = plist::read_file(app + "/Contents/Info.plist");
        if (!info || !info->is_dict()) return std::nullopt;
        const auto* id = info->get("CFBundleIdentifier");
        if (!id || !id->string()) return std::nullopt;
        return *id->string();
    }
    if (const auto found = ids_.find(app); found != ids_.end()) return found->second;
    if (detail::is_app_image(app)) return file_stem(app);
    return std::nullopt;
}

// Reads the script line by line without running it: branches are not weighed, a later assignment
// replaces an earlier one, and execs that lead to an absolute path are reported in order.
std::vector<std::string> exec_targets(std::string_view script) {
    std::vector<std::string> out;
    std::map<std::string, std::string, std::less<>> vars;
    std::string word;
    while (!script.empty()) {
        const auto nl = script.find('\n');
        auto line = skip_blanks(script.substr(0, nl));
        script = nl == std::string_view::npos ? std::string_view() : script.substr(nl + 1);
        if (line.starts_with("#")) continue;
        if (line.starts_with("export ")) line = skip_blanks(line.substr(7));
        // NAME=value on a line of its own.
        std::size_t n = 0;
        while (n < line.size() && name_char(line[n])) ++n;
        if (n > 0 && n < line.size() && line[n] == '=' && !(line[0] >= '0' && line[0] <= '9')) {
            auto rest = line.substr(n + 1);
            (void)take_word(rest, word);
            // "LANG=C prog" sets the variable for that one command, so it doesn't change the
            // table.
            if (skip_blanks(rest).empty() || skip_blanks(rest).starts_with("#")) {
                // A value that can't be worked out removes the name, since an older value would
                // build a wrong path.
                if (auto value = expand(word, vars)) vars.insert_or_assign(std::string(line.substr(0, n)), *value);
                else vars.erase(std::string(line.substr(0, n)));
            }
            continue;
        }
        // "exec [NAME=value...] [-a NAME] PROGRAM ...", also after a "then" or a "&&".
        for (auto at = line.find("exec"); at != std::string_view::npos; at = line.find("exec", at + 4)) {
            // "exec" has to stand as a word of its own; "/bin/execute" and "noexec" are passed
            // over.
            if ((at > 0 && line[at - 1] != ' ' && line[at - 1] != '\t' && line[at - 1] != ';') ||
                (at + 4 < line.size() && line[at + 4] != ' ' && line[at + 4] != '\t'))
                continue;
            auto rest = skip_blanks(line.substr(at + 4));
            // At the end of the line the word comes out empty, which is neither an option nor an
            // assignment, so the loop ends there too. A word starting with "/" or "$" is taken as
            // the program even when it holds a "=".
            for (;;) {
                (void)take_word(rest, word);
                rest = skip_blanks(rest);
                if (word == "-a") {
                    (void)take_word(rest, word);
                    rest = skip_blanks(rest);
                    continue;
                }
                if (word.starts_with("-") || (word.find('=') != std::string::npos && !word.starts_with("/") &&
                                              !word.starts_with("$")))
                    continue;
                break;
            }
            // A bare name such as "env" is dropped, because finding it would need the PATH the
            // script runs with.
            if (auto target = expand(word, vars); target && target->starts_with("/")) out.push_back(std::move(*target));
        }
    }
    return out;
}

std::optional<std::string> scope_app(std::string_view cgroup) {
    while (!cgroup.empty()) {
        const auto nl = cgroup.find('\n');
        auto line = cgroup.substr(0, nl);
        cgroup = nl == std::string_view::npos ? std::string_view() : cgroup.substr(nl + 1);
        // "hierarchy:controllers:path"; the unit is the path's last step.
        const auto colon = line.find(':', line.find(':') + 1);
        // With no colon at all the inner search gives npos, which wraps to 0 when 1 is added, so
        // the outer search fails too and the line is skipped.
        if (colon == std::string_view::npos) continue;
        auto path = line.substr(colon + 1);
        auto unit = path.substr(path.rfind('/') + 1);
        std::string_view id;
        if (unit.ends_with(".scope") && unit.starts_with("gnome-launched-")) {
            id = unit.substr(15);
            const auto desktop = id.rfind(".desktop-");
            if (desktop == std::string_view::npos) continue;
            id = id.substr(0, desktop);
        } else if (unit.starts_with("app-") && (unit.ends_with(".scope") || unit.ends_with(".service"))) {
            const bool scope = unit.ends_with(".scope");
            id = unit.substr(4, unit.size() - 4 - (scope ? 6 : 8));
            if (const auto at = id.find('@'); at != std::string_view::npos) id = id.substr(0, at);
            else if (scope) {
                // The last "-" splits off the scope's tail: "gnome-chromium-81234" gives
                // "gnome-chromium". A service without "@" has no such tail and keeps its whole
                // name.
                const auto dash = id.rfind('-');
                if (dash == std::string_view::npos) continue;
                id = id.substr(0, dash);
            }
            if (id.ends_with(".desktop")) id.remove_suffix(8);
        } else {
            continue;
        }
        // Decoding waits until the name has been cut, because "\x2d" is a dash of the id itself:
        // "gnome-display\x2dim6.q16-5151" first loses "-5151" and then becomes
        // "gnome-display-im6.q16".
        std::string out;
        for (std::size_t i = 0; i < id.size(); ++i) {
            const auto hex = [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); };
            if (id[i] == '\\' && i + 3 < id.size() && id[i + 1] == 'x' && hex(id[i + 2]) && hex(id[i + 3])) {
                out += static_cast<char>(std::stoi(std::string(id.substr(i + 2, 2)), nullptr, 16));
                i += 3;
                continue;
            }
            out += id[i];
        }
        if (!out.empty()) return out;
    }
    return std::nullopt;
}

std::vector<std::string> running_bundles() { return running_bundles(AppRoots::for_current_user()); }

std::vector<std::string> running_bundles(const AppRoots& roots) {
    std::vector<std::string> out;
    const std::string proc = platform::processes::proc_root();
    const ProcessApps apps(roots);
    for (const auto pid : platform::processes::list_pids(proc)) {
        const auto exe = platform::processes::executable(proc, pid);
        // Inside a bundle just the main executable counts, so this case is settled here;
        // ProcessApps::of would take any program in it, helpers included.
        if (exe && exe->find(".app/") != std::string::npos) {
            if (auto bundle = app_main_bundle(*exe)) out.push_back(std::move(*bundle));
            continue;
        }
        if (auto app = apps.of(proc, pid, exe)) out.push_back(std::move(*app));
    }
    // Several processes of one application give the same path, and std::unique drops equal
    // neighbours, hence the sort.
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
    return out;
}

std::optional<std::string> bundle_of(std::string_view exe) { return bundle_of(AppRoots::for_current_user(), exe); }

std::optional<std::string> bundle_of(const AppRoots& roots, std::string_view exe) {
    const std::string text = vusk_base::text::lossy_utf8(exe);
    if (const auto app = text.find(".app/"); app != std::string::npos) return text.substr(0, app + 4);
    return linux_bundle(roots, text);
}

knowledge::RunningApps running_apps(const AppRoots& roots, const std::vector<std::string>& bundles) {
    std::vector<std::string> app_bundles, others;
    for (const auto& b : bundles) (b.ends_with(".app") ? app_bundles : others).push_back(b);
    auto running = knowledge::RunningApps::from_bundles(app_bundles);
    if (others.empty()) return running;
    const auto entries = detail::read_entries(roots);
    for (const auto& bundle : others) {
        const auto last = bundle.substr(bundle.rfind('/') + 1);
        const detail::DesktopEntry* entry = nullptr;
        for (const auto& e : entries) {
            // The "/" keeps "/opt/Chat" from taking a program in "/opt/Chat2". The first entry
            // that fits wins.
            const bool owns = e.flatpak == last || (e.flatpak.empty() && e.file == bundle) ||
                              (!e.program.empty() && e.flatpak.empty() &&
                               (e.program == bundle || e.program.starts_with(bundle + "/")));
            if (owns) {
                entry = &e;
                break;
            }
        }
        const bool flatpak = !entry && std::any_of(roots.flatpak.begin(), roots.flatpak.end(), [&](const auto& i) {
            return bundle.starts_with(detail::join(i, "app/"));
        });
        // A Flatpak folder is named by its id, whose dots are no extension.
        const auto stem = flatpak || (entry && !entry->flatpak.empty()) ? last : file_stem(bundle);
        // Stays empty for an AppImage or /opt folder that no entry names.
        std::optional<std::string> id;
        if (entry)
            id = entry->flatpak.empty() ? entry->id : entry->flatpak;
        else if (flatpak)
            id = last;
        const std::string display = entry && !entry->name.empty() ? entry->name : stem;
        running.add(id, {stem, entry ? std::optional<std::string>(entry->name) : std::nullopt}, display);
    }
    return running;
}

}  // namespace vusk_core::apps
