#include <vusk_core/apps/running.hpp>

#include <algorithm>
#include <map>
#include <memory>

#include <glib.h>

#include <vusk_base/fs/atomic_write.hpp>
#include <vusk_base/text.hpp>
#include <vusk_core/error.hpp>
#include <vusk_core/platform/processes.hpp>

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

}  // namespace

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
