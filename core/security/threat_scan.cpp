// The threat scan's driver: the places it lists, the filter, the report; and the watcher's quick check.
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>
#include <unordered_set>

#include <vusk_base/text.hpp>
#include <vusk_core/error.hpp>
#include <vusk_core/platform/places.hpp>
#include <vusk_core/platform/roots.hpp>
#include <vusk_core/security/malware.hpp>

#include "common.hpp"

namespace vusk_core::security::malware {

namespace {

namespace fs = std::filesystem;

struct Place {
    std::string path;  // where it is walked
    std::string shown;  // as the report names it
    // How many folder levels are read, counting the place itself: 1 reads only the files directly
    // in it, 3 also reads its subfolders and theirs.
    int limit;
};

// Compared whole and case-sensitively with a folder's own name, at any depth below a place. The
// place's own folder is not compared.
constexpr std::string_view SKIPPED_FOLDERS[] = {".git", "Caches", "Code Cache", "node_modules", "CacheStorage"};

bool skipped_folder(std::string_view name) {
    for (auto s : SKIPPED_FOLDERS)
        if (name == s) return true;
    return false;
}

Place system_place(std::string_view path, int limit) {
    // With a system root set, the folder walked lies below that root, while the report keeps the
    // plain path.
    return {platform::rooted("system", path), std::string(path), limit};
}

// The nine places of the Part in its row order, each as this system's counterpart with the row's limit.
std::vector<Place> scan_places(const std::string& home) {
    const std::string data = platform::places::base_folder(platform::places::Base::data, home);
    const std::string config = platform::places::base_folder(platform::places::Base::config, home);
    const std::string downloads = detail::join(home, "Downloads");
    const std::string desktop = detail::join(home, "Desktop");
    const std::string autostart = detail::join(config, "autostart");
    // Places may overlap or be missing. A file reached twice is sorted out in run, and a folder
    // that cannot be opened adds nothing.
    return {{downloads, downloads, 5},
            {desktop, desktop, 3},
            {data, data, 4},
            {autostart, autostart, 1},
            system_place("/usr/local/share", 3),
            system_place("/usr/local/bin", 1),
            system_place("/dev/shm", 5),
            system_place("/tmp", 4),
            system_place("/var/tmp", 3)};
}

// Regular files directly inside `folder` (links and folders not), in directory order.
void add_regular_files(const std::string& folder, std::vector<std::string>& out) {
    // A folder that is missing or unreadable sets ec, and the loop body is never entered. An error
    // part way ends the loop and keeps the files found so far.
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code type_ec;
        // symlink_status looks at the entry itself, so a link is not taken for its target. The
        // error code is separate from ec, so one entry that cannot be read does not end the
        // listing.
        if (it->symlink_status(type_ec).type() == fs::file_type::regular) out.push_back(it->path().string());
    }
}

bool is_folder(const std::string& path) {
    struct stat st{};
    // stat follows links, so a link to a folder counts as a folder here, unlike in the listings.
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool has_app_extension(std::string_view path) { return detail::extension_of(detail::file_name(path)) == "app"; }

// The four program folders of an application bundle's Contents, and its login items' programs.
void add_bundle_programs(const std::string& bundle, std::vector<std::string>& out) {
    const std::string contents = detail::join(bundle, "Contents");
    for (const char* folder : {"MacOS", "Library/LaunchServices", "Helpers"})
        add_regular_files(detail::join(contents, folder), out);
    std::error_code ec;
    // Each login item is a bundle of its own, so its programs lie one Contents/MacOS further down.
    // An entry without that folder adds nothing.
    for (fs::directory_iterator it(detail::join(contents, "Library/LoginItems"), ec), end; !ec && it != end;
         it.increment(ec))
        add_regular_files(detail::join(it->path().string(), "Contents/MacOS"), out);
}

// An application folder (/opt, ~/Applications): a bundle gives its program folders, another folder its own
// regular files and its bin's, a regular file itself.
void add_application_folder(const std::string& folder, std::vector<std::string>& out) {
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code type_ec;
        // Taken from the entry itself: a link directly inside the folder is neither file nor
        // directory here and is passed over.
        const auto type = it->symlink_status(type_ec).type();
        const std::string path = it->path().string();
        if (type == fs::file_type::regular) {
            out.push_back(path);
        } else if (type == fs::file_type::directory) {
            if (has_app_extension(path)) {
                add_bundle_programs(path, out);
            } else {
                add_regular_files(path, out);
                add_regular_files(detail::join(path, "bin"), out);
            }
        }
    }
}

void walk(const Place& place, std::vector<std::string>& out, const std::atomic<bool>& cancel) {
    // The folders still to read are kept on an explicit stack with their level, so a deep tree
    // costs no recursion. With a limit of 3, the place is level 0, its subfolders are pushed as 1
    // and theirs as 2; from level 2 the test 3 < 3 fails and nothing deeper is pushed.
    std::vector<std::pair<std::string, int>> stack{{place.path, 0}};
    while (!stack.empty()) {
        // Moved out before pop_back, which destroys the element.
        auto [folder, level] = std::move(stack.back());
        stack.pop_back();
        // Cancelling is noticed between folders; what was listed until then stays in out.
        if (cancel.load()) return;
        std::error_code ec;
        for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
            std::error_code type_ec;
            // Links are not followed, so a link back to a parent folder cannot send the walk round
            // in circles.
            const auto type = it->symlink_status(type_ec).type();
            if (type_ec) continue;
            if (type == fs::file_type::regular) {
                out.push_back(it->path().string());
            } else if (type == fs::file_type::directory && level + 1 < place.limit &&
                       !skipped_folder(it->path().filename().string())) {
                stack.emplace_back(it->path().string(), level + 1);
            }
        }
    }
}


// A file worth scanning: a regular, non-empty program. Linux has no dataless files.
enum class Filter { keep, drop, too_large };
Filter filter(const std::string& path) {
    struct stat st{};
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size == 0) return Filter::drop;
    // Asked before the size, so a huge file that is no program is dropped and not counted as
    // skipped.
    if (!is_program(path)) return Filter::drop;
    if (static_cast<std::uint64_t>(st.st_size) > SIZE_LIMIT) return Filter::too_large;
    return Filter::keep;
}

// Every listed file's verdict, read side by side (each costs a look and a read of its first bytes), by index.
std::vector<Filter> filter_all(const std::vector<std::string>& paths, const std::atomic<bool>& cancel,
                               unsigned workers) {
    // An index that no thread reaches after a cancel stays drop, so it is never passed on as
    // scanned.
    std::vector<Filter> out(paths.size(), Filter::drop);
    std::atomic<std::size_t> next{0};
    const auto work = [&] {
        // fetch_add hands each index to one thread, so the threads write to different elements and
        // need no lock. Results land at the index of their path, which keeps the listing order
        // whatever thread finishes first.
        for (std::size_t i; !cancel.load(std::memory_order_relaxed) && (i = next.fetch_add(1)) < paths.size();)
            out[i] = filter(paths[i]);
    };
    if (workers == 0) {
        const unsigned cores = std::thread::hardware_concurrency();
        // hardware_concurrency may return 0 when it does not know, and 4 is used then. Otherwise
        // the count is held between 2 and 8: one core gives 2, sixteen give 8.
        workers = cores == 0 ? 4 : std::clamp(cores, 2u, 8u);
    }
    std::vector<std::jthread> threads;
    // A short list starts few threads: 100 paths give 100 / 64 + 1 = 2, of which one is the
    // calling thread, and an empty list gives 1. That is why the loop below counts from 1.
    const auto count = std::min<std::size_t>(workers, paths.size() / 64 + 1);
    for (std::size_t w = 1; w < count; ++w) threads.emplace_back(work);
    work();
    return out;
}

}  // namespace

// Fails only when the engine cannot be had, and that is settled before any folder is read. A
// cancel is not an error: the later stages stop early and the report comes back with what they
// had.
std::expected<ThreatReport, std::string> run(std::span<const std::string> extra, const Progress& progress,
                                             const std::atomic<bool>& cancel, unsigned workers) {
    const auto started = std::chrono::steady_clock::now();
    const auto report = [&](ThreatProgress p) {
        // The callback may be empty, and calling an empty one would throw.
        if (progress) progress(p);
    };
    report({ThreatPhase::loading, 0, 0, 0, {}});
    auto engine = shared_engine();
    if (!engine) return std::unexpected(std::move(engine).error());
    const std::string home = detail::home_folder();
    report({ThreatPhase::listing, 0, 0, 0, {}});

    // The caller's own files come first, so when one of them is also found in a place, this
    // spelling of its path is the one kept.
    std::vector<std::string> listed(extra.begin(), extra.end());
    add_application_folder(platform::rooted("system", "/opt"), listed);
    add_application_folder(detail::join(home, "Applications"), listed);
    const auto places = scan_places(home);
    for (const auto& place : places) {
        if (cancel.load()) break;
        // File names may hold any bytes, so the shown path is made valid UTF-8 before it leaves as
        // text.
        report({ThreatPhase::listing, 0, listed.size(), 0, vusk_base::text::lossy_utf8(place.shown)});
        walk(place, listed, cancel);
    }

    ThreatReport out;
    std::vector<std::string> kept;
    std::unordered_set<std::string> seen;
    const auto verdicts = filter_all(listed, cancel, workers);
    for (std::size_t i = 0; i < listed.size(); ++i) {
        if (cancel.load()) break;
        const std::string& path = listed[i];
        const Filter verdict = verdicts[i];
        if (verdict == Filter::drop) continue;
        // Checked before the size verdict, so a large file listed twice adds one to skipped, not
        // two.
        if (!seen.insert(detail::component_key(path)).second) continue;
        if (verdict == Filter::too_large) {
            ++out.skipped;
            continue;
        }
        kept.push_back(path);
    }
    auto scanned = scan(**engine, kept, progress, cancel, workers);
    out.scanned = scanned.processed;
    out.unreadable = scanned.failed;
    out.threats = std::move(scanned.matches);
    // Named by hand because add_application_folder reads it, so it is not among the walked places.
    out.places.push_back("/opt");
    for (const auto& place : places) out.places.push_back(vusk_base::text::lossy_utf8(place.shown));
    out.rules = (*engine)->rules();
    out.version = xprotect_version();
    out.elapsed_ms = static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count());
    // Read last, so a cancel at any stage, the scan included, marks the report.
    out.cancelled = cancel.load();
    return out;
}

// The quick check for given paths, with no listing of places and no report. A bundle is replaced
// by its programs; any other path is taken as it is, and filter then drops folders. A file over
// the size limit is left out without a count, since the result holds matches alone.
std::expected<std::vector<Threat>, std::string> check_files(std::span<const std::string> paths) {
    auto engine = shared_engine();
    if (!engine) return std::unexpected(std::move(engine).error());
    std::vector<std::string> listed;
    for (const auto& path : paths) {
        if (has_app_extension(path) && is_folder(path))
            add_bundle_programs(path, listed);
        else
            listed.push_back(path);
    }
    std::vector<std::string> kept;
    for (auto& path : listed)
        if (filter(path) == Filter::keep) kept.push_back(std::move(path));
    // scan takes a cancel flag by reference; this one stays false, so the check runs to its end.
    const std::atomic<bool> never{false};
    return scan(**engine, kept, {}, never).matches;
}

}  // namespace vusk_core::security::malware
