#include "updater.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <limits>
#include <cstdio>

#include <vusk_base/clock.hpp>
#include <vusk_base/text.hpp>
#include <vusk_core/apps/http.hpp>
#include <vusk_core/apps/running.hpp>
#include <vusk_core/apps/updates.hpp>
#include <vusk_core/error.hpp>
#include <vusk_core/engine/swap.hpp>
#include <vusk_core/platform/file_actions.hpp>
#include <vusk_core/platform/places.hpp>

#include "apps.hpp"
#include "cleanup.hpp"
#include "engine.hpp"
#include "../tables/transactions.hpp"

namespace vusk_desktop_lib::commands::updater {

namespace core = vusk_core::engine;
namespace http = vusk_core::apps::http;
namespace install = vusk_core::apps::install;
namespace updates = vusk_core::apps::updates;
namespace swap = vusk_core::engine::swap;

using Failed = std::unexpected<std::string>;

namespace {

std::string errno_text(int err) { return std::error_code(err, std::generic_category()).message(); }

// The work folder goes with everything in it when the install ends, whatever happened.
struct WorkFolder {
    std::string path;
    ~WorkFolder() {
        if (!path.empty()) (void)swap::remove_path(path);
    }
};

std::expected<install::NewApp, std::string> check_download(const std::string& file, const std::string& work,
                                                            const std::string& installed,
                                                            const std::optional<std::string>& key,
                                                            const std::optional<std::string>& signature) {
    if (key && signature)
        if (auto failed = install::verify_signature(file, *key, *signature)) return Failed(*failed);
    auto bundle = install::unpack(file, work + "/unpacked");
    if (!bundle) return Failed(bundle.error());
    return install::check_new_app(*bundle, installed);
}

// The old version set aside and the new one put in place, as one run of the engine.
std::expected<UpdateInstalled, std::string> swap_in(const std::string& path, const std::string& name,
                                                    const std::string& from, const install::NewApp& fresh,
                                                    const Context& ctx) {
    if (!ctx.db) return Failed(std::string(UPDATE_NO_HISTORY));
    const auto roots = vusk_core::apps::AppRoots::for_current_user();
    const auto bundles = vusk_core::apps::running_bundles(roots);
    const auto running = vusk_core::apps::running_apps(roots, bundles);
    const core::PlanInputs inputs{ctx.protect, {true, false}, bundles, running,
                                  vusk_core::platform::places::home_text()};
    tables::Transactions store(*ctx.db);
    const auto put_in = [&] {
        bool placed = vusk_core::platform::rename_path(fresh.path, path).has_value();
        if (!placed) placed = !install::run("cp", {"-a", "-T", "--", fresh.path, path});
        return placed && install::new_version_of(path) == fresh.version && !fresh.version.empty();
    };
    auto swapped = swap::swap_in({path, name, from, fresh.version}, inputs, ctx.recovery, store, ctx.tail, put_in);
    if (!swapped) return Failed(swapped.error());
    return UpdateInstalled{name, from, fresh.version, swapped->id};
}

}  // namespace

std::expected<std::string, std::string> download(const std::string& url, const std::string& file) {
    auto opened = vusk_core::platform::open_path(file, O_WRONLY | O_CREAT | O_EXCL, 0600);
    if (!opened) return Failed("No room for the update (" + opened.error().message() + ").");
    const int fd = opened->get();
    bool started = false;
    std::optional<std::string> write_error;
    http::Stream stream;
    stream.on_length = [&](std::uint64_t length) {
        started = true;
        return length <= MAX_DOWNLOAD;
    };
    stream.sink = [&](std::string_view frame) {
        started = true;
        for (std::size_t done = 0; done < frame.size();) {
            const auto n = ::write(fd, frame.data() + done, frame.size() - done);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                write_error = errno_text(n < 0 ? errno : ENOSPC);
                return false;
            }
            done += static_cast<std::size_t>(n);
        }
        return true;
    };
    const auto status = http::get_streamed(url, {std::chrono::seconds(600), MAX_DOWNLOAD}, stream);
    const bool closed = ::close(opened->release()) == 0;
    if (!status) {
        switch (status.error().failure) {
            case http::Failure::too_large: return Failed("The update is larger than any app. Nothing was changed.");
            case http::Failure::write: return Failed("The update could not be saved (" + write_error.value_or("") + ").");
            default:
                return Failed(started ? "The download stopped before the end." : "The update could not be downloaded.");
        }
    }
    if (*status < 200 || *status > 299) return Failed("The update could not be downloaded.");
    if (!closed) return Failed("The update could not be saved (" + errno_text(errno) + ").");
    return file;
}


std::string download_name(std::string_view url) {
    const auto cut = url.find_first_of("?#");
    auto base = url.substr(0, cut);
    const auto slash = base.rfind('/');
    auto name = slash == std::string_view::npos ? base : base.substr(slash + 1);
    // Never a name that leaves the work folder.
    if (name.empty() || name == "." || name == "..") return "update.zip";
    return std::string(name);
}

namespace {

// The process that made a work folder "{name}-{stamp}" or "{name}-{stamp}-{k}", stamp = pid * 1,000,000 + time.
std::optional<pid_t> maker_of(std::string_view folder) {
    const auto number = [](std::string_view text) -> std::optional<std::uint64_t> {
        std::uint64_t v = 0;
        const auto [end, err] = std::from_chars(text.data(), text.data() + text.size(), v);
        if (text.empty() || err != std::errc{} || end != text.data() + text.size()) return std::nullopt;
        return v;
    };
    const auto last = folder.rfind('-');
    if (last == std::string_view::npos) return std::nullopt;
    auto stamp = number(folder.substr(last + 1));
    if (stamp && *stamp < 1000) {  // "-{k}" of a name that was taken
        const auto before = folder.substr(0, last).rfind('-');
        if (before != std::string_view::npos)
            if (auto earlier = number(folder.substr(before + 1, last - before - 1))) stamp = earlier;
    }
    if (!stamp || *stamp < 1'000'000) return std::nullopt;
    const auto pid = *stamp / 1'000'000;
    if (pid > static_cast<std::uint64_t>(std::numeric_limits<pid_t>::max())) return std::nullopt;
    return static_cast<pid_t>(pid);
}

bool alive(pid_t pid) { return pid == ::getpid() || ::kill(pid, 0) == 0 || errno == EPERM; }

}  // namespace

void sweep_update_folders(const std::string& data_folder) {
    const auto updates = vusk_core::platform::open_dir(data_folder + "/Updates");
    if (!updates) return;
    const int listing = ::openat(updates->get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR* dir = listing < 0 ? nullptr : ::fdopendir(listing);
    if (!dir) {
        if (listing >= 0) ::close(listing);
        return;
    }
    std::vector<std::string> dead;
    while (const dirent* e = ::readdir(dir)) {
        const std::string_view name = e->d_name;
        if (name == "." || name == "..") continue;
        if (const auto pid = maker_of(name); pid && !alive(*pid)) dead.emplace_back(name);
    }
    ::closedir(dir);
    for (const auto& name : dead) (void)vusk_core::platform::remove_tree_at(updates->get(), name);
}

std::expected<std::string, std::string> make_work_folder(const std::string& parent, const std::string& name) {
    const auto folder = vusk_core::platform::make_dirs(parent, 0777);
    if (!folder) return Failed("No room for the update (" + folder.error().message() + ").");
    ::chmod(parent.c_str(), 0700);
    for (int k = 0; k < 1000; ++k) {
        const auto own = name + (k ? "-" + std::to_string(k) : "");
        const auto made = vusk_core::platform::make_dir_at(folder->get(), own, 0700);
        if (made) return parent + "/" + own;
        if (made.error() != std::errc::file_exists)
            return Failed("No room for the update (" + made.error().message() + ").");
    }
    return Failed("No room for the update (" + errno_text(EEXIST) + ").");
}

std::expected<UpdateInstalled, std::string> install_update(const std::string& path, const Context& ctx) {
    if (!ctx.db) return Failed(std::string(UPDATE_NO_HISTORY));  // before anything is fetched
    const std::string name = vusk_base::text::printable(vusk_core::apps::file_stem(path));
    if (name.empty()) return Failed("No app was named to update. Nothing was changed.");
    const auto bundles = vusk_core::apps::running_bundles();
    if (std::find(bundles.begin(), bundles.end(), path) != bundles.end())
        return Failed(name + " is open. Quit it, then update it.");
    const std::string from = install::version_of(path).value_or("");
    const auto feed = updates::feed_url(path);
    if (!feed) return Failed(name + " does not say where its updates come from.");
    auto response = http::get(*feed, {std::chrono::seconds(600), 16u << 20});
    if (!response || response->status < 200 || response->status > 299)
        return Failed("The app's update feed could not be reached.");
    const auto text = http::text_of(*response);
    if (!text) return Failed("The app's update feed could not be read.");
    const auto release = updates::newest_release(*text);
    if (!release) return Failed("The app's update feed offers nothing Quindle can read.");
    if (updates::compare_versions(release->version, from) != std::strong_ordering::greater)
        return Failed(name + " is already up to date.");
    if (!release->url || !updates::installable_url(*release->url))
        return Failed("This update comes as an installer Quindle does not run. Get it from the developer's site.");
    const auto key = install::public_key_of(path);
    if (key && !release->signature)
        return Failed("The update is not signed, though the app expects it to be. Nothing was changed.");
    if (!ctx.data_folder) return Failed("No room for the update.");
    std::string folder_name = name;
    std::replace(folder_name.begin(), folder_name.end(), '/', '-');
    const auto stamp = static_cast<std::uint64_t>(::getpid()) * 1'000'000 + vusk_base::clock::unix_seconds() % 1'000'000;
    auto made = make_work_folder(*ctx.data_folder + "/Updates", folder_name + "-" + std::to_string(stamp));
    if (!made) return Failed(made.error());
    WorkFolder work{*made};
    auto file = download(*release->url, work.path + "/" + download_name(*release->url));
    if (!file) return Failed(file.error());
    auto fresh = check_download(*file, work.path, path, key, release->signature);
    if (!fresh) return Failed(fresh.error());
    return swap_in(path, name, from, *fresh, ctx);
}

dispatch::Reply apps_update_install(App& app, const PathArgs& args) {
    Context ctx{app.data_folder, engine::recovery(app), app.state.protect_context(), app.db, cleanup::run_tail(app.state.tree)};
    // An app the package manager installed is updated through it.
    auto packaged = VUSK_TRY(dispatch::on_pool(app, {"The update could not finish (", ")."}, [&] {
        std::optional<tables::Transactions> store;
        if (ctx.db) store.emplace(*ctx.db);
        return apps::update_packaged(args.path, ctx.protect, ctx.recovery, store ? &*store : nullptr, ctx.tail);
    }));
    if (packaged && !*packaged) return std::unexpected(AppError::engine(packaged->error()));
    if (packaged) return dispatch::reply(UpdateInstalled{(*packaged)->name, (*packaged)->from, (*packaged)->to, (*packaged)->tx_id});
    auto done = VUSK_TRY(dispatch::on_pool(app, {"The update could not finish (", ")."},
                                       [&] { return install_update(args.path, ctx); }));
    if (!done) return std::unexpected(AppError::engine(done.error()));
    return dispatch::reply(*done);
}

}  // namespace vusk_desktop_lib::commands::updater
