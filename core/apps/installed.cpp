/*
 * Builds the list of installed applications below a set of root folders and answers questions
 * about single ones. The roots are worked out first; the listing then gathers bundle paths, reads
 * and measures each bundle on a few threads, lets collect_linux add its own finds, and sorts by
 * size. Sizes and identities come from one measuring function that does not follow links. Last use
 * and signing team come from outside tools, whose text is parsed by separate functions that need
 * no tool. Threads share a result vector sized in advance and are joined before it is read.
 */
#include <vusk_core/apps/installed.hpp>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cstdlib>
#include <system_error>
#include <thread>

#include <vusk_base/text.hpp>
#include <vusk_core/error.hpp>
#include <vusk_core/platform/dir_lister.hpp>
#include <vusk_core/platform/identity.hpp>
#include <vusk_core/platform/places.hpp>
#include <vusk_core/platform/roots.hpp>
#include <vusk_core/platform/tool_runner.hpp>
#include <vusk_core/plist.hpp>

#include "entries.hpp"

namespace vusk_core::apps {

namespace platform = vusk_core::platform;
using detail::join;

namespace {

// The absolute folders of a colon-separated search path.
std::vector<std::string> split_colons(std::string_view text) {
    auto out = vusk_base::text::split_nonempty(text, ':');
    // front() needs a non-empty piece, which the split guarantees. "/usr/share:share::/opt" gives
    // "/usr/share" and "/opt".
    std::erase_if(out, [](const std::string& piece) { return piece.front() != '/'; });
    return out;
}

// Puts an absolute path under the "system" root, so a test can let a temporary folder take the
// place of "/".
std::string sys(std::string_view path) { return platform::rooted("system", path); }

const std::string* plist_string(const plist::Value& dict, std::string_view key) {
    // Null covers both a missing key and a value that is not a string, so callers need one check
    // for either.
    const auto* v = dict.get(key);
    return v ? v->string() : nullptr;
}

// Decodes one UTF-8 sequence at `i` (the text is valid UTF-8: it went through lossy_utf8).
char32_t next_code_point(std::string_view s, std::size_t& i) {
    const auto c = static_cast<unsigned char>(s[i]);
    // The first byte tells the length, and its low bits start the code point; each later byte adds
    // six bits. E2 80 8E has length 3 and builds 0x2, 0x80, then 0x200E.
    std::size_t len = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
    // Keeps a sequence cut off by the end of the text from being read past it; `i` then lands
    // exactly on the end.
    if (i + len > s.size()) len = s.size() - i;
    char32_t cp = len == 1 ? c : len == 2 ? (c & 0x1F) : len == 3 ? (c & 0x0F) : (c & 0x07);
    for (std::size_t k = 1; k < len; ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
    i += len;
    return cp;
}

bool is_direction_mark(char32_t c) {
    // Directional marks, embeddings, overrides and isolates, and the byte order mark. The zero
    // width space U+200B is not among them and stays in a name.
    return c == 0x200E || c == 0x200F || (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069) || c == 0xFEFF;
}

bool is_white_space(char32_t c) {
    // Unicode's white space written out, because isspace depends on the locale and takes single
    // bytes.
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

std::string_view trim_ascii(std::string_view s) { return vusk_base::text::trim(s, " \t\n\r"); }

std::optional<std::int64_t> parse_i64(std::string_view s) {
    // from_chars refuses a leading plus sign, so it is taken off first.
    if (!s.empty() && s.front() == '+') s.remove_prefix(1);
    std::int64_t v = 0;
    const auto r = std::from_chars(s.data(), s.data() + s.size(), v);
    // The whole text must be the number: "12x" stops early and is refused, and so is a value that
    // does not fit 64 bits.
    if (s.empty() || r.ec != std::errc{} || r.ptr != s.data() + s.size()) return std::nullopt;
    return v;
}

// Keeps empty pieces, unlike split_colons: "a--b" gives three, and an empty text gives one empty
// piece. The views point into the caller's text and last only as long as it does.
std::vector<std::string_view> split(std::string_view s, char sep) {
    std::vector<std::string_view> out;
    for (;;) {
        const auto at = s.find(sep);
        out.push_back(s.substr(0, at));
        if (at == std::string_view::npos) return out;
        s.remove_prefix(at + 1);
    }
}

// Days from 1970-01-01 to y-m-d of the proleptic Gregorian calendar (years counted from March).
std::int64_t days_from_civil(std::int64_t y, std::int64_t m, std::int64_t d) {
    // January and February become months 10 and 11 of the year before, which puts the leap day at
    // the end of a year. 2024-03-05 gives era 5, year 24 of it and day 4, so 730485 + 8770 -
    // 719468 = 19787.
    y -= m <= 2;
    // Division rounds toward zero, so a negative year is shifted by 399 to round down: year -1 is
    // year 399 of era -1.
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const std::int64_t yoe = y - era * 400;
    const std::int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

// True when the mount holding `path` records access times (not mounted noatime).
bool records_access_times(const std::string& path) {
    struct statvfs fs{};
    // A mount that cannot be queried counts as not recording.
    return ::statvfs(path.c_str(), &fs) == 0 && !(fs.f_flag & ST_NOATIME);
}

// The file whose access time stands for a path: a desktop entry's program, else the path itself.
std::string use_file(const std::string& path) {
    // An entry that cannot be read falls through, and its own file is used instead of a program.
    if (path.ends_with(".desktop"))
        if (auto entry = detail::read_entry(path, "")) return entry->program;
    return path;
}

// Links are followed here, so the time belongs to the file a link leads to. A folder, a missing
// file and an access time the file system did not supply all give no answer.
std::optional<std::uint32_t> access_time(const std::string& path) {
    const auto file = use_file(path);
    if (file.empty()) return std::nullopt;
    struct statx st{};
    if (::statx(AT_FDCWD, file.c_str(), AT_NO_AUTOMOUNT, STATX_ATIME | STATX_TYPE, &st) != 0) return std::nullopt;
    if (!S_ISREG(st.stx_mode) || !(st.stx_mask & STATX_ATIME)) return std::nullopt;
    // On a noatime mount the stored time stands still and would pass for a last use.
    if (!records_access_times(file)) return std::nullopt;
    // Refused instead of cast, since the cast would wrap a time outside 32 bits into a plausible
    // one.
    if (st.stx_atime.tv_sec < 0 || st.stx_atime.tv_sec > 0xFFFFFFFFLL) return std::nullopt;
    return static_cast<std::uint32_t>(st.stx_atime.tv_sec);
}

std::optional<std::uint32_t> last_use_of(const std::string& path) {
    const std::vector<std::string> args{"-name", "kMDItemLastUsedDate", "-raw", path};
    auto ran = platform::run_tool("mdls", args);
    // Only a run that yields no result leads to the access time. When mdls ran and printed
    // "(null)", the answer stays empty.
    if (!ran) return access_time(path);
    return parse_mdls_date(vusk_base::text::lossy_utf8(ran->out));
}

}  // namespace

AppRoots AppRoots::for_current_user() {
    AppRoots r;
    // Home is settled first because the user's folders below are joined to it; the fallback keeps
    // those joins absolute.
    r.home = platform::places::home_text().value_or("/Users/unknown");
    r.apps = {sys("/Applications"), join(r.home, "Applications")};
    r.system_apps = {sys("/System/Applications")};
    r.user_library = join(r.home, "Library");
    r.system_library = sys("/Library");
    using platform::places::Base;
    r.config = platform::places::base_folder(Base::config, r.home);
    r.data = platform::places::base_folder(Base::data, r.home);
    r.state = platform::places::base_folder(Base::state, r.home);
    r.cache = platform::places::base_folder(Base::cache, r.home);
    // The user's entries go in before the system's, so that a user's entry can mask a system entry
    // of the same ID.
    r.entry_folders.push_back(join(r.data, "applications"));
    std::vector<std::string> data_dirs = split_colons(platform::places::data_dirs());
    for (const auto& dir : data_dirs) r.entry_folders.push_back(join(sys(dir), "applications"));
    // Flatpak's exported entries, in case XDG_DATA_DIRS does not name them.
    for (const auto& inst : {join(r.data, "flatpak"), sys("/var/lib/flatpak")}) {
        const auto exports = join(inst, "exports/share/applications");
        // Paths are compared as text, so a folder the search path already names in the same
        // spelling is not added again.
        if (std::find(r.entry_folders.begin(), r.entry_folders.end(), exports) == r.entry_folders.end())
            r.entry_folders.push_back(exports);
        r.flatpak.push_back(inst);
    }
    r.app_image_folders = {join(r.home, "Applications"), join(r.home, ".local/bin")};
    r.opt = sys("/opt");
    return r;
}

std::vector<AppInfo> list(const AppRoots& roots) {
    std::vector<AppInfo> out;
    for (const auto& folder : roots.apps) collect_from(folder, false, out);
    for (const auto& folder : roots.system_apps) collect_from(folder, true, out);
    detail::collect_linux(roots, out);
    // Stable, so that applications of equal size stay in the order of the collecting calls above.
    std::stable_sort(out.begin(), out.end(),
                     [](const AppInfo& a, const AppInfo& b) { return a.bundle_bytes > b.bundle_bytes; });
    return out;
}

namespace {
// "app" after the last dot; a name whose only dot is its first character has no extension.
bool is_app_name(std::string_view name) {
    // The ending is matched in lower case only: "Bare.Tool.app" passes, "Shout.APP" and ".app" do
    // not.
    const auto dot = name.rfind('.');
    return dot != std::string_view::npos && dot != 0 && name.substr(dot + 1) == "app";
}
}  // namespace

namespace {

// Bundles are read on this many threads at most, the caller's included: their size walks are most of a listing.
constexpr unsigned MAX_READERS = 4;

// read_app of each bundle, kept in the order given; the threads take the next bundle as they finish one.
void read_apps(const std::vector<std::string>& bundles, bool system, std::vector<AppInfo>& out) {
    // One slot per bundle, sized before a thread starts, so threads can write different slots
    // without a lock and the given order survives. A slot still empty at the end is a bundle that
    // read_app refused.
    std::vector<std::optional<AppInfo>> read(bundles.size());
    std::atomic<std::size_t> next{0};
    const auto work = [&] {
        // fetch_add hands each index to one thread. The counter may end beyond the size, since
        // each thread takes one index too many before it stops.
        for (std::size_t i = next.fetch_add(1); i < bundles.size(); i = next.fetch_add(1))
            read[i] = read_app(bundles[i], system);  // each thread writes only the slots it took
    };
    // hardware_concurrency may answer 0, which the clamp raises to 1. Three bundles on eight cores
    // give three readers, that is two helpers and the caller; no bundles give no helpers.
    const auto readers = std::min<std::size_t>(std::clamp(std::thread::hardware_concurrency(), 1u, MAX_READERS),
                                               bundles.size());
    {
        // A jthread joins when it is destroyed, so leaving this block waits for the helpers. They
        // hold `read` and `next` by reference, and the results may be moved out only after that.
        std::vector<std::jthread> helpers;
        for (std::size_t t = 1; t < readers; ++t) {
            try {
                helpers.emplace_back(work);
            } catch (const std::system_error&) {
                break;  // fewer helpers; this thread reads what they leave
            }
        }
        work();
    }  // joined here
    for (auto& app : read)
        if (app) out.push_back(std::move(*app));
}

}  // namespace

void collect_from(const std::string& folder, bool system, std::vector<AppInfo>& out) {
    std::vector<std::string> bundles;
    for (const auto& entry : detail::list_folder(folder)) {
        const auto path = join(folder, entry.name);
        // The name is tested before is_dir, so a link named like a bundle is taken too. A bundle
        // is not searched further, which keeps applications nested inside it off the list.
        if (is_app_name(entry.name)) {
            bundles.push_back(path);
            continue;
        }
        // One level down and no more: "Utilities/Deep.app" is found, "A/B/TooDeep.app" is not.
        if (!entry.is_dir) continue;
        for (const auto& inner : detail::list_folder(path))
            if (is_app_name(inner.name)) bundles.push_back(join(path, inner.name));
    }
    read_apps(bundles, system, out);
}

std::optional<AppInfo> read_app(const std::string& bundle, bool system) {
    auto info = plist::read_file(bundle + "/Contents/Info.plist");
    if (!info || !info->is_dict()) return std::nullopt;
    const auto* id = plist_string(*info, "CFBundleIdentifier");
    if (!id) return std::nullopt;
    AppInfo app;
    app.bundle_id = *id;
    // The folder decides before the receipt does: a system application with a store receipt is
    // still a system one.
    if (system)
        app.source = AppSource::system;
    else if (detail::exists(bundle + "/Contents/_MASReceipt/receipt"))
        app.source = AppSource::app_store;
    else
        app.source = AppSource::unknown;
    const std::string* name = plist_string(*info, "CFBundleDisplayName");
    if (!name) name = plist_string(*info, "CFBundleName");
    app.name = clean_name(name ? *name : file_stem(bundle));
    const std::string* version = plist_string(*info, "CFBundleShortVersionString");
    if (!version) version = plist_string(*info, "CFBundleVersion");
    app.version = version ? *version : std::string(NO_VERSION);
    // Only the reported path is made valid UTF-8. File access keeps to `bundle`, whose bytes the
    // conversion may change.
    app.path = vusk_base::text::lossy_utf8(bundle);
    app.system = system;
    auto measured = measure(bundle);
    app.bundle_bytes = measured.bytes;
    app.identity = std::move(measured.identity);
    app.use_path = app.path;
    return app;
}

namespace {

// O_DIRECTORY and O_NOFOLLOW make the open fail if a folder was replaced by a file or a link after
// it was listed; that name then adds 0.
constexpr int FOLDER_FLAGS = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY;
constexpr std::size_t LISTING_BYTES = std::size_t{64} << 10;

// The allocated bytes below the folder `path`: one listing, one statx (type and blocks) per file relative to the
// folder's descriptor, none per folder. Sub-folders are entered once the listing is done and the descriptor
// closed, so one buffer serves every level and a deep tree holds one descriptor at a time.
std::uint64_t size_below(const std::string& path, std::vector<std::byte>& buffer) {
    const int fd = ::open(path.c_str(), FOLDER_FLAGS);
    if (fd < 0) return 0;
    std::uint64_t total = 0;
    std::vector<std::string> folders;
    for (;;) {
        const auto n = ::getdents64(fd, buffer.data(), buffer.size());
        // A signal interrupted the call, so it is repeated. Zero is the end of the folder; another
        // error ends this listing with what was counted so far.
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        const bool whole = platform::for_each_dirent(
            std::span<const std::byte>(buffer.data(), static_cast<std::size_t>(n)), [&](const platform::Dirent& d) {
                if (d.name == "." || d.name == "..") return;
                // Copied into its own string, because the next getdents64 call overwrites the
                // buffer the name lies in.
                if (d.type == DT_DIR) return (void)folders.emplace_back(d.name);
                // Some file systems report DT_UNKNOWN for every name. The statx below then
                // decides, which is why folders are added in two places.
                if (d.type != DT_REG && d.type != DT_UNKNOWN) return;  // links and devices count 0
                struct statx st{};
                if (::statx(fd, d.c_name, AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT, STATX_TYPE | STATX_BLOCKS, &st) != 0)
                    return;
                // stx_blocks counts units of 512 bytes whatever the file system's block size, so 8
                // blocks are 4096 bytes.
                if (S_ISREG(st.stx_mode)) total += st.stx_blocks * 512;
                else if (S_ISDIR(st.stx_mode)) folders.emplace_back(d.name);
            });
        if (!whole) break;
    }
    ::close(fd);
    for (const auto& name : folders) total += size_below(join(path, name), buffer);
    return total;
}

}  // namespace

Measured measure(const std::string& path) {
    struct statx st{};
    // A link is examined itself, not its target, so a linked bundle gets the link's identity and 0
    // bytes. A path that cannot be examined gives 0 bytes and no identity.
    if (::statx(AT_FDCWD, path.c_str(), AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT, STATX_TYPE | STATX_INO | STATX_BLOCKS,
                &st) != 0)
        return {};
    Measured out;
    if ((st.stx_mask & STATX_INO) != 0)
        out.identity = platform::identity_token({makedev(st.stx_dev_major, st.stx_dev_minor), st.stx_ino});
    if (S_ISREG(st.stx_mode)) {
        out.bytes = st.stx_blocks * 512;
    } else if (S_ISDIR(st.stx_mode)) {
        std::vector<std::byte> buffer(LISTING_BYTES);
        out.bytes = size_below(path, buffer);
    }
    return out;
}

std::uint64_t size_on_disk(const std::string& path) { return measure(path).bytes; }

// Marks are dropped while copying, then white space is cut from both ends by code point. U+200E, "
// Mail", U+200F, " " is kept as " Mail " with six marks; `first` becomes 1, `last` 5, and bytes 1
// to 5 are "Mail".
std::string clean_name(std::string_view text) {
    const std::string valid = vusk_base::text::lossy_utf8(text);
    std::string kept;
    std::vector<std::pair<std::size_t, bool>> marks;  // start of each kept code point, and whether it is white space
    for (std::size_t i = 0; i < valid.size();) {
        const std::size_t start = i;
        const char32_t cp = next_code_point(valid, i);
        // Dropped before the trim, since a space behind a mark would otherwise look like inner
        // space and stay.
        if (is_direction_mark(cp)) continue;
        marks.emplace_back(kept.size(), is_white_space(cp));
        kept.append(valid, start, i - start);
    }
    std::size_t first = 0, last = marks.size();
    while (first < last && marks[first].second) ++first;
    while (last > first && marks[last - 1].second) --last;
    if (first == last) return {};
    const std::size_t from = marks[first].first;
    // `last` is one past the final kept code point, so the cut ends where the next one starts,
    // however many bytes the final one takes.
    const std::size_t to = last < marks.size() ? marks[last].first : kept.size();
    return kept.substr(from, to - from);
}

// "/Applications/Bare.Tool.app/" gives "Bare.Tool": trailing slashes go first, then only the last
// extension. A name whose only dot comes first keeps it.
std::string file_stem(std::string_view path) {
    while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
    const auto slash = path.rfind('/');
    std::string_view last = slash == std::string_view::npos ? path : path.substr(slash + 1);
    if (last == "." || last == ".." || last == "/") return {};
    const auto dot = last.rfind('.');
    return vusk_base::text::lossy_utf8(dot == std::string_view::npos || dot == 0 ? last : last.substr(0, dot));
}

std::optional<std::string> signing_team(const std::string& bundle) {
    // The path after "--" so a bundle named like an option stays a path.
    const std::vector<std::string> args{"-dv", "--", bundle};
    auto ran = platform::run_tool("codesign", args);
    if (!ran) return std::nullopt;
    // codesign writes its details to the error stream. The exit status is not looked at, so a
    // failed run that still named a team gives that team.
    return parse_team(vusk_base::text::lossy_utf8(ran->err));
}

// The first matching line decides. "not set" gives no team, while nothing but blanks after the key
// gives an empty string.
std::optional<std::string> parse_team(std::string_view err) {
    for (auto line : split(err, '\n')) {
        if (line.ends_with('\r')) line.remove_suffix(1);
        constexpr std::string_view key = "TeamIdentifier=";
        if (!line.starts_with(key)) continue;
        const std::string rest(trim_ascii(line.substr(key.size())));
        if (rest == "not set") return std::nullopt;
        return rest;
    }
    return std::nullopt;
}

std::optional<std::uint32_t> parse_mdls_date(std::string_view text) {
    text = trim_ascii(text);
    if (text.empty() || text == "(null)") return std::nullopt;
    std::vector<std::string_view> pieces;
    for (std::size_t i = 0; i < text.size();) {
        while (i < text.size() && (text[i] == ' ' || text[i] == '\t' || text[i] == '\n' || text[i] == '\r')) ++i;
        const std::size_t start = i;
        while (i < text.size() && !(text[i] == ' ' || text[i] == '\t' || text[i] == '\n' || text[i] == '\r')) ++i;
        if (i > start) pieces.push_back(text.substr(start, i - start));
    }
    if (pieces.empty()) return std::nullopt;
    const auto date = split(pieces[0], '-');
    // A date alone means midnight. A third piece such as "+0000" is not read, so the time counts
    // as UTC.
    const auto time = split(pieces.size() > 1 ? pieces[1] : std::string_view("00:00:00"), ':');
    if (date.size() < 3 || time.size() < 2) return std::nullopt;
    const auto y = parse_i64(date[0]), mo = parse_i64(date[1]), d = parse_i64(date[2]);
    const auto h = parse_i64(time[0]), mi = parse_i64(time[1]);
    const auto s = time.size() > 2 ? parse_i64(time[2]) : std::optional<std::int64_t>(0);
    if (!y || !mo || !d || !h || !mi || !s) return std::nullopt;
    // A year, month or day this far out cannot name a time in range, and would overflow the day count.
    constexpr std::int64_t FAR = 1'000'000;
    for (const auto part : {*y, *mo, *d})
        if (part < -FAR || part > FAR) return std::nullopt;
    // Wrapping arithmetic: absurd numbers give some value, which the range check below refuses.
    const auto value = static_cast<std::int64_t>(
        static_cast<std::uint64_t>(days_from_civil(*y, *mo, *d)) * 86400u + static_cast<std::uint64_t>(*h) * 3600u +
        static_cast<std::uint64_t>(*mi) * 60u + static_cast<std::uint64_t>(*s));
    // The bounds are 1970-01-01 00:00:00 and 2106-02-07 06:28:15; one second outside either gives
    // no answer.
    if (value < 0 || value > 0xFFFFFFFFLL) return std::nullopt;
    return static_cast<std::uint32_t>(value);
}

std::vector<std::optional<std::uint32_t>> last_used(const std::vector<std::string>& paths) {
    std::vector<std::optional<std::uint32_t>> out(paths.size());
    if (paths.empty()) return out;  // no chunk of size 0
    // Rounded up, so there are at most eight workers: 20 paths give chunks of 3 and seven workers,
    // the last with two paths.
    const std::size_t chunk = (paths.size() + 7) / 8;
    std::vector<std::jthread> workers;
    for (std::size_t start = 0; start < paths.size(); start += chunk) {
        const std::size_t end = std::min(paths.size(), start + chunk);
        // Each worker writes only its own slots, so no lock is needed.
        workers.emplace_back([&paths, &out, start, end] {
            for (std::size_t i = start; i < end; ++i) out[i] = last_use_of(paths[i]);
        });
    }
    workers.clear();  // joined before the result leaves
    return out;
}

}  // namespace vusk_core::apps
