/*
 * Answers questions about Debian packages from dpkg's own files and from apt-cache: what is
 * installed, which package lists a path, a package's files and checksums, and the archive it comes
 * from. The parse functions work on text alone and touch no file. Three cached readers, for the
 * status file, the path index and apt's releases, each keep their last result behind their own
 * mutex and reuse it while the time stamps of its sources stay equal. The public lookups go
 * through those readers, and archives() joins the releases with the packages' version tables on
 * the text of the source line. Input that cannot be read gives nullopt or an empty result, never
 * an error code.
 */
#include <vusk_core/platform/dpkg.hpp>

#include <dirent.h>
#include <sys/stat.h>

#include <array>
#include <charconv>
#include <future>
#include <memory>
#include <mutex>
#include <unordered_map>

#include <vusk_base/fs/atomic_write.hpp>
#include <vusk_base/text.hpp>
#include <vusk_core/platform/roots.hpp>
#include <vusk_core/platform/tool_runner.hpp>

namespace vusk_core::platform::dpkg {

namespace {

// The status file of a desktop is a few megabytes and a file list rarely more than one; what is larger is not
// dpkg's.
constexpr std::size_t MAX_STATUS_BYTES = std::size_t{256} << 20;
constexpr std::size_t MAX_INFO_BYTES = std::size_t{64} << 20;
// apt-cache's answer for a few hundred packages.
constexpr std::size_t MAX_POLICY_BYTES = std::size_t{16} << 20;

// The views point into the caller's buffer, which must outlive them. "a\n\nb\n" gives "a", "" and
// "b": blank lines are kept, since parse_status needs them to end a paragraph, and a final newline
// adds no empty line.
std::vector<std::string_view> lines(std::string_view text) {
    std::vector<std::string_view> out;
    while (!text.empty()) {
        const auto nl = text.find('\n');
        out.push_back(text.substr(0, nl));
        if (nl == std::string_view::npos) break;
        text.remove_prefix(nl + 1);
    }
    return out;
}

// Returns a part of the same buffer. Newlines are not stripped, so callers split into lines first;
// text of blanks only becomes empty.
std::string_view trimmed(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\r')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
    return s;
}

// The extension is joined on as given, so it must bring its dot. The package must be spelled as in
// the file name: "libc6:amd64" reads "libc6:amd64.list", and a bare "libc6" would not find that
// file. A refused name and a failed read both give nullopt.
std::optional<std::string> read_info(std::string_view package, std::string_view extension) {
    // A package name never holds "/"; one that does would leave the info folder.
    if (package.empty() || package.find('/') != std::string_view::npos || package.starts_with('.')) return std::nullopt;
    const std::string path = database() + "/info/" + std::string(package) + std::string(extension);
    auto bytes = vusk_base::fs::read_regular_file(path, MAX_INFO_BYTES);
    if (!bytes) return std::nullopt;
    return std::move(*bytes);
}

// Compared for equality only, so a clock set back counts as a change too. The nanoseconds tell
// apart two changes within one second.
struct Stamp {
    std::int64_t info_sec = 0, info_nsec = 0, status_sec = 0, status_nsec = 0;
    friend bool operator==(const Stamp&, const Stamp&) = default;
};

// Without an info folder there is nothing to index, hence nullopt. A missing status file counts as
// all zeros instead, so the index still works and the file's later appearance changes the stamp.
std::optional<Stamp> stamp_of(const std::string& db) {
    struct stat info{}, status{};
    if (::stat((db + "/info").c_str(), &info) != 0) return std::nullopt;
    if (::stat((db + "/status").c_str(), &status) != 0) status = {};
    return Stamp{info.st_mtim.tv_sec, info.st_mtim.tv_nsec, status.st_mtim.tv_sec, status.st_mtim.tv_nsec};
}

// Every listed path to the index of its package's name.
struct Index {
    // Compared along with the stamp, because the root can be pointed elsewhere between calls and
    // two databases may carry equal times.
    std::string db;
    Stamp stamp;
    // The values in `owner` are positions in this vector, so its order must not change once paths
    // have been entered.
    std::vector<std::string> packages;
    std::unordered_map<std::string, std::uint32_t> owner;
};

// A folder that cannot be opened gives an empty index under the same stamp. Names are collected
// first and the lists read after the folder is closed.
std::shared_ptr<const Index> build_index(const std::string& db, const Stamp& stamp) {
    auto index = std::make_shared<Index>();
    index->db = db;
    index->stamp = stamp;
    DIR* dir = ::opendir((db + "/info").c_str());
    if (!dir) return index;
    std::vector<std::string> names;
    while (const dirent* e = ::readdir(dir)) {
        std::string_view name = e->d_name;
        // Cuts the five characters of ".list": "libc6:amd64.list" becomes "libc6:amd64". The size
        // test drops a file called just ".list", which would leave an empty name.
        if (name.size() > 5 && name.ends_with(".list")) names.emplace_back(name.substr(0, name.size() - 5));
    }
    ::closedir(dir);
    for (auto& name : names) {
        auto text = read_info(name, ".list");
        if (!text) continue;
        // Taken before push_back, so it is the position the name is about to get. A list that
        // could not be read was skipped above and uses up no number.
        const auto at = static_cast<std::uint32_t>(index->packages.size());
        index->packages.push_back(std::move(name));
        // try_emplace keeps the package that entered a path first; shared folders such as /usr
        // stand in many lists, and later ones do not replace it.
        for (auto line : lines(*text))
            if (line.starts_with('/')) index->owner.try_emplace(std::string(line), at);
    }
    return index;
}

// Gives nullptr when there is no info folder. Callers hold a shared pointer, so an index they are
// still searching stays alive when another thread replaces the cached one.
std::shared_ptr<const Index> current_index() {
    static std::mutex lock;
    static std::shared_ptr<const Index> cached;
    const std::string db = database();
    // Taken before the lists are read: a change made during the build leaves the older stamp on
    // the index, and the next call builds it again.
    const auto stamp = stamp_of(db);
    if (!stamp) return nullptr;
    // Held during the build as well, so callers arriving together wait for one build instead of
    // each reading every list.
    std::lock_guard guard(lock);
    if (!cached || cached->db != db || !(cached->stamp == *stamp)) cached = build_index(db, *stamp);
    return cached;
}

// `args` starts with the apt-cache command itself. A run that did not start, ran out of time or
// ended with a non-zero status gives nullopt, so half an answer is never parsed.
std::optional<std::string> run_policy(std::span<const std::string> args) {
    ToolLimits limits;
    limits.max_output = MAX_POLICY_BYTES;
    limits.time_limit = std::chrono::seconds(30);
    // A fixed locale keeps its words ("Installed:", "release") as parsed.
    limits.env = {{"LC_ALL", "C"}};
    auto ran = run_tool("apt-cache", args, limits, Output::capture, Output::discard);
    if (!ran || ran->timed_out || ran->status != 0) return std::nullopt;
    return vusk_base::text::lossy_utf8(ran->out);
}

// The releases of `apt-cache policy`, read again only when apt's lists or its sources change.
std::optional<std::map<std::string, std::string>> current_releases() {
    static std::mutex lock;
    static std::optional<std::pair<std::vector<std::int64_t>, std::map<std::string, std::string>>> cached;
    static std::string cached_tool;
    // Two numbers for each of the four places, in a fixed order, so equal vectors mean that no
    // place has a new time.
    std::vector<std::int64_t> stamp;
    const std::string tool = tool_path("apt-cache");
    for (const std::string& place : {rooted("dpkg", "/var/lib/apt/lists"), rooted("dpkg", "/etc/apt/sources.list"),
                                     rooted("dpkg", "/etc/apt/sources.list.d"), tool}) {
        struct stat st{};
        const bool there = ::stat(place.c_str(), &st) == 0;
        // A missing place is entered as -1, so its appearing or vanishing changes the stamp as an
        // edit would.
        stamp.push_back(there ? st.st_mtim.tv_sec : -1);
        stamp.push_back(there ? st.st_mtim.tv_nsec : -1);
    }
    std::lock_guard guard(lock);
    // The stamp holds the tool's time but not its path, so the path is compared separately.
    if (cached && cached->first == stamp && cached_tool == tool) return cached->second;
    // Without package names, `apt-cache policy` prints the package sources, each with its release
    // line.
    const std::vector<std::string> none{"policy"};
    auto text = run_policy(none);
    // A failure is not cached: the earlier result stays as it was, and the next call with a
    // changed stamp tries again.
    if (!text) return std::nullopt;
    cached.emplace(stamp, parse_policy_releases(*text));
    cached_tool = tool;
    return cached->second;
}

}  // namespace

// Returns each paragraph that has a name, installed or not; current_status does the filtering.
// Unknown keys are ignored.
std::vector<Package> parse_status(std::string_view text) {
    std::vector<Package> out;
    Package current;
    bool open = false;
    // Runs at each blank line and once at the end of the text. With `open` false it adds nothing,
    // so several blank lines in a row make no empty packages. The reset is needed because
    // `current` has been moved from.
    const auto finish = [&] {
        if (open && !current.name.empty()) out.push_back(std::move(current));
        current = Package{};
        open = false;
    };
    for (auto raw : lines(text)) {
        const auto line = raw.ends_with('\r') ? raw.substr(0, raw.size() - 1) : raw;
        // Must come before the test for continuation lines, since a line of blanks ends the
        // paragraph here. It also makes sure that line.front() below has a character to read.
        if (trimmed(line).empty()) {
            finish();
            continue;
        }
        if (line.front() == ' ' || line.front() == '\t') continue;  // a continuation line
        // Only the first colon splits, so "Version: 1:2.3" keeps its epoch and gives "1:2.3".
        const auto colon = line.find(':');
        if (colon == std::string_view::npos) continue;
        open = true;
        const auto key = line.substr(0, colon);
        const std::string value(trimmed(line.substr(colon + 1)));
        // A source of "glibc (2.36-9)" is cut at the blank to "glibc". The status must match in
        // full: "deinstall ok config-files" leaves `installed` false.
        if (key == "Package") current.name = value;
        else if (key == "Architecture") current.arch = value;
        else if (key == "Version") current.version = value;
        else if (key == "Maintainer") current.maintainer = value;
        else if (key == "Source") current.source = value.substr(0, value.find(' '));
        else if (key == "Origin") current.origin = value;
        else if (key == "Status") current.installed = value == "install ok installed";
        else if (key == "Essential") current.essential = value == "yes";
        else if (key == "Priority") current.priority = value;
        else if (key == "Installed-Size") {
            // The field counts KiB: 210 becomes 210 << 10 = 215040 bytes. Trailing text, or a
            // number whose shift would lose its high bits, leaves the size at its default.
            std::uint64_t kib = 0;
            const auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), kib);
            if (ec == std::errc{} && end == value.data() + value.size() && kib <= (UINT64_MAX >> 10))
                current.installed_size = kib << 10;
        }
    }
    // The last paragraph may end without a blank line after it.
    finish();
    return out;
}

// Maps absolute paths to lower-case sums. Lines of another shape are skipped, and of two lines for
// one path the later wins.
std::map<std::string, std::string> parse_md5sums(std::string_view text) {
    std::map<std::string, std::string> out;
    for (auto line : lines(text)) {
        // "<32 hex digits>  <path without its leading slash>"
        if (line.size() < 35 || line[32] != ' ') continue;
        // The length test above leaves room for 32 digits, two separators and at least one
        // character of path.
        const auto sum = line.substr(0, 32);
        if (sum.find_first_not_of("0123456789abcdefABCDEF") != std::string_view::npos) continue;
        // Starts at the second separator, a blank or "*", which the loop below removes: "
        // usr/bin/x" becomes "usr/bin/x" and is stored as "/usr/bin/x".
        auto path = line.substr(33);
        while (path.starts_with(' ') || path.starts_with('*')) path.remove_prefix(1);
        if (path.ends_with('\r')) path.remove_suffix(1);
        if (path.empty()) continue;
        std::string hex(sum);
        // One letter case lets callers compare sums as plain text.
        for (auto& c : hex)
            if (c >= 'A' && c <= 'F') c = static_cast<char>(c - 'A' + 'a');
        out.insert_or_assign(path.starts_with('/') ? std::string(path) : "/" + std::string(path), std::move(hex));
    }
    return out;
}

// "Some Team <address>" gives "Some Team". Without "<" the whole text is used, trimmed.
std::string maintainer_name(std::string_view maintainer) {
    const auto lt = maintainer.find('<');
    return std::string(trimmed(maintainer.substr(0, lt)));
}

// Worked out on each call, so a root set later takes effect at once; the caches compare paths for
// that reason.
std::string database() { return rooted("dpkg", "/var/lib/dpkg"); }

bool present() {
    struct stat st{};
    return ::stat((database() + "/status").c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

namespace {

// The installed packages of the status file, read again only when it changes (a list of programs asks about
// each one's package).
std::shared_ptr<const std::vector<Package>> current_status() {
    static std::mutex lock;
    static std::shared_ptr<const std::vector<Package>> cached;
    static std::pair<std::string, std::array<std::int64_t, 3>> cached_stamp;
    const std::string path = database() + "/status";
    struct stat st{};
    // Without a status file nothing is installed. The cache is left alone, so it can serve again
    // if the same file comes back.
    if (::stat(path.c_str(), &st) != 0) return std::make_shared<const std::vector<Package>>();
    const std::pair<std::string, std::array<std::int64_t, 3>> stamp{
        path, {st.st_mtim.tv_sec, st.st_mtim.tv_nsec, static_cast<std::int64_t>(st.st_size)}};
    std::lock_guard guard(lock);
    if (cached && cached_stamp == stamp) return cached;
    auto text = vusk_base::fs::read_regular_file(path, MAX_STATUS_BYTES);
    auto all = text ? parse_status(*text) : std::vector<Package>{};
    // installed() and package() rely on this: neither looks at the `installed` flag again.
    std::erase_if(all, [](const Package& p) { return !p.installed; });
    // A new vector rather than a change to the old one, which other threads may still be reading.
    cached = std::make_shared<const std::vector<Package>>(std::move(all));
    cached_stamp = stamp;
    return cached;
}

}  // namespace

std::vector<Package> installed() { return *current_status(); }

// Accepts "libc6" or "libc6:amd64". Without an architecture the first installed package of that
// name is returned, in the order of the status file; a package of architecture "all" answers for
// whichever one was asked.
std::optional<Package> package(std::string_view name) {
    const auto colon = name.find(':');
    const auto bare = name.substr(0, colon);
    const auto arch = colon == std::string_view::npos ? std::string_view() : name.substr(colon + 1);
    const auto all = current_status();
    for (const auto& p : *all)
        if (p.name == bare && (arch.empty() || p.arch == arch || p.arch == "all")) return p;
    return std::nullopt;
}

// Compares the exact text, so "/usr/bin/" with a trailing slash does not find "/usr/bin". The name
// returned is that of the list file and may carry ":arch", as read_info expects.
std::optional<std::string> owner_of(std::string_view path) {
    const auto index = current_index();
    if (!index) return std::nullopt;
    const auto it = index->owner.find(std::string(path));
    if (it == index->owner.end()) return std::nullopt;
    return index->packages[it->second];
}

// Tries the path as given, then its spelling with or without "/usr": "/usr/lib/x" also tries
// "/lib/x", and "/bin/sh" also tries "/usr/bin/sh". The Listing carries the spelling that was
// found.
std::optional<Listing> listing_of(std::string_view path) {
    static constexpr std::string_view MERGED[] = {"bin", "sbin", "lib", "lib32", "lib64", "libx32"};
    std::vector<std::string> spellings{std::string(path)};
    for (auto folder : MERGED) {
        // The closing slash keeps "/lib/" from matching "/lib64/x". `usr` is built from `top`, so
        // their order matters.
        const std::string top = "/" + std::string(folder) + "/", usr = "/usr" + top;
        if (path.starts_with(usr)) spellings.emplace_back(path.substr(4));
        else if (path.starts_with(top)) spellings.push_back("/usr" + std::string(path));
    }
    for (auto& spelling : spellings)
        if (auto package = owner_of(spelling)) return Listing{std::move(*package), std::move(spelling)};
    return std::nullopt;
}

// Keeps the list's own order and includes its folders, not just files.
std::optional<std::vector<std::string>> files_of(std::string_view package) {
    auto text = read_info(package, ".list");
    if (!text) return std::nullopt;
    std::vector<std::string> out;
    for (auto line : lines(*text))
        if (line.starts_with('/')) out.emplace_back(line);
    return out;
}

// nullopt means that no checksum file could be read; an empty map means that one was read without
// a usable line.
std::optional<std::map<std::string, std::string>> md5sums_of(std::string_view package) {
    auto text = read_info(package, ".md5sums");
    if (!text) return std::nullopt;
    return parse_md5sums(*text);
}

// Pairs each source line with the release line after it and maps the source's text to the origin,
// the "o=" field. A source whose release names no origin gets no entry.
std::map<std::string, std::string> parse_policy_releases(std::string_view text) {
    std::map<std::string, std::string> out;
    // The source still waiting for its release line; empty when there is none, so a stray release
    // line is ignored.
    std::string source;
    for (auto raw : lines(text)) {
        const auto line = trimmed(raw);
        if (line.starts_with("release ")) {
            if (source.empty()) continue;
            std::string_view fields = line.substr(8);
            while (!fields.empty()) {
                // From "v=12,o=Debian,a=stable" the loop takes "Debian" and passes over the other
                // fields.
                const auto comma = fields.find(',');
                const auto field = fields.substr(0, comma);
                if (field.starts_with("o=")) out.insert_or_assign(source, std::string(field.substr(2)));
                if (comma == std::string_view::npos) break;
                fields.remove_prefix(comma + 1);
            }
            source.clear();
            continue;
        }
        // " 500 http://deb.debian.org/debian bookworm/main amd64 Packages": a priority, then the source.
        const auto space = line.find(' ');
        if (space != std::string_view::npos && space > 0 &&
            line.substr(0, space).find_first_not_of("-0123456789") == std::string_view::npos)
            source = std::string(trimmed(line.substr(space + 1)));
        else
            source.clear();
    }
    return out;
}

// Tells lines apart by their indentation: a package starts in the first column, versions are
// indented less than their sources. Sources below the " *** " line count as the installed
// version's, and those of every version count as offered.
Archives parse_policy_archives(std::string_view text, const std::map<std::string, std::string>& releases) {
    Archives out;
    std::string package;
    bool in_installed = false;
    for (auto raw : lines(text)) {
        if (raw.ends_with('\r')) raw.remove_suffix(1);
        if (raw.empty()) continue;
        // Must look at the untrimmed line, since the indentation carries the meaning.
        if (raw.front() != ' ') {
            // "at-spi2-core:" opens a package
            package = raw.ends_with(':') ? std::string(raw.substr(0, raw.size() - 1)) : std::string();
            in_installed = false;
            continue;
        }
        if (package.empty()) continue;
        const auto line = trimmed(raw);
        if (raw.starts_with(" *** ")) {
            in_installed = true;
            continue;
        }
        // A version line of the table (five blanks, the version, its priority) ends the installed one's sources.
        if (raw.starts_with("     ") && !raw.starts_with("      ")) {
            in_installed = false;
            continue;
        }
        const auto space = line.find(' ');
        if (space == std::string_view::npos || !raw.starts_with("        ")) continue;
        // What is left after the priority has to equal a key of parse_policy_releases character
        // for character. dpkg's own status file has no origin there and drops out.
        const auto it = releases.find(std::string(trimmed(line.substr(space + 1))));
        if (it == releases.end()) continue;
        // emplace keeps the first known archive of a package, so the order of the table decides
        // when several offer it.
        out.offered.emplace(package, it->second);
        if (in_installed) out.installed.emplace(package, it->second);
    }
    return out;
}

std::map<std::string, std::string> parse_policy_packages(std::string_view text,
                                                         const std::map<std::string, std::string>& releases) {
    return parse_policy_archives(text, releases).installed;
}

Archives archives(const std::vector<std::string>& packages) {
    Archives out;
    if (packages.empty()) return out;
    // apt-cache takes a second or more to load its lists: the releases (kept until apt's lists change) are read
    // beside the packages' tables.
    auto releases_ahead = std::async(std::launch::async, [] { return current_releases(); });
    // "--" ends the options, and names that are empty or start with "-" are left out as well.
    std::vector<std::string> args{"policy", "--"};
    for (const auto& p : packages)
        if (!p.empty() && !p.starts_with('-')) args.push_back(p);
    auto text = run_policy(args);
    // Waits for the other run; without both answers the result stays empty.
    const auto releases = releases_ahead.get();
    if (!text || !releases) return out;
    const auto found = parse_policy_archives(*text, *releases);
    // Results are keyed by the names the caller passed: "libc6:amd64" is looked up as it is, then
    // as "libc6", and stored under "libc6:amd64".
    for (const auto& p : packages) {
        // apt-cache names a package of the native architecture without its ":arch".
        const auto copy = [&](const std::map<std::string, std::string>& from, std::map<std::string, std::string>& to) {
            auto it = from.find(p);
            if (it == from.end()) it = from.find(p.substr(0, p.find(':')));
            if (it != from.end()) to.emplace(p, it->second);
        };
        copy(found.installed, out.installed);
        copy(found.offered, out.offered);
    }
    return out;
}

std::map<std::string, std::string> origins(const std::vector<std::string>& packages) {
    return archives(packages).installed;
}
}  // namespace vusk_core::platform::dpkg
