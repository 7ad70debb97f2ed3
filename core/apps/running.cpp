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

namespace vusk_core::apps {

namespace {

// The main executable rule of a bundle: the first ".app/" is followed by "Contents/MacOS/".
std::optional<std::string> app_main_bundle(std::string_view exe) {
    if (exe.find(".simruntime/") != std::string_view::npos) return std::nullopt;
    const auto app = exe.find(".app/");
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

// Programs that start other programs: an entry that runs one says nothing of the processes running it.
bool launcher(std::string_view program) {
    const auto name = program.substr(program.rfind('/') + 1);
    for (const std::string_view l : {"env", "sh", "bash", "dash", "zsh", "python3", "perl", "flatpak"})
        if (name == l) return true;
    return false;
}

std::string resolved(const std::string& path) {
    char* real = ::realpath(path.c_str(), nullptr);
    if (!real) return path;
    std::string out(real);
    ::free(real);
    return out;
}

}  // namespace

ProcessApps::ProcessApps(const AppRoots& roots) : roots_(roots) {
    for (auto& app : detail::flatpak_apps(roots_)) {
        ids_.emplace(app.path, app.id);
        flatpaks_.emplace(std::move(app.id), std::move(app.path));
    }
    std::map<std::string, std::string> programs;  // program -> entry file; "" once two entries run it
    for (const auto& e : detail::read_entries(roots_)) {
        if (!e.flatpak.empty()) continue;  // known by its installation
        if (!e.program.empty() && detail::is_app_image(e.program)) {
            ids_.emplace(e.program, e.id);
            continue;
        }
        if (auto opt = detail::opt_bundle_of(roots_, e.program)) {
            ids_.emplace(detail::join(roots_.opt, *opt), e.id);
            continue;
        }
        ids_.emplace(e.file, e.id);
        if (e.program.empty() || launcher(e.program)) continue;
        for (const auto& path : std::set<std::string>{e.program, resolved(e.program)}) {
            auto [it, fresh] = programs.emplace(path, e.file);
            if (!fresh && it->second != e.file) it->second.clear();
        }
    }
    for (auto& [program, file] : programs)
        if (!file.empty()) programs_.emplace(program, std::move(file));
}

std::optional<std::string> ProcessApps::of(std::string_view proc_root, std::int32_t pid,
                                           const std::optional<std::string>& exe) const {
    if (exe)
        if (auto bundle = bundle_of(roots_, *exe)) return bundle;
    const auto pid_dir = platform::processes::folder_of(proc_root, pid);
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
    return std::nullopt;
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

std::vector<std::string> running_bundles() { return running_bundles(AppRoots::for_current_user()); }

std::vector<std::string> running_bundles(const AppRoots& roots) {
    std::vector<std::string> out;
    const std::string proc = platform::processes::proc_root();
    std::map<std::string, std::string> flatpaks;  // id -> first installed folder
    for (auto& app : detail::flatpak_apps(roots)) flatpaks.emplace(app.id, app.path);
    for (const auto pid : platform::processes::list_pids(proc)) {
        const auto pid_dir = platform::processes::folder_of(proc, pid);
        if (const auto exe = platform::processes::executable(proc, pid)) {
            if (exe->find(".app/") != std::string::npos) {
                if (auto bundle = app_main_bundle(*exe)) out.push_back(std::move(*bundle));
                continue;
            }
            if (auto bundle = linux_bundle(roots, *exe)) {
                out.push_back(std::move(*bundle));
                continue;
            }
        }
        if (flatpaks.empty()) continue;
        if (const auto id = flatpak_id_of(pid_dir); !id.empty())
            if (const auto found = flatpaks.find(id); found != flatpaks.end()) out.push_back(found->second);
    }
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
            const bool owns = e.flatpak == last || (!e.program.empty() && e.flatpak.empty() &&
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
