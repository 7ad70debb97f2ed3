/*
 * Works out how much disk space the system and apps take in known folders, and lists or deletes
 * the local snapshots of Time Machine or snapper. explain walks the row table, turns each row into
 * a folder, pools the folders' entries, measures them in one walk and adds the sizes back up per
 * row. On the snapshot side, the presence of tmutil picks one of two paths; each lists through its
 * own tool and parser, and both end in the same newest-first list. Deletion turns names back into
 * checked keys, runs one administrator script and then lists again to sort out what is gone.
 */
#include <vusk_core/sysdata.hpp>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cstring>

#include <vusk_base/fd.hpp>
#include <vusk_base/fs/atomic_write.hpp>
#include <vusk_base/json/reader.hpp>
#include <vusk_base/path.hpp>
#include <vusk_base/text.hpp>
#include <vusk_core/error.hpp>
#include <vusk_core/platform/admin.hpp>
#include <vusk_core/platform/file_actions.hpp>
#include <vusk_core/platform/listing.hpp>
#include <vusk_core/platform/tool_runner.hpp>
#include <vusk_core/measure.hpp>
#include <vusk_core/volume.hpp>

namespace vusk_core::sysdata {

namespace {

// A full name is 22 characters of prefix, 17 of stamp and 6 of suffix, 45 in all. The sizes
// written as plain numbers in date_of and stamp_of depend on these two strings, so change them
// together.
constexpr std::string_view PREFIX = "com.apple.TimeMachine.";
constexpr std::string_view SUFFIX = ".local";

// The views point at string literals and the rows are constants, so pointers and views into them
// stay valid for the whole run.
struct Row {
    std::string_view id;
    std::string_view label;
    std::string_view path;  // relative to the home folder unless it begins with "/"
    Remedy remedy;
    // Name of one direct entry of the folder to skip, because another row already counts it; empty
    // skips nothing.
    std::string_view left_out;
    std::string_view what;
};

// explain picks special handling by id, so renaming an id here also means changing the comparisons
// there. The order breaks ties between parts of equal size. The support row leaves out MobileSync
// because the backups row measures a folder inside it, and counting both would add those bytes
// twice.
constexpr Row ROWS[] = {
    {"vm", "Swap and sleep image", "/private/var/vm", Remedy::managed, "",
     "Memory the system moved to disk, and the copy it writes there when it hibernates. The system uses and clears "
     "these itself; the swap file keeps its size."},
    {"caches", "App caches", "Library/Caches", Remedy::cleanup, "",
     "Files apps keep to start and load faster. Apps rebuild them."},
    {"logs", "Logs", "Library/Logs", Remedy::cleanup, "", "Logs and histories apps write as they run."},
    {"backups", "iPhone and iPad backups", "Library/Application Support/MobileSync/Backup", Remedy::review, "",
     "Backups of iPhones and iPads kept in this folder. Delete the ones of devices you no longer have."},
    {"developer", "Developer data", "Library/Developer", Remedy::developer, "",
     "Xcode builds, simulators and device symbols."},
    {"containers", "App containers", "Library/Containers", Remedy::review, "",
     "Everything sandboxed apps keep — their documents, caches and settings, together."},
    {"groups", "Shared app data", "Library/Group Containers", Remedy::review, "",
     "Data apps from one maker share, such as Office documents and Messages' attachments cache."},
    {"support", "Application Support", "Library/Application Support", Remedy::review, "MobileSync",
     "What apps keep between launches: libraries, downloaded content, databases."},
    {"mail", "Mail", "Library/Mail", Remedy::review, "", "Mailboxes the Mail app keeps in this folder."},
    {"messages", "Messages", "Library/Messages", Remedy::review, "",
     "Your conversations and their attachments. Messages can keep less in its Settings › General."},
    // Where Linux keeps system data of its own. Absolute rows below /var are read under Places::var.
    {"journal", "System journal", "/var/log/journal", Remedy::managed, "",
     "The system's log of what ran and what went wrong. systemd-journald caps its size and drops the oldest entries."},
    {"apt", "Package downloads", "/var/cache/apt", Remedy::managed, "",
     "Packages apt downloaded to install or update software. \"sudo apt clean\" removes them; apt fetches them again "
     "when needed."},
    {"flatpak", "Flatpak apps (system)", "/var/lib/flatpak", Remedy::review, "",
     "Flatpak apps and runtimes installed for every user. \"flatpak uninstall --unused\" removes runtimes no app needs."},
    {"flatpakUser", "Flatpak apps (yours)", "FLATPAK_USER", Remedy::review, "",
     "Flatpak apps and runtimes installed for you alone. \"flatpak uninstall --user --unused\" removes runtimes no app "
     "needs."},
    {"snap", "Snap packages", "/var/lib/snapd", Remedy::review, "",
     "Snap packages and the older revisions snapd keeps of each. snapd keeps a few and removes the rest itself."},
    {"vartmp", "Temporary files kept across restarts", "/var/tmp", Remedy::managed, "",
     "Files programs keep between restarts. The system removes those nobody used for a month."},
    {"crash", "Crash reports", "/var/crash", Remedy::review, "",
     "Reports left by programs that crashed. They can go once the problem is reported or fixed."},
    {"coredump", "Core dumps", "/var/lib/systemd/coredump", Remedy::review, "",
     "Memory images systemd kept of programs that crashed. systemd removes them as they age."},
};

using vusk_base::text::trim;

// An absolute path is returned as it is, and so is a relative one when home is empty. Otherwise
// exactly one slash is put between them if home does not already end with one.
std::string join(const std::string& home, std::string_view rel) {
    if (rel.starts_with('/')) return std::string(rel);
    if (home.empty()) return std::string(rel);
    return home + (home.ends_with('/') ? "" : "/") + std::string(rel);
}

// Reads a whole field as a non-negative number: "05" and "+05" give 5. The sign test after the
// plus is removed refuses "-5" and "+-5", which from_chars would otherwise read as negative.
std::optional<std::int64_t> signed_number(std::string_view s) {
    if (s.starts_with('+')) s.remove_prefix(1);
    if (s.empty() || s.front() == '-' || s.front() == '+') return std::nullopt;
    std::int64_t v = 0;
    const auto r = std::from_chars(s.data(), s.data() + s.size(), v);
    // The end pointer must reach the end of the field, so "12a" is refused instead of read as 12;
    // a number too big for 64 bits fails through the error code.
    if (r.ec != std::errc{} || r.ptr != s.data() + s.size()) return std::nullopt;
    return v;
}

// Declared early because date_of comes before the definition; the later unnamed namespace is the
// same one, so both refer to one function.
std::optional<std::int64_t> civil_seconds(std::int64_t y, std::int64_t m, std::int64_t d, std::int64_t hh, std::int64_t mm,
                                          std::int64_t ss);

// Newest first; undated ones after, in listing order.
void newest_first(std::vector<LocalSnapshot>& list) {
    std::stable_sort(list.begin(), list.end(), [](const LocalSnapshot& a, const LocalSnapshot& b) {
        // When just one of the two has a date, that one goes first. Two undated entries compare as
        // equal, which lets the stable sort keep their listing order.
        if (a.date.has_value() != b.date.has_value()) return a.date.has_value();
        return a.date && *a.date > *b.date;
    });
}

// Rounds towards minus infinity where C++ division rounds towards zero: -1 / 400 is 0, and the
// correction makes it -1. civil_seconds needs this for January and February of year 0, which it
// counts in year -1. b must not be zero.
std::int64_t floor_div(std::int64_t a, std::int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

// The folder's entries as full paths, without the left-out name; none when it cannot be listed.
std::optional<std::vector<std::string>> entries_of(const std::string& folder, std::string_view left_out,
                                                   std::string_view also_left_out = {}) {
    // A folder that cannot be listed gives nullopt, while an empty one gives an empty vector.
    // explain relies on the difference: the first becomes an unreadable part, the second no part
    // at all.
    const auto listed = platform::list_folder(folder);
    if (!listed) return std::nullopt;
    std::vector<std::string> out;
    for (const auto& e : listed->entries) {
        const std::string_view name = e.name;
        if ((!left_out.empty() && name == left_out) || (!also_left_out.empty() && name == also_left_out)) continue;
        out.push_back(folder + (folder.ends_with('/') ? "" : "/") + e.name);
    }
    return out;
}

// Entries without a size add nothing. On overflow the builtin leaves the wrapped value in total,
// so it is replaced by the maximum, and later additions keep it there.
std::uint64_t sum(const std::vector<std::optional<std::uint64_t>>& sizes) {
    std::uint64_t total = 0;
    for (const auto& s : sizes)
        if (s && __builtin_add_overflow(total, *s, &total)) total = UINT64_MAX;
    return total;
}

// The path is made valid UTF-8 for showing, so it can differ from the bytes on disk and should not
// be used to open the folder again.
Part part_of(const Row& row, std::string path, std::optional<std::uint64_t> bytes) {
    return {std::string(row.id), std::string(row.label), vusk_base::text::lossy_utf8(path), bytes, std::string(row.what), row.remedy};
}

// The rows whose Library folder lives elsewhere here, under the name of the place that holds it.
constexpr Row LINUX_CONTAINERS{"containers", "Flatpak app data", "", Remedy::review, "",
                               "Everything Flatpak apps keep — their documents, caches and settings, together."};
// Leaves path empty because explain takes the folder from Places::support when it chooses this
// row.
constexpr Row LINUX_SUPPORT{"support", "App data", "", Remedy::review, "MobileSync",
                            "What apps keep between launches in your data folder: libraries, downloaded content, "
                            "databases."};

// Gives 0 when the volume cannot be read, so a caller cannot tell that from a full disk.
std::uint64_t free_of_root() {
    const auto v = volume::for_path("/");
    return v ? v->free : 0;
}

}  // namespace

// Returns one result per path, at the same index. A path has no value when it cannot be examined,
// is itself a symbolic link, has a parent that cannot be opened, or was not reached before cancel
// was set. Files are sized on the spot; folders are only opened in the loop and then walked
// together.
std::vector<std::optional<std::uint64_t>> measure_paths(const std::vector<std::string>& paths,
                                                        const std::atomic<bool>& cancel) {
    std::vector<std::optional<std::uint64_t>> out(paths.size());
    // Owns the open descriptors, while roots holds plain copies of their numbers for the walk. The
    // vector must outlive the walk_open call, or the walk would be handed closed descriptors. A
    // root of -1 marks a path with nothing to walk.
    std::vector<vusk_base::Fd> folders(paths.size());
    std::vector<int> roots(paths.size(), -1);
    for (std::size_t i = 0; i < paths.size(); ++i) {
        if (cancel.load(std::memory_order_relaxed)) break;
        const std::string& path = paths[i];
        const auto st = platform::stat_of(path);
        if (!st || S_ISLNK(st->st_mode)) continue;
        if (!S_ISDIR(st->st_mode)) {
            // st_blocks counts units of 512 bytes whatever the file system's block size, so this
            // is space allocated, not length: a one-byte file holding 8 blocks counts as 4096, and
            // a sparse file counts less than its length.
            out[i] = static_cast<std::uint64_t>(st->st_blocks) * 512u;
            continue;
        }
        // The parent may be reached through links (a home folder behind one); the walk below never follows any.
        const auto slash = path.find_last_of('/');
        // Splits off the last component: "/a/b" gives "/a" and "b", "/tmp" gives "/" and "tmp",
        // and a bare "x" is looked up in the current folder.
        const std::string parent = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
        const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
        // O_PATH is enough to anchor the openat below and does not need read permission on the
        // parent.
        const vusk_base::Fd dir(::open(parent.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
        if (dir.get() < 0) continue;
        out[i] = 0;  // a folder that cannot be opened counts as empty
        // O_NOFOLLOW covers the moment between the check above and this call: if the folder has
        // been replaced by a link meanwhile, the open fails and the size stays 0.
        folders[i] = vusk_base::Fd(::openat(dir.get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        roots[i] = folders[i].get();
    }
    // All folders at once on the measuring walk's workers, each link's own blocks counted as before.
    const auto sizes = platform::walk_open(roots, {.workers = measuring::walk_workers(), .count_links = true});
    // Only opened folders take the walk's result; files, zeros and missing values set in the loop
    // stay as they are.
    for (std::size_t i = 0; i < paths.size(); ++i)
        if (roots[i] >= 0) out[i] = sizes[i].bytes;
    return out;
}

// Finds the folder to measure from a TMPDIR value. "/var/folders/ab/xyz/T/" loses its slash and
// then its "/T", giving "/var/folders/ab/xyz", so what lies beside T is counted too; "/tmp" stays
// "/tmp". Empty and relative values give nothing.
std::optional<std::string> temp_folder(std::string_view tmpdir) {
    while (tmpdir.size() > 1 && tmpdir.ends_with('/')) tmpdir.remove_suffix(1);
    if (tmpdir.empty() || !tmpdir.starts_with('/')) return std::nullopt;
    std::string_view folder = tmpdir;
    if (tmpdir.ends_with("/T")) {
        folder = tmpdir.substr(0, tmpdir.size() - 2);
        if (folder.empty()) folder = "/";
    }
    // Both "/" and "/T" end up here; accepting them would measure the whole disk as temporary
    // files.
    if (folder == "/") return std::nullopt;
    return std::string(folder);
}

// Takes the text of /proc/swaps and returns the paths of swap files. Partitions are left out since
// they take no space inside a file system.
std::vector<std::string> parse_swaps(std::string_view text) {
    std::vector<std::string> out;
    bool header = true;
    while (!text.empty()) {
        const auto nl = text.find('\n');
        const auto line = text.substr(0, nl);
        text = nl == std::string_view::npos ? std::string_view{} : text.substr(nl + 1);
        // exchange returns the old value, so the first line is skipped as the heading and later
        // ones are read.
        if (std::exchange(header, false)) continue;
        // Filename Type Size Used Priority; blanks in a name are written \040.
        const auto end = line.find_first_of(" \t");
        if (end == std::string_view::npos) continue;
        const auto type = trim(line.substr(end)).substr(0, 4);
        if (type != "file") continue;
        std::string name;
        const auto raw = line.substr(0, end);
        for (std::size_t i = 0; i < raw.size(); ++i) {
            // Needs three more characters after the backslash; a shorter tail is copied unchanged.
            if (raw[i] == '\\' && i + 3 < raw.size()) {
                const auto oct = raw.substr(i + 1, 3);
                if (oct.size() == 3 && std::all_of(oct.begin(), oct.end(), [](char c) { return c >= '0' && c <= '7'; })) {
                    // For \040 this is 0 * 64 + 4 * 8 + 0 = 32, a blank. Moving i by 3, plus the
                    // loop's own step, passes all four characters.
                    name += static_cast<char>((oct[0] - '0') * 64 + (oct[1] - '0') * 8 + (oct[2] - '0'));
                    i += 3;
                    continue;
                }
            }
            name += raw[i];
        }
        out.push_back(std::move(name));
    }
    return out;
}

// Puts the shared temporary folder first and the user's own after it; explain shows the first as
// the part's path.
std::vector<std::string> temp_folders(const Places& places) {
    std::vector<std::string> out;
    if (!places.tmp.empty() && platform::stat_of(places.tmp, platform::FinalLinkStat::follow)) out.push_back(places.tmp);
    if (auto own = temp_folder(places.tmpdir)) {
        // The user's folder is dropped when it lies under the shared one or under var's tmp, which
        // the vartmp row measures. With tmp "/tmp" and TMPDIR "/tmp/session", only "/tmp" is
        // returned, so its files are counted once.
        const std::string var_tmp = (places.var.empty() ? std::string("/var") : places.var) + "/tmp";
        bool counted = false;
        for (const std::string_view place : {std::string_view(places.tmp), std::string_view(var_tmp)})
            counted = counted || (!place.empty() && vusk_base::path::is_under(*own, place));
        if (!counted) out.push_back(std::move(*own));
    }
    return out;
}

// tmpfs and ramfs keep files in memory, so such a folder says nothing about disk use. The empty
// result makes temp_folders leave it out; a volume that cannot be identified keeps its path.
std::string disk_temp(std::string tmp) {
    const auto v = volume::for_path(tmp);
    if (v && (v->fs_type == "tmpfs" || v->fs_type == "ramfs")) return {};
    return tmp;
}

// Builds the parts in three steps: temporary files at once, then a pass over the rows that only
// collects paths, then one measurement whose results are shared out by index. Totals and snapshots
// come last.
SystemData explain(const std::string& home, const Places& places, const std::atomic<bool>& cancel) {
    SystemData data;
    if (const auto temps = temp_folders(places); !temps.empty()) {
        const auto sizes = measure_paths(temps, cancel);
        // With no size at all the part has no value and counts as unreadable; with at least one,
        // the missing ones add 0. Unlike the rows below, this part is kept even at 0 bytes.
        const bool any = std::any_of(sizes.begin(), sizes.end(), [](const auto& s) { return s.has_value(); });
        data.parts.push_back({"temp", "Temporary files", vusk_base::text::lossy_utf8(temps.front()),
                              any ? std::optional(sum(sizes)) : std::nullopt,
                              "Files apps create while they work. The system usually clears them on restart and as they age.",
                              Remedy::managed});
    }
    // Every row's entries are measured together, so the walk's workers are shared by all rows at once.
    struct Pending {
        // Points into ROWS or at one of the two Linux constants, never at a copy, so it is still
        // valid after the loop.
        const Row* row;
        std::string folder;
        // Half-open range into all, and so into sizes. If the first row adds 3 entries and the
        // next adds 2, they hold 0 to 3 and 3 to 5.
        std::size_t from, to;
    };
    std::vector<Pending> pending;
    std::vector<std::string> all;
    for (const Row& table_row : ROWS) {
        // When Places names a folder for this row, the wording changes to the Linux one along with
        // it.
        const Row& row = table_row.id == "containers" && !places.containers.empty() ? LINUX_CONTAINERS
                         : table_row.id == "support" && !places.support.empty() ? LINUX_SUPPORT
                                                                                : table_row;
        // The table's path for this row is not read: the swap files are measured directly, and the
        // first one stands as the part's path.
        if (row.id == "vm") {
            // Linux keeps swap in files (or partitions) that /proc/swaps names, not in one folder.
            if (places.swap_files.empty()) continue;
            pending.push_back({&row, places.swap_files.front(), all.size(), all.size() + places.swap_files.size()});
            all.insert(all.end(), places.swap_files.begin(), places.swap_files.end());
            continue;
        }
        std::string folder;
        std::string_view also_left_out;
        // The table's path for this row is only a marker. The real folder is flatpak inside the
        // user's data folder, and without that folder there is no such row.
        if (row.id == "flatpakUser") {
            if (places.support.empty()) continue;
            folder = places.support + "/flatpak";
        } else if (row.path.starts_with("/var/")) {
            // Drops the four characters of "/var" and puts the given root in their place: with var
            // "/x/var", "/var/cache/apt" becomes "/x/var/cache/apt".
            folder = (places.var.empty() ? std::string("/var") : places.var) + std::string(row.path.substr(4));
        } else if (row.id == "caches" && !places.caches.empty()) folder = places.caches;
        else if (row.id == "logs" && !places.logs.empty()) folder = places.logs;
        else if (row.id == "containers" && !places.containers.empty()) folder = places.containers;
        else if (row.id == "support" && !places.support.empty()) {
            folder = places.support;
            also_left_out = "flatpak";  // the user's Flatpak apps are a part of their own
        } else folder = join(home, row.path);
        // A folder that does not exist gives no part, whereas one that exists but cannot be listed
        // gives a part without a size below.
        if (!platform::stat_of(folder, platform::FinalLinkStat::follow)) continue;
        auto entries = entries_of(folder, row.left_out, also_left_out);
        if (!entries) {
            data.parts.push_back(part_of(row, folder, std::nullopt));
            continue;
        }
        // The range is taken from all.size() before the entries are appended; swapping these two
        // steps would point it past the row's own entries.
        pending.push_back({&row, std::move(folder), all.size(), all.size() + entries->size()});
        all.insert(all.end(), std::make_move_iterator(entries->begin()), std::make_move_iterator(entries->end()));
    }
    // The order of all must not change between here and the loop above, because the ranges are
    // positions in it.
    const auto sizes = measure_paths(all, cancel);
    for (auto& p : pending) {
        const auto total = sum(std::vector(sizes.begin() + static_cast<std::ptrdiff_t>(p.from),
                                           sizes.begin() + static_cast<std::ptrdiff_t>(p.to)));
        // Rows that add up to 0 are left out, including those whose entries were not measured
        // because of a cancel.
        if (total > 0) data.parts.push_back(part_of(*p.row, std::move(p.folder), total));
    }
    // Parts without a size compare as 0 and so go to the end. Equal sizes keep their order:
    // temporary files first, then the table's.
    std::stable_sort(data.parts.begin(), data.parts.end(),
                     [](const Part& a, const Part& b) { return a.bytes.value_or(0) > b.bytes.value_or(0); });
    // Parts without a size are counted rather than added, so measured covers only what could be
    // read. It stops at the maximum instead of wrapping.
    for (const auto& p : data.parts) {
        if (!p.bytes) {
            ++data.unreadable;
        } else if (__builtin_add_overflow(data.measured, *p.bytes, &data.measured)) {
            data.measured = UINT64_MAX;
        }
    }
    // Time Machine's snapshots, or snapper's where it keeps them: the dialog shows them when either is here.
    data.time_machine = !snapshots_absent();
    if (data.time_machine) data.snapshots = local_snapshots();
    return data;
}

// Reads the date from a snapshot name. The length test (22 + 6 = 28) keeps the subtraction below
// from going under zero. The prefix is not compared here, so the caller must have done that, as
// parse_listing does. The digits are taken as they stand, with no time zone applied.
std::optional<std::int64_t> date_of(std::string_view name) {
    if (name.size() < 28 || !name.ends_with(SUFFIX)) return std::nullopt;
    const auto stamp = name.substr(PREFIX.size(), name.size() - PREFIX.size() - SUFFIX.size());
    std::vector<std::string_view> pieces;
    std::size_t at = 0;
    // "2024-05-01-134502" splits into 2024, 05, 01 and 134502, and the last is then cut into 13,
    // 45 and 02. Fewer than four pieces means no date.
    while (pieces.size() < 4) {
        const auto dash = stamp.find('-', at);
        pieces.push_back(stamp.substr(at, dash == std::string_view::npos ? std::string_view::npos : dash - at));
        if (dash == std::string_view::npos) break;
        at = dash + 1;
    }
    if (pieces.size() < 4) return std::nullopt;
    const auto time = pieces[3];
    if (time.size() != 6 || std::any_of(time.begin(), time.end(), [](char c) { return static_cast<unsigned char>(c) > 127; }))
        return std::nullopt;
    const auto y0 = signed_number(pieces[0]), m = signed_number(pieces[1]), d = signed_number(pieces[2]);
    const auto hh = signed_number(time.substr(0, 2)), mm = signed_number(time.substr(2, 2)), ss = signed_number(time.substr(4, 2));
    if (!y0 || !m || !d || !hh || !mm || !ss) return std::nullopt;
    return civil_seconds(*y0, *m, *d, *hh, *mm, *ss);
}

namespace {

// Counts seconds since 1970 and gives nothing on overflow or for an earlier time. Fields are not
// checked against the calendar, so an excess carries over: 32 May counts as 1 June. For 2024-05-01
// 13:45:02 the days come to 19844 and the result is 1714571102.
std::optional<std::int64_t> civil_seconds(std::int64_t year, std::int64_t m, std::int64_t d, std::int64_t hh,
                                          std::int64_t mm, std::int64_t ss) {
    // Days from the civil date (proportional Gregorian rule), every step checked: a huge year gives no date.
    std::int64_t y = year - (m <= 2 ? 1 : 0);
    const std::int64_t era = floor_div(y, 400);
    const std::int64_t yoe = y - 400 * era;
    // Months are counted from March, which puts the leap day at the end of the year, where it does
    // not shift other months. January and February become 10 and 11 of the year before, which is
    // why y was lowered for them.
    const std::int64_t mp = m > 2 ? m - 3 : m + 9;
    std::int64_t doy = 0, doe = 0, days = 0, secs = 0, t = 0;
    // (153 * mp + 2) / 5 is the number of days before the month: 0 for March, 31 for April, 61 for
    // May.
    if (__builtin_mul_overflow(mp, 153, &doy) || __builtin_add_overflow(doy, 2, &doy)) return std::nullopt;
    doy = floor_div(doy, 5);
    if (__builtin_add_overflow(doy, d - 1, &doy)) return std::nullopt;
    // Needs no overflow check because yoe lies between 0 and 399.
    doe = 365 * yoe + yoe / 4 - yoe / 100;
    if (__builtin_add_overflow(doe, doy, &doe)) return std::nullopt;
    // 400 years hold 146097 days. Subtracting 719468 moves day zero to 1 January 1970, for which
    // era 4 and doe 135080 give 584388 + 135080 = 719468.
    if (__builtin_mul_overflow(era, 146097, &days) || __builtin_add_overflow(days, doe, &days) ||
        __builtin_sub_overflow(days, 719468, &days))
        return std::nullopt;
    if (__builtin_mul_overflow(days, 86400, &secs)) return std::nullopt;
    if (__builtin_mul_overflow(hh, 3600, &t) || __builtin_add_overflow(secs, t, &secs)) return std::nullopt;
    if (__builtin_mul_overflow(mm, 60, &t) || __builtin_add_overflow(secs, t, &secs)) return std::nullopt;
    if (__builtin_add_overflow(secs, ss, &secs)) return std::nullopt;
    if (secs < 0) return std::nullopt;
    return secs;
}

}  // namespace

// Returns the 17-character stamp only if the whole name has the exact shape, with dashes at 4, 7
// and 10 and digits elsewhere. delete_script puts the stamp into a shell command unquoted, so
// loosening this test would let other characters reach the shell.
std::optional<std::string> stamp_of(std::string_view name) {
    if (name.size() != 45 || !name.starts_with(PREFIX) || !name.ends_with(SUFFIX)) return std::nullopt;
    const auto stamp = name.substr(22, 17);
    for (std::size_t i = 0; i < stamp.size(); ++i) {
        const bool dash = i == 4 || i == 7 || i == 10;
        if (dash ? stamp[i] != '-' : (stamp[i] < '0' || stamp[i] > '9')) return std::nullopt;
    }
    return std::string(stamp);
}

// Keeps the lines that begin with the prefix, so headings and messages in the output fall away. A
// name whose date cannot be read stays in the list without one.
std::vector<LocalSnapshot> parse_listing(std::string_view output) {
    // rest and line are views into this copy, so it has to live until the loop ends; the snapshots
    // get strings of their own.
    const std::string text = vusk_base::text::lossy_utf8(output);
    std::vector<LocalSnapshot> out;
    std::string_view rest = text;
    while (!rest.empty()) {
        const auto nl = rest.find('\n');
        const auto line = trim(rest.substr(0, nl));
        rest = nl == std::string_view::npos ? std::string_view{} : rest.substr(nl + 1);
        if (!line.starts_with(PREFIX)) continue;
        out.push_back({std::string(line), date_of(line)});
    }
    newest_first(out);
    return out;
}

// Decides which tool the listing, the absence check and the deletion use; snapper is considered
// only when this is false.
bool time_machine_present() { return ::access(platform::tool_path("tmutil").c_str(), X_OK) == 0; }

namespace {

// Put before the number by parse_snapper and taken off again by snapper_number, so the names shown
// can be handed back for deletion.
constexpr std::string_view SNAPPER_PREFIX = "snapper-";
constexpr std::string_view NO_SNAPSHOTS = "No local snapshots are kept on this computer: ";

// A configuration file's SUBVOLUME value, quotes removed.
std::optional<std::string> subvolume_of(std::string_view text) {
    while (!text.empty()) {
        const auto nl = text.find('\n');
        const auto line = trim(text.substr(0, nl));
        text = nl == std::string_view::npos ? std::string_view{} : text.substr(nl + 1);
        if (!line.starts_with("SUBVOLUME=")) continue;
        auto value = line.substr(10);
        // Quotes go only as a pair; the length test keeps a single quote character from being
        // taken for both ends.
        if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
        return std::string(value);
    }
    return std::nullopt;
}

// A type given in place wins. Otherwise the volume found must be mounted exactly at place.mount:
// for a plain folder inside a larger volume the result is empty, which snapper_config reports as
// unknown.
std::string fs_type_of(const SnapperPlace& place) {
    if (!place.fs_type.empty()) return place.fs_type;
    const auto v = volume::for_path(place.mount);
    return v && v->mount_point == place.mount ? v->fs_type : std::string();
}

}  // namespace

// Returns the name of the configuration that covers place.mount, or a full sentence for the user
// saying why there is none. The checks run from file system to tool to configuration, so the first
// obstacle is the one named.
std::expected<std::string, std::string> snapper_config(const SnapperPlace& place) {
    const std::string type = fs_type_of(place);
    if (type != "btrfs")
        return std::unexpected(std::string(NO_SNAPSHOTS) + "the file system at \"" + place.mount + "\" is " +
                               (type.empty() ? std::string("unknown") : type) + ", not btrfs.");
    if (::access(platform::tool_path("snapper").c_str(), X_OK) != 0)
        return std::unexpected(std::string(NO_SNAPSHOTS) + "snapper is not installed.");
    const std::string configs = place.etc + "/snapper/configs";
    std::optional<std::string> found;
    if (const auto listed = platform::list_folder(configs)) {
        std::vector<std::string> names;
        for (const auto& e : listed->entries)
            if (!e.name.starts_with('.')) names.push_back(e.name);
        // Sorted so that the choice does not depend on listing order when two configurations name
        // the same mount.
        std::sort(names.begin(), names.end());
        for (const auto& name : names) {
            const auto text = vusk_base::fs::read_regular_file(configs + "/" + name, 1 << 16);
            // A file that cannot be read or has no SUBVOLUME line never matches, and the search
            // goes on to the next.
            if (text && subvolume_of(*text) == place.mount) {
                found = name;
                break;
            }
        }
    }
    if (!found) return std::unexpected(std::string(NO_SNAPSHOTS) + "snapper has no configuration for \"" + place.mount + "\".");
    return *found;
}

// Expects an object that holds an array of snapshots under the configuration's name. Text that
// does not parse gives an empty list, and entries without a usable number are skipped.
std::vector<LocalSnapshot> parse_snapper(std::string_view json, std::string_view config) {
    std::vector<LocalSnapshot> out;
    const auto doc = vusk_base::json::parse(json);
    if (!doc || !doc->root().IsObject()) return out;
    for (const auto& m : doc->root().GetObject()) {
        if (vusk_base::json::text_of(m.name) != config || !m.value.IsArray()) continue;
        for (const auto& s : m.value.GetArray()) {
            // Number 0 is snapper's entry for the running system, not a stored snapshot, so it is
            // not listed.
            if (!s.IsObject() || !s.HasMember("number") || !s["number"].IsUint64() || s["number"].GetUint64() == 0) continue;
            LocalSnapshot snap{std::string(SNAPPER_PREFIX) + std::to_string(s["number"].GetUint64()), std::nullopt};
            // "2024-05-01 13:45:02", in UTC as --utc asks.
            if (s.HasMember("date") && s["date"].IsString()) {
                const auto date = vusk_base::json::text_of(s["date"]);
                // The separators are checked at fixed places so that the cuts at 0, 5, 8, 11, 14
                // and 17 fall on the fields. Any other layout leaves the snapshot undated but
                // still listed.
                if (date.size() == 19 && date[4] == '-' && date[7] == '-' && date[10] == ' ' && date[13] == ':' &&
                    date[16] == ':') {
                    const auto y = signed_number(date.substr(0, 4)), mo = signed_number(date.substr(5, 2)),
                               d = signed_number(date.substr(8, 2)), h = signed_number(date.substr(11, 2)),
                               mi = signed_number(date.substr(14, 2)), se = signed_number(date.substr(17, 2));
                    if (y && mo && d && h && mi && se) snap.date = civil_seconds(*y, *mo, *d, *h, *mi, *se);
                }
            }
            out.push_back(std::move(snap));
        }
    }
    newest_first(out);
    return out;
}

// "snapper-42" gives "42". Refusing a leading zero rules out number 0 and leaves each number a
// single spelling; signs, blanks and ranges such as "1-5" fail the digit test.
std::optional<std::string> snapper_number(std::string_view name) {
    if (!name.starts_with(SNAPPER_PREFIX)) return std::nullopt;
    const auto digits = name.substr(SNAPPER_PREFIX.size());
    if (digits.empty() || digits.size() > 10 || digits.front() == '0' ||
        !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    return std::string(digits);
}

// Returns the reason why there are no snapshots to show, and nullopt when one of the tools can be
// used, so an empty result means present.
std::optional<std::string> snapshots_absent(const SnapperPlace& place) {
    if (time_machine_present()) return std::nullopt;
    const auto config = snapper_config(place);
    if (config) return std::nullopt;
    return config.error();
}

namespace {

// An empty list stands both for no snapshots and for a tool that could not be run. Output is
// limited to 4 MiB and the run to 60 seconds.
std::vector<LocalSnapshot> time_machine_snapshots() {
    const std::vector<std::string> args{"listlocalsnapshots", "/"};
    platform::ToolLimits limits;
    limits.max_output = 4u << 20;
    limits.time_limit = std::chrono::seconds(60);
    auto ran = platform::run_tool("tmutil", args, limits);
    if (!ran) return {};
    return parse_listing(ran->out);
}

std::vector<LocalSnapshot> snapper_snapshots(const std::string& config) {
    // parse_snapper depends on both options: --jsonout for the format, and --utc because it counts
    // the dates without a time zone.
    const std::vector<std::string> args{"--utc", "--jsonout", "-c", config, "list"};
    platform::ToolLimits limits;
    limits.max_output = 4u << 20;
    limits.time_limit = std::chrono::seconds(60);
    auto ran = platform::run_tool("snapper", args, limits);
    if (!ran || ran->status != 0) return {};
    return parse_snapper(ran->out, config);
}

}  // namespace

// Checks the tools in the same order as snapshots_absent, so the two agree on which one is in use.
std::vector<LocalSnapshot> local_snapshots(const SnapperPlace& place) {
    if (time_machine_present()) return time_machine_snapshots();
    const auto config = snapper_config(place);
    return config ? snapper_snapshots(*config) : std::vector<LocalSnapshot>{};
}

// Builds one shell line with a command per stamp. Stamps must come from stamp_of, since they are
// not quoted. The semicolons let the later deletions run even if an earlier one fails; no stamps
// give an empty script.
std::string delete_script(const std::vector<std::string>& stamps) {
    std::string script;
    const std::string tool = platform::tool_path("tmutil");
    for (const auto& stamp : stamps) {
        if (!script.empty()) script += "; ";
        script += tool + " deletelocalsnapshots " + stamp + " >/dev/null 2>&1";
    }
    return script;
}

// Asks for approval once for the whole batch. Free space is read before and after, and every name
// given ends up in either deleted or failed.
TmDeleteResult delete_snapshots(const std::vector<std::string>& names, const SnapperPlace& place) {
    TmDeleteResult result;
    result.free_before = free_of_root();
    const bool time_machine = time_machine_present();
    // With Time Machine the value is an empty placeholder that is not read; otherwise it holds the
    // configuration or the reason there is none.
    const auto config = time_machine ? std::expected<std::string, std::string>{} : snapper_config(place);
    // Time Machine's stamps, or snapper's numbers: checked names only ever reach a command.
    std::vector<std::string> keys;
    // Names of the wrong shape get no key and are passed over here; the last loop puts them in
    // failed.
    for (const auto& name : names)
        if (auto key = time_machine ? stamp_of(name) : snapper_number(name)) keys.push_back(std::move(*key));
    bool ran = false;
    if (!keys.empty()) {
        std::optional<platform::AdminFailure> failure;
        if (!time_machine && !config) {
            result.message = "The request could not be made: " + config.error();
        } else {
            ran = true;
            if (time_machine) {
                failure = platform::as_administrator(delete_script(keys), {}, TM_PROMPT);
            } else {
                // The configuration and the numbers travel as the script's arguments.
                std::vector<std::string> args{*config};
                args.insert(args.end(), keys.begin(), keys.end());
                // The shell takes $1 as the configuration, and shift leaves only numbers in "$@".
                // For the arguments root, 12 and 15 it runs snapper -c "root" delete "12" "15".
                // Thanks to the quotes, a configuration name with blanks stays one argument, and
                // exec makes snapper's exit status the script's own.
                const std::string script =
                    "c=\"$1\"; shift; exec " + platform::tool_path("snapper") + " -c \"$c\" delete \"$@\" >/dev/null 2>&1";
                failure = platform::as_administrator(script, args, TM_PROMPT);
            }
        }
        if (failure) {
            if (failure->code == platform::ADMIN_CANCELLED)
                result.message = "Cancelled. Deleting snapshots needs an administrator's approval.";
            else if (failure->code == platform::ADMIN_NOT_STARTED)
                result.message = "The request could not be made: " + failure->message;
            else
                result.message = "The system did not allow the snapshots to be deleted.";
        }
    }
    // Listed again after the run, since one script covers many snapshots and its outcome alone
    // does not say which of them went.
    result.remaining = local_snapshots(place);
    for (const auto& name : names) {
        const bool listed = std::any_of(result.remaining.begin(), result.remaining.end(),
                                        [&](const LocalSnapshot& s) { return s.name == name; });
        // Counts as deleted only if a run took place, the name had a valid shape and the new
        // listing no longer holds it.
        const bool valid = time_machine ? stamp_of(name).has_value() : snapper_number(name).has_value();
        // Without a run nothing was deleted by this request, whatever a listing says.
        (ran && valid && !listed ? result.deleted : result.failed).push_back(name);
    }
    result.free_after = free_of_root();
    return result;
}

}  // namespace vusk_core::sysdata
