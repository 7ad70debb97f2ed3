/*
 * Finds the cloud storage folders of a home folder, adds up what each keeps on disk and what
 * exists only in the cloud, and has a command-line tool release the local copies of iCloud files.
 * find gathers the folders, names them through name_provider and gives each to measure, whose walk
 * counts on its workers and merges into one result under a lock. evict takes each path through
 * evictor, runs the tool, reads its answer with evicted, and then looks at the blocks on disk,
 * which have the last word.
 */
#include <vusk_core/cloud.hpp>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include <vusk_base/fd.hpp>
#include <vusk_base/path.hpp>
#include <vusk_base/text.hpp>
#include <vusk_core/error.hpp>
#include <vusk_core/platform/file_actions.hpp>
#include <vusk_core/platform/listing.hpp>
#include <vusk_core/platform/tool_runner.hpp>
#include <vusk_core/protect.hpp>
#include <vusk_core/measure.hpp>

namespace vusk_core::cloud {

namespace {

constexpr std::size_t KEEP = 200;
// A trim leaves 200 entries, so 601 more must arrive before the next sort. Trimming at 201 would
// sort again for every file added.
constexpr std::size_t TRIM_AT = 801;

using vusk_base::path::join;

// Largest first; equal sizes by path, so the answer does not depend on which worker listed what first.
void keep_largest(std::vector<CloudFile>& files) {
    std::sort(files.begin(), files.end(), [](const CloudFile& a, const CloudFile& b) {
        return a.bytes != b.bytes ? a.bytes > b.bytes : a.path < b.path;
    });
    // The size test matters: resize on a shorter list would fill it up with blank entries.
    if (files.size() > KEEP) files.resize(KEEP);
}

bool is_folder(const std::string& path) { return platform::is_folder_following(path); }

// A sum that would wrap stays at UINT64_MAX, so a huge total cannot turn into a small one.
std::uint64_t add(std::uint64_t a, std::uint64_t b) {
    std::uint64_t out = 0;
    return __builtin_add_overflow(a, b, &out) ? UINT64_MAX : out;
}

// Follows every link in the path and gives none when the path does not exist or cannot be reached.
// realpath leaves the reason in errno, from which evictor builds its message.
std::optional<std::string> resolved(const std::string& path) {
    char buf[PATH_MAX];
    if (!::realpath(path.c_str(), buf)) return std::nullopt;
    return std::string(buf);
}

std::string lower(std::string_view s) { return vusk_base::text::ascii_lower(s); }

// Allocated bytes of `path` without following a link; none when it cannot be examined.
std::optional<std::uint64_t> allocated(const std::string& path) {
    const auto st = platform::stat_of(path);
    if (!st) return std::nullopt;
    // st_blocks counts units of 512 bytes, whatever block size the file system uses.
    return static_cast<std::uint64_t>(st->st_blocks) * 512u;
}

}  // namespace

// Splits the folder name at its first dash: Box-a-b gives the head box and the tail a-b, shown as
// "Box — a-b". The head must equal a known key in full, ignoring case, so pCloud-Drive is not
// taken for anything known and keeps its whole name under the id "other".
std::pair<std::string, std::string> name_provider(std::string_view folder_name) {
    const std::string whole = vusk_base::text::lossy_utf8(folder_name);
    const auto dash = whole.find('-');
    // Without a dash the count is npos, and substr then takes the whole name.
    const std::string head = lower(whole.substr(0, dash));
    const std::string tail = dash == std::string::npos ? std::string() : whole.substr(dash + 1);
    struct Known {
        std::string_view key, id, name;
    };
    for (const Known& k : {Known{"box", "box", "Box"}, Known{"dropbox", "dropbox", "Dropbox"},
                           Known{"onedrive", "onedrive", "OneDrive"}, Known{"googledrive", "googledrive", "Google Drive"}}) {
        if (head != k.key) continue;
        std::string name(k.name);
        if (!tail.empty()) name += " \u2014 " + tail;
        return {std::string(k.id), name};
    }
    return {"other", whole};
}

CloudProvider measure(std::string id, std::string name, const std::string& root) {
    CloudProvider p;
    // Only brctl can leave an iCloud file in the cloud alone; a Mac's folder copied here, without it, is plain files.
    p.evictable = id == "icloud" && ::access(platform::tool_path("brctl").c_str(), X_OK) == 0;
    // id is moved away here, so the comparison with "icloud" has to come before this line.
    p.id = std::move(id);
    p.name = std::move(name);
    p.root = vusk_base::text::lossy_utf8(root);
    std::vector<CloudFile> candidates;
    // The root may be reached through a link (a CloudStorage entry); nothing below it is. The walk never leaves
    // the root's file system.
    const vusk_base::Fd top(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    // Guards the totals in p and the candidates, which the walk's workers share.
    std::mutex lock;
    // The 200th largest size kept so far: a smaller file can never enter the list, so its path is not even built.
    // Each folder is counted on its worker and handed over under the lock once.
    std::atomic<std::uint64_t> floor{0};
    const platform::WalkVisit visit = [&](std::size_t, std::string_view rel, std::span<const platform::WalkFile> files) {
        std::uint64_t local_bytes = 0, local_files = 0, cloud_bytes = 0, cloud_files = 0;
        std::vector<CloudFile> found;
        std::string folder;
        // A relaxed read is enough. The floor only rises, so an outdated value is too low at worst
        // and lets in files that a later trim removes; it never turns away one that belongs.
        const std::uint64_t least = floor.load(std::memory_order_relaxed);
        for (const auto& f : files) {
            const auto blocks = static_cast<std::uint64_t>(f.st->stx_blocks) * 512u;
            // No blocks on disk means the content is not here, so the file's stated length goes to
            // the cloud total. An empty file without blocks also lands here and adds one file and
            // 0 bytes.
            if (blocks == 0) {
                cloud_bytes = add(cloud_bytes, f.st->stx_size);
                ++cloud_files;
                continue;
            }
            local_bytes = add(local_bytes, blocks);
            ++local_files;
            // A file exactly as large as the floor must pass, because ties are settled by path in
            // keep_largest.
            if (blocks < least) continue;
            // Built once per call, and not before a file is large enough to need it.
            if (folder.empty()) folder = rel == "." ? root : join(root, rel);
            const auto mtime = f.st->stx_mtime.tv_sec;
            // A time before 1970 is negative and would become a huge number when cast, so it is
            // stored as 0.
            found.push_back({vusk_base::text::lossy_utf8(join(folder, f.name)), blocks,
                             mtime > 0 ? static_cast<std::uint64_t>(mtime) : 0});
        }
        std::lock_guard guard(lock);
        p.local_bytes = add(p.local_bytes, local_bytes);
        p.local_files += local_files;
        p.cloud_bytes = add(p.cloud_bytes, cloud_bytes);
        p.cloud_files += cloud_files;
        for (auto& f : found) {
            candidates.push_back(std::move(f));
            // Checked after each addition, so one folder with thousands of files cannot grow the
            // list past 801. After the trim exactly 200 are left, and the last one gives the new
            // floor.
            if (candidates.size() >= TRIM_AT) {
                keep_largest(candidates);
                floor.store(candidates.back().bytes, std::memory_order_relaxed);
            }
        }
    };
    const int fd = top.get();
    (void)platform::walk_open(std::span<const int>(&fd, 1), {.workers = measuring::walk_workers(), .visit = &visit});
    // Up to 800 candidates may remain in arrival order, and a small tree was never sorted at all,
    // so this last pass is always needed.
    keep_largest(candidates);
    p.largest = std::move(candidates);
    return p;
}

std::vector<CloudProvider> find(const std::string& home) {
    std::vector<CloudProvider> out;
    const std::string icloud = join(home, "Library/Mobile Documents/com~apple~CloudDocs");
    if (is_folder(icloud)) out.push_back(measure("icloud", "iCloud Drive", icloud));
    const std::string storage = join(home, "Library/CloudStorage");
    std::vector<std::string> folders;
    if (const auto listed = platform::list_folder(storage))
        for (const auto& e : listed->entries)
            if (const std::string path = join(storage, e.name); is_folder(path)) folders.push_back(path);
    // Listing order is not fixed. Sorting here, with the stable sort by local size below, keeps
    // providers of equal size in the same order on each run.
    std::sort(folders.begin(), folders.end());
    // Linux's own clients keep their folders in the home folder.
    for (const char* name : {"Dropbox", "OneDrive"})
        if (const std::string path = join(home, name); is_folder(path)) folders.push_back(path);
    for (const auto& path : folders) {
        auto [id, name] = name_provider(std::string_view(path).substr(path.rfind('/') + 1));
        out.push_back(measure(std::move(id), std::move(name), path));
    }
    // Folders alone do not count as content: a provider with neither local nor cloud files is
    // dropped.
    std::erase_if(out, [](const CloudProvider& p) { return p.local_files + p.cloud_files == 0; });
    std::stable_sort(out.begin(), out.end(),
                     [](const CloudProvider& a, const CloudProvider& b) { return a.local_bytes > b.local_bytes; });
    return out;
}

std::expected<Eviction, std::string> evictor(std::string_view path, const std::string& home) {
    const auto normal = protect::normalize(path);
    const std::string prefix = vusk_base::text::lossy_utf8(join(home, "Library/Mobile Documents"));
    // The path must go on beyond the folder and its slash, so the folder itself is refused with or
    // without a trailing slash. The slash test also refuses a sibling whose name merely begins the
    // same way.
    const auto inside = [](std::string_view p, std::string_view folder) {
        return p.size() > folder.size() + 1 && p.starts_with(folder) && p[folder.size()] == '/';
    };
    if (!normal || !inside(*normal, prefix)) return std::unexpected(std::string(NOT_ICLOUD));
    // A link inside the folder could point anywhere: judge what the path really names.
    const auto folder = resolved(prefix);
    const auto target = resolved(*normal);
    if (!folder || !target) return std::unexpected("It could not be released. " + std::string(std::strerror(errno)));
    // Both sides are resolved, because the home folder may itself be reached through a link and a
    // plain prefix would then never match.
    if (!inside(*target, *folder)) return std::unexpected(std::string(NOT_ICLOUD));
    // The resolved path is handed on, so the tool gets the same name that was judged here.
    return Eviction{"brctl", *target};
}

// The tool can report a failure in its text and still exit with 0, so both are read. "Unable to
// evict" must match in exact case, while "error" counts in any case.
bool evicted(bool exit_ok, std::string_view output) {
    if (!exit_ok) return false;
    if (output.find("Unable to evict") != std::string_view::npos) return false;
    return lower(output).find("error") == std::string::npos;
}

// Gives one result per path, in the order given; a path that fails does not stop those after it.
std::vector<EvictResult> evict(const std::vector<std::string>& paths, const std::string& home, const EvictTiming& timing) {
    std::vector<EvictResult> out;
    out.reserve(paths.size());
    for (const auto& path : paths) {
        EvictResult r{path, false, std::nullopt, 0};
        const auto eviction = evictor(path, home);
        if (!eviction) {
            r.message = eviction.error();
            out.push_back(std::move(r));
            continue;
        }
        // Has to be read before the tool runs, since it becomes bytes_freed. If the file cannot be
        // examined, 0 is reported.
        const std::uint64_t before = allocated(eviction->target).value_or(0);
        const std::vector<std::string> args{"evict", eviction->target};
        platform::ToolLimits limits;
        limits.max_output = 1u << 20;
        limits.time_limit = std::chrono::seconds(120);
        auto ran = platform::run_tool(eviction->tool, args, limits);
        if (!ran) {
            // No value means the run itself failed, for example because the tool does not exist. A
            // bad exit status or a timeout goes to the next branch instead.
            r.message = "It could not be released. " + std::string(std::strerror(ran.error().code));
        } else if (!evicted(ran->status == 0 && !ran->timed_out, vusk_base::text::lossy_utf8(ran->out) + vusk_base::text::lossy_utf8(ran->err))) {
            r.message = std::string(REFUSED);
        } else {
            bool released = false;
            // The first look comes before any pause, so 12 checks mean up to 13 looks with 12
            // pauses between them.
            for (int check = 0; check <= timing.checks; ++check) {
                if (check > 0 && timing.pause) timing.pause();
                // A failed look is not a release: the file must still be there and hold no blocks.
                if (const auto now = allocated(eviction->target); now && *now == 0) {
                    released = true;
                    break;
                }
            }
            if (released) {
                r.ok = true;
                r.bytes_freed = before;
            } else {
                r.message = std::string(STILL_HERE);
            }
        }
        out.push_back(std::move(r));
    }
    return out;
}

}  // namespace vusk_core::cloud
