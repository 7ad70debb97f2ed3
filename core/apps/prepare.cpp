/*
 * Brings an app's update as far as a downloaded, unpacked and checked copy, without touching the
 * installed app. prepare_update makes the checks that need no download first, then creates a work
 * folder, downloads into it and hands the file to check_download. WorkFolder owns that folder: a
 * failure deletes it, and success moves it into the result. Folder names carry the process id,
 * which lets sweep_work_folders remove what dead processes left behind.
 */
#include <vusk_core/apps/prepare.hpp>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <limits>

#include <vusk_base/clock.hpp>
#include <vusk_base/text.hpp>
#include <vusk_core/apps/http.hpp>
#include <vusk_core/apps/installed.hpp>
#include <vusk_core/apps/running.hpp>
#include <vusk_core/apps/updates.hpp>
#include <vusk_core/platform/file_actions.hpp>
#include <vusk_core/platform/listing.hpp>
#include <vusk_core/platform/processes.hpp>

namespace vusk_core::apps::prepare {

using Failed = std::unexpected<std::string>;

namespace {

std::string text_of(std::errc err) { return std::make_error_code(err).message(); }

// The signature is checked before unpacking, so an archive that fails it is never opened. A
// signature is only checked when the installed app has a key; a key without a signature was
// already refused in prepare_update.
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

// The process that made a work folder "{name}-{stamp}" or "{name}-{stamp}-{k}", stamp = pid * 1,000,000 + time.
std::optional<std::int32_t> maker_of(std::string_view folder) {
    // The whole text must be digits that fit 64 bits; "12a" or an empty text gives none.
    const auto number = [](std::string_view text) -> std::optional<std::uint64_t> {
        std::uint64_t v = 0;
        const auto [end, err] = std::from_chars(text.data(), text.data() + text.size(), v);
        if (text.empty() || err != std::errc{} || end != text.data() + text.size()) return std::nullopt;
        return v;
    };
    const auto last = folder.rfind('-');
    if (last == std::string_view::npos) return std::nullopt;
    auto stamp = number(folder.substr(last + 1));
    // make_work_folder counts k up to 999, and a stamp is at least 1,000,000, so the size tells
    // them apart. In "Maps-4242123456-3" the 3 is a suffix, and the number before it gives process
    // 4242.
    if (stamp && *stamp < 1000) {  // "-{k}" of a name that was taken
        const auto before = folder.substr(0, last).rfind('-');
        if (before != std::string_view::npos)
            if (auto earlier = number(folder.substr(before + 1, last - before - 1))) stamp = earlier;
    }
    // Smaller numbers hold no process id, so a folder such as "Maps-2024" is not taken for a work
    // folder and stays.
    if (!stamp || *stamp < 1'000'000) return std::nullopt;
    const auto pid = *stamp / 1'000'000;
    if (pid > static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max())) return std::nullopt;
    return static_cast<std::int32_t>(pid);
}

// A process of this user is alive while the process table lists it.
bool alive(std::int32_t pid) {
    namespace processes = platform::processes;
    // An id since taken over by another process counts as alive, so such a folder stays until a
    // later sweep.
    return pid == ::getpid() || platform::stat_of(processes::folder_of(processes::proc_root(), pid)).has_value();
}

}  // namespace

// An empty path owns nothing. A failed removal cannot be reported from a destructor; a sweep can
// still take the folder once this process has ended.
WorkFolder::~WorkFolder() {
    if (path_.empty()) return;
    if (auto parent = platform::open_parent(path_)) (void)platform::remove_tree_at(parent->dir.get(), parent->name);
}

// Creates the file, streams the body into it and returns its path. After a failure the partial
// file stays, so the caller's work folder has to clear it away.
std::expected<std::string, std::string> download(const std::string& url, const std::string& file) {
    // O_EXCL refuses a name that already exists instead of writing over it.
    auto opened = platform::open_path(file, O_WRONLY | O_CREAT | O_EXCL, 0600);
    if (!opened) return Failed("No room for the update (" + opened.error().message() + ").");
    // Set by the first length or data that arrives; it decides between "stopped before the end"
    // and "could not be downloaded".
    bool started = false;
    std::optional<std::string> write_error;
    http::Stream stream;
    stream.on_length = [&](std::uint64_t length) {
        started = true;
        return length <= MAX_DOWNLOAD;
    };
    stream.sink = [&](std::string_view frame) {
        started = true;
        if (auto written = platform::write_all(opened->get(), frame); !written) {
            // Kept aside because the failure from the stream is only a kind, while the message to
            // the user gives the reason.
            write_error = written.error().message();
            return false;
        }
        return true;
    };
    const auto status = http::get_streamed(url, {std::chrono::seconds(600), MAX_DOWNLOAD}, stream);
    // Closed before the status is looked at, so this happens on failures too. A late write error
    // may show only on closing, and it is reported once the transfer itself has succeeded.
    const auto closed = platform::close_written(std::move(*opened));
    if (!status) {
        switch (status.error().failure) {
            case http::Failure::too_large: return Failed("The update is larger than any app. Nothing was changed.");
            case http::Failure::write: return Failed("The update could not be saved (" + write_error.value_or("") + ").");
            default:
                return Failed(started ? "The download stopped before the end." : "The update could not be downloaded.");
        }
    }
    if (*status < 200 || *status > 299) return Failed("The update could not be downloaded.");
    if (!closed) return Failed("The update could not be saved (" + closed.error().message() + ").");
    return file;
}

// Cuts the query and fragment first, so a slash inside them is not taken for a folder:
// "a/App.zip?from=b/c" gives "App.zip". Percent escapes stay as they are.
std::string download_name(std::string_view url) {
    const auto cut = url.find_first_of("?#");
    auto base = url.substr(0, cut);
    const auto slash = base.rfind('/');
    auto name = slash == std::string_view::npos ? base : base.substr(slash + 1);
    // Never a name that leaves the work folder.
    if (name.empty() || name == "." || name == "..") return "update.zip";
    return std::string(name);
}

// Removes work folders whose maker no longer runs and leaves names that do not fit the pattern
// alone. The count includes folders whose removal failed.
std::size_t sweep_work_folders(const std::string& data_folder) {
    const auto updates = platform::open_dir(data_folder + "/Updates");
    if (!updates) return 0;
    const auto listed = platform::list_folder_at(updates->get());
    if (!listed) return 0;
    std::size_t swept = 0;
    for (const auto& entry : *listed)
        if (const auto pid = maker_of(entry.name); pid && !alive(*pid)) {
            (void)platform::remove_tree_at(updates->get(), entry.name);
            ++swept;
        }
    return swept;
}

// Tries the name, then "-1" to "-999". Creating the folder is itself the test for a free name, so
// two processes cannot both get the same one. Errors other than an existing name end the search at
// once.
std::expected<std::string, std::string> make_work_folder(const std::string& parent, const std::string& name) {
    const auto folder = platform::make_dirs(parent, 0700);
    if (!folder) return Failed("No room for the update (" + folder.error().message() + ").");
    for (int k = 0; k < 1000; ++k) {
        const auto own = name + (k ? "-" + std::to_string(k) : "");
        const auto made = platform::make_dir_at(folder->get(), own, 0700);
        if (made) return parent + "/" + own;
        if (made.error() != std::errc::file_exists)
            return Failed("No room for the update (" + made.error().message() + ").");
    }
    return Failed("No room for the update (" + text_of(std::errc::file_exists) + ").");
}

// Each step relies on the ones before it, and the work folder is made only when there is an update
// to fetch.
std::expected<Prepared, std::string> prepare_update(const std::string& path,
                                                    const std::optional<std::string>& data_folder) {
    const std::string name = vusk_base::text::printable(file_stem(path));
    if (name.empty()) return Failed("No app was named to update. Nothing was changed.");
    const auto bundles = running_bundles();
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
    // An equal or older release ends here, so an update never goes back a version.
    if (updates::compare_versions(release->version, from) != std::strong_ordering::greater)
        return Failed(name + " is already up to date.");
    if (!release->url || !updates::installable_url(*release->url))
        return Failed("This update comes as an installer Quindle does not run. Get it from the developer's site.");
    // The key is read from the installed app, not from the download, so a new release cannot bring
    // the key it is checked with.
    const auto key = install::public_key_of(path);
    if (key && !release->signature)
        return Failed("The update is not signed, though the app expects it to be. Nothing was changed.");
    if (!data_folder) return Failed("No room for the update.");
    std::string folder_name = name;
    std::replace(folder_name.begin(), folder_name.end(), '/', '-');
    // Process 4242 at second 1700123456 gives 4242123456, from which maker_of recovers 4242. The
    // cast comes first because the product would overflow a 32-bit int.
    const auto stamp =
        static_cast<std::uint64_t>(::getpid()) * 1'000'000 + vusk_base::clock::unix_seconds() % 1'000'000;
    auto made = make_work_folder(*data_folder + "/Updates", folder_name + "-" + std::to_string(stamp));
    if (!made) return Failed(made.error());
    // Takes ownership at once, so each early return below also deletes the folder.
    WorkFolder work(std::move(*made));
    auto file = download(*release->url, work.path() + "/" + download_name(*release->url));
    if (!file) return Failed(file.error());
    auto fresh = check_download(*file, work.path(), path, key, release->signature);
    if (!fresh) return Failed(fresh.error());
    // The new app was unpacked inside the work folder, so the folder moves along and lives as long
    // as the result.
    return Prepared{name, from, std::move(*fresh), std::move(work)};
}

}  // namespace vusk_core::apps::prepare
