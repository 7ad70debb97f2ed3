/*
 * Finds the traces that browsers, the desktop and the shell leave in a user's home, and measures
 * them without changing anything. running_programs collects the executables of live processes, and
 * the caller hands such a list to find, which uses it to mark traces whose browser is open. For
 * each browser folder present, find builds candidate paths from profiles and fixed file names and
 * passes them to Finder::add. That method drops what is missing, linked or blocked and groups the
 * rest into one Trace, so the name lists may freely hold files that do not exist.
 */
#include <vusk_core/traces.hpp>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>

#include <vusk_base/fd.hpp>
#include <vusk_base/text.hpp>
#include <vusk_core/browsers.hpp>
#include <vusk_core/error.hpp>
#include <vusk_core/platform/file_actions.hpp>
#include <vusk_core/platform/identity.hpp>
#include <vusk_core/platform/listing.hpp>
#include <vusk_core/platform/places.hpp>
#include <vusk_core/platform/processes.hpp>
#include <vusk_core/measure.hpp>
#include <vusk_core/platform/roots.hpp>

namespace vusk_core::traces {

namespace {

struct KindText {
    std::string_view word, label, note;
    bool default_on;
};
// Rows must stay in the order of the TraceKind enumerators, because add picks one by the kind's
// numeric value. The word becomes the second half of a trace's id, as in "firefox:cookies".
constexpr KindText KINDS[] = {
    {"history", "Browsing history", "Pages you visited and the list of what you downloaded. The files you downloaded stay.", true},
    {"cookies", "Cookies", "Clearing cookies signs you out of websites.", false},
    {"cache", "Cache", "Copies of pages and images. Fetched again when you next visit.", true},
    {"autofill", "Autofill form history", "Text you typed into forms, offered back as suggestions. Saved passwords are not touched.", true},
    {"sessions", "Saved tabs and windows", "The tabs and windows the browser reopens next time.", false},
    {"recentItems", "Recent items lists", "The files your desktop lists as recently used.", true},
    {"shellHistory", "Terminal command history", "Commands you typed in Terminal. Your shell starts a fresh history.", false},
};

// Order matters: the first folder that exists is taken as the installed program.
constexpr std::string_view FIREFOX_PROGRAMS[] = {"/usr/lib/firefox-esr", "/usr/lib/firefox", "/opt/firefox"};

// These names are relative to a profile folder. A journal is listed beside its database so that
// both end up in the same trace.
constexpr std::string_view HISTORY[] = {"History", "History-journal", "Visited Links", "Top Sites",
                                        "Top Sites-journal", "Shortcuts", "Shortcuts-journal"};
// Cookies may sit in the profile itself or in its Network folder, so both places are tried.
constexpr std::string_view COOKIES[] = {"Cookies", "Cookies-journal", "Network/Cookies", "Network/Cookies-journal"};
constexpr std::string_view CACHE[] = {"Code Cache", "GPUCache", "Service Worker/CacheStorage"};
constexpr std::string_view AUTOFILL[] = {"Web Data", "Web Data-journal"};
constexpr std::string_view SESSIONS[] = {"Sessions", "Current Session", "Current Tabs", "Last Session", "Last Tabs"};

bool is_folder(const std::string& p) { return platform::is_folder_following(p); }

bool exists(const std::string& p) { return platform::stat_of(p, platform::FinalLinkStat::follow).has_value(); }

// Byte lengths of the files below a folder, links neither followed nor counted, on the measuring walk's workers
// (a browser's cache holds tens of thousands of files). The walk stays on the folder's file system.
std::uint64_t measure(const std::string& path, const struct stat& own) {
    if (!S_ISDIR(own.st_mode)) return static_cast<std::uint64_t>(own.st_size);
    // O_NOFOLLOW makes the open fail if the folder was replaced by a link since it was examined. A
    // folder that cannot be opened measures 0 but is still listed as a part.
    const vusk_base::Fd top(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (top.get() < 0) return 0;
    // Several workers may call visit at once. Each call sums its own files first and touches the
    // shared total a single time; relaxed order is enough because only the sum matters.
    std::atomic<std::uint64_t> total{0};
    const platform::WalkVisit visit = [&](std::size_t, std::string_view, std::span<const platform::WalkFile> files) {
        std::uint64_t sum = 0;
        for (const auto& f : files)
            if (S_ISREG(f.st->stx_mode)) sum += f.st->stx_size;
        total.fetch_add(sum, std::memory_order_relaxed);
    };
    // The walk takes a span of descriptors, so the single one needs a variable to point at. Its
    // result is discarded, and whatever was added by then stands as the size.
    const int fd = top.get();
    (void)platform::walk_open(std::span<const int>(&fd, 1), {.workers = measuring::walk_workers(), .visit = &visit});
    return total.load();
}

// Requires a slash right after the folder, so /usr/lib/firefox-esr/firefox-esr does not lie in
// /usr/lib/firefox. The folder itself does not lie in itself.
bool lies_in(std::string_view program, std::string_view folder) {
    return program.size() > folder.size() && program.starts_with(folder) && program[folder.size()] == '/';
}

// Keeps a reference to the context and a view of the running list, so both must outlive it. Traces
// gather in out, in the order of the add calls.
class Finder {
public:
    Finder(const protect::Context& context, std::span<const std::string> running)
        : context_(context), running_(running) {}

    std::vector<Trace> out;

    // The browser's program folder when installed (read through the "system" root), else none.
    std::optional<std::string> installed(std::span<const std::string_view> folders) const {
        // Existence is tested below the "system" root, but the plain path is returned, since that
        // is what running compares with the executables.
        for (auto f : folders)
            if (exists(platform::rooted("system", f))) return std::string(f);
        return std::nullopt;
    }
    // Without a known program folder the answer is false, even if the browser runs from some other
    // place.
    bool running(const std::optional<std::string>& app) const {
        return app && std::any_of(running_.begin(), running_.end(), [&](const auto& p) { return lies_in(p, *app); });
    }

    // Makes at most one trace, made of the candidates that pass the checks below.
    void add(std::string_view prefix, std::string_view owner, const std::optional<std::string>& app, TraceKind kind,
             const std::vector<std::string>& candidates, bool is_running) {
        std::vector<TracePart> parts;
        for (const auto& path : candidates) {
            const auto st = platform::stat_of(path);
            if (!st || S_ISLNK(st->st_mode)) continue;
            if (!vusk_base::text::is_utf8(path)) continue;
            // Only a block verdict removes a path; other verdicts from the protection check let it
            // through.
            if (protect::check(path, context_, protect::Facts{}).kind == protect::Kind::block) continue;
            // Size and identity come from the same stat result. The token, made of device and
            // inode, lets a later step tell whether the path still names the same file.
            parts.push_back({path, measure(path, *st), platform::identity_token({st->st_dev, st->st_ino})});
        }
        // With no parts left there is no trace, so a kind the user has no files for does not
        // appear.
        if (parts.empty()) return;
        const auto& text = KINDS[static_cast<std::size_t>(kind)];
        Trace t;
        t.id = std::string(prefix) + ":" + std::string(text.word);
        t.owner = std::string(owner);
        t.app_path = app;
        t.kind = kind;
        t.label = text.label;
        t.note = text.note;
        // The sum must be taken before the parts are moved into the trace, which leaves the vector
        // empty.
        for (const auto& p : parts) t.bytes += p.bytes;
        t.parts = std::move(parts);
        t.running = is_running;
        t.default_on = text.default_on;
        out.push_back(std::move(t));
    }

private:
    const protect::Context& context_;
    std::span<const std::string> running_;
};

// A folder that cannot be listed gives an empty result, and links to folders are included because
// is_folder follows them.
std::vector<std::string> folders_in(const std::string& folder) {
    std::vector<std::string> out;
    if (const auto listed = platform::list_folder(folder))
        for (const auto& e : listed->entries)
            if (const std::string path = folder + "/" + e.name; is_folder(path)) out.push_back(path);
    return out;
}

// Pairs each profile with each name without looking at the disk: two profiles and the five session
// names give ten candidates.
std::vector<std::string> per_profile(const std::vector<std::string>& profiles, std::span<const std::string_view> names) {
    std::vector<std::string> out;
    for (const auto& p : profiles)
        for (auto n : names) out.push_back(p + "/" + std::string(n));
    return out;
}

}  // namespace

std::vector<std::string> running_programs() {
    std::vector<std::string> out;
    const auto proc = platform::processes::proc_root();
    // A process whose executable cannot be read, for instance because it has just ended, is left
    // out.
    for (const auto pid : platform::processes::list_pids(proc))
        if (auto exe = platform::processes::executable(proc, pid)) out.push_back(std::move(*exe));
    return out;
}

std::vector<Trace> find(const protect::Context& context, std::span<const std::string> running) {
    const std::string home = context.home.empty() ? std::string() : context.home;
    const std::string config = platform::places::base_folder(platform::places::Base::config, home);
    const std::string cache = platform::places::base_folder(platform::places::Base::cache, home);
    const std::string data = platform::places::base_folder(platform::places::Base::data, home);
    Finder f(context, running);

    for (const auto& b : browsers::CHROMIUM_FAMILY) {
        const std::string folder = config + "/" + std::string(b.folder);
        if (!is_folder(folder)) continue;
        const auto app = f.installed(std::span(&b.program, 1));
        const bool on = f.running(app);
        std::vector<std::string> profiles;
        // The browser's folder also holds folders that are not profiles; a Preferences file is
        // what marks a profile.
        for (auto& p : folders_in(folder))
            if (platform::is_file_following(p + "/Preferences")) profiles.push_back(std::move(p));
        auto caches = per_profile(profiles, CACHE);
        // This folder belongs to the browser as a whole, so it is added once and not per profile.
        caches.push_back(cache + "/" + std::string(b.folder));
        f.add(b.prefix, b.owner, app, TraceKind::history, per_profile(profiles, HISTORY), on);
        f.add(b.prefix, b.owner, app, TraceKind::cookies, per_profile(profiles, COOKIES), on);
        f.add(b.prefix, b.owner, app, TraceKind::cache, caches, on);
        f.add(b.prefix, b.owner, app, TraceKind::autofill, per_profile(profiles, AUTOFILL), on);
        f.add(b.prefix, b.owner, app, TraceKind::sessions, per_profile(profiles, SESSIONS), on);
    }

    if (const std::string folder = home + "/.mozilla/firefox"; is_folder(folder)) {
        const auto app = f.installed(FIREFOX_PROGRAMS);
        const bool on = f.running(app);
        // Unlike above, each subfolder is taken as a profile. One that is not simply has none of
        // the named files, and add drops its candidates.
        const auto profiles = folders_in(folder);
        // SQLite keeps recent writes in the -wal file and its index in -shm, so they are grouped
        // with the database.
        constexpr std::string_view cookies[] = {"cookies.sqlite", "cookies.sqlite-wal", "cookies.sqlite-shm"};
        constexpr std::string_view autofill[] = {"formhistory.sqlite", "formhistory.sqlite-wal", "formhistory.sqlite-shm"};
        constexpr std::string_view sessions[] = {"sessionstore.jsonlz4", "sessionstore-backups"};
        f.add("firefox", "Firefox", app, TraceKind::cookies, per_profile(profiles, cookies), on);
        f.add("firefox", "Firefox", app, TraceKind::cache, {cache + "/mozilla/firefox"}, on);
        f.add("firefox", "Firefox", app, TraceKind::autofill, per_profile(profiles, autofill), on);
        f.add("firefox", "Firefox", app, TraceKind::sessions, per_profile(profiles, sessions), on);
    }

    // These two traces belong to no program that could be looked up, so they carry no app path and
    // are not marked as running.
    f.add("macos", "Desktop", std::nullopt, TraceKind::recent_items, {data + "/recently-used.xbel"}, false);
    f.add("shell", "Terminal", std::nullopt, TraceKind::shell_history,
          {home + "/.zsh_history", home + "/.bash_history", home + "/.zsh_sessions"}, false);
    // A member of a local object is not moved on return by itself, so without std::move the whole
    // list would be copied.
    return std::move(f.out);
}

}  // namespace vusk_core::traces
