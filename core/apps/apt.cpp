/*
 * Compares Debian version strings and reads apt's downloaded package lists. A version is split
 * into epoch, upstream and revision, which are compared in that order. The list functions walk a
 * folder of Packages files, unpack one at a time and hand its text to a stanza parser that gathers
 * either the newest version or the section of the packages asked for. Results build up in one map
 * across all lists, and a list that can't be read is passed over.
 */
#include <vusk_core/apps/apt.hpp>

#include <archive.h>

#include <algorithm>
#include <cstring>
#include <memory>

#include <vusk_base/fs/atomic_write.hpp>
#include <vusk_core/platform/roots.hpp>
#include <vusk_core/platform/stanzas.hpp>

#include "entries.hpp"

namespace vusk_core::apps::apt {

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// dpkg's weight of one character of a non-digit run; the end of the text weighs 0.
int weight(std::string_view s, std::size_t i) {
    if (i >= s.size()) return 0;
    const char c = s[i];
    if (is_digit(c)) return 0;
    if (is_alpha(c)) return static_cast<unsigned char>(c);
    // Below the 0 of the end of the text, so "1.0~rc1" sorts before "1.0".
    if (c == '~') return -1;
    // The 256 lifts these characters above every letter: '+' weighs 43 + 256 = 299, 'a' only 97.
    return static_cast<unsigned char>(c) + 256;
}

// Takes turns between a run of non-digits, compared by weight, and a run of digits, compared as a
// number. The result is negative, zero or positive, and only its sign has a meaning.
int compare_part(std::string_view a, std::string_view b) {
    std::size_t i = 0, j = 0;
    while (i < a.size() || j < b.size()) {
        // Goes on while either side has a non-digit. A digit or the end weighs 0 and no non-digit
        // does, so a shorter run returns here, and both indexes only advance past equal
        // characters.
        while ((i < a.size() && !is_digit(a[i])) || (j < b.size() && !is_digit(b[j]))) {
            const int x = weight(a, i), y = weight(b, j);
            if (x != y) return x - y;
            ++i;
            ++j;
        }
        while (i < a.size() && a[i] == '0') ++i;
        while (j < b.size() && b[j] == '0') ++j;
        // With leading zeros gone, the longer run of digits is the larger number, and the first
        // differing digit decides only between runs of equal length. For "10" against "9", first
        // becomes '1' - '9' = -8, but the left side still has a digit and wins. Nothing is
        // converted to an integer, so long runs can't overflow.
        int first = 0;
        while (i < a.size() && j < b.size() && is_digit(a[i]) && is_digit(b[j])) {
            if (!first) first = a[i] - b[j];
            ++i;
            ++j;
        }
        if (i < a.size() && is_digit(a[i])) return 1;
        if (j < b.size() && is_digit(b[j])) return -1;
        if (first) return first;
    }
    return 0;
}

// The views point into the text given to split, which must outlive them.
struct Version {
    unsigned long long epoch = 0;
    std::string_view upstream, revision;
};

// The epoch ends at the first colon and the revision starts after the last hyphen: "2:9.0.1378-2"
// gives 2, "9.0.1378" and "2". A missing epoch is 0, and a missing revision is empty, which
// compare_part finds equal to "0".
Version split(std::string_view v) {
    Version out;
    if (const auto colon = v.find(':'); colon != std::string_view::npos) {
        for (const char c : v.substr(0, colon))
            if (is_digit(c)) out.epoch = out.epoch * 10 + static_cast<unsigned>(c - '0');
        v.remove_prefix(colon + 1);
    }
    if (const auto dash = v.rfind('-'); dash != std::string_view::npos) {
        out.revision = v.substr(dash + 1);
        v = v.substr(0, dash);
    }
    out.upstream = v;
    return out;
}

// A lists file is some tens of megabytes once unpacked; past this it is no list of ours.
constexpr std::size_t MAX_LIST_BYTES = std::size_t{512} << 20;

// The whole text of one lists file, unpacked by libarchive whatever apt compressed it with.
std::optional<std::string> read_list(const std::string& path) {
    struct Free {
        void operator()(struct archive* a) const { archive_read_free(a); }
    };
    std::unique_ptr<struct archive, Free> in(archive_read_new());
    if (!in) return std::nullopt;
    archive_read_support_filter_all(in.get());
    // The raw format treats the unpacked bytes as a single entry, so one header is read and then
    // data until the end.
    archive_read_support_format_raw(in.get());
    if (archive_read_open_filename(in.get(), path.c_str(), 1 << 16) != ARCHIVE_OK) return std::nullopt;
    struct archive_entry* entry = nullptr;
    if (archive_read_next_header(in.get(), &entry) != ARCHIVE_OK) return std::nullopt;
    std::string text;
    char buffer[1 << 16];
    for (;;) {
        const auto n = archive_read_data(in.get(), buffer, sizeof buffer);
        // An error halfway drops what was read so far; a list counts whole or not at all.
        if (n < 0) return std::nullopt;
        if (n == 0) break;
        text.append(buffer, static_cast<std::size_t>(n));
        // Checked after each block, so the text passes the limit by at most one buffer before the
        // list is refused.
        if (text.size() > MAX_LIST_BYTES) return std::nullopt;
    }
    return text;
}

bool is_packages_list(std::string_view name) {
    for (const std::string_view end : {"_Packages", "_Packages.gz", "_Packages.xz", "_Packages.lz4", "_Packages.zst"})
        if (name.ends_with(end)) return true;
    return false;
}

// Each Packages list of the folder, unpacked, in the order of their names.
template <class Read>
void for_each_list(const std::string& lists_folder, Read read) {
    auto entries = detail::list_folder(lists_folder);
    // read_sections keeps the first section it meets, so a fixed order of lists makes its answer
    // repeatable.
    std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) { return a.name < b.name; });
    for (const auto& e : entries) {
        const auto path = detail::join(lists_folder, e.name);
        if (e.is_dir || !is_packages_list(e.name) || !detail::is_regular(path)) continue;
        // The text is freed after each call, so the callback must copy what it keeps.
        if (auto text = read_list(path)) read(std::string_view(*text));
    }
}

}  // namespace

std::strong_ordering compare_versions(std::string_view a, std::string_view b) {
    const auto x = split(a), y = split(b);
    if (x.epoch != y.epoch) return x.epoch <=> y.epoch;
    if (const int c = compare_part(x.upstream, y.upstream)) return c <=> 0;
    return compare_part(x.revision, y.revision) <=> 0;
}

// Can be called for one list after another with the same map, since a version already there is
// replaced only by a greater one.
void read_packages(std::string_view text, const Wanted& wanted, std::map<std::string, std::string>& newest) {
    std::string_view package, architecture, version;
    platform::stanzas::read(
        text,
        [&](const platform::stanzas::Field& f) {
            if (f.value.empty()) return;
            if (f.key == "Package") package = f.value;
            else if (f.key == "Architecture") architecture = f.value;
            else if (f.key == "Version") version = f.value;
        },
        [&] {
            // Fields may come in any order, so a stanza is judged only at its end. The three views
            // are then cleared, or a stanza lacking a field would take over the one before it.
            if (!package.empty() && !version.empty()) {
                const auto it = wanted.find(package);
                // An "all" on either side fits any architecture; otherwise the two must be the
                // same.
                if (it != wanted.end() && (architecture == it->second || architecture == "all" || it->second == "all")) {
                    auto [at, fresh] = newest.try_emplace(std::string(package), version);
                    if (!fresh && compare_versions(version, at->second) == std::strong_ordering::greater)
                        at->second = std::string(version);
                }
            }
            package = architecture = version = {};
        });
}

void read_sections(std::string_view text, const std::set<std::string, std::less<>>& names,
                   std::map<std::string, std::string>& sections) {
    std::string_view package, section;
    platform::stanzas::read(
        text,
        [&](const platform::stanzas::Field& f) {
            if (f.key == "Package") package = f.value;
            else if (f.key == "Section") section = f.value;
        },
        [&] {
            // The first stanza of a package decides, across lists too. One without a Section field
            // records an empty string, unlike a package that was never found, which gets no entry.
            if (!package.empty() && names.contains(package)) {
                const auto slash = section.rfind('/');
                // Drops the archive area: "non-free/utils" becomes "utils", and a section without
                // a slash stays whole.
                sections.try_emplace(std::string(package), section.substr(slash == std::string_view::npos ? 0 : slash + 1));
            }
            package = section = {};
        });
}

std::map<std::string, std::string> sections(const std::set<std::string, std::less<>>& names) {
    return sections(platform::rooted("system", "/var/lib/apt/lists"), names);
}

std::map<std::string, std::string> sections(const std::string& lists_folder, const std::set<std::string, std::less<>>& names) {
    std::map<std::string, std::string> found;
    // With no names to look for, the lists aren't even opened.
    if (names.empty()) return found;
    for_each_list(lists_folder, [&](std::string_view text) { read_sections(text, names, found); });
    return found;
}

std::map<std::string, std::string> newest_versions(const Wanted& wanted) {
    return newest_versions(platform::rooted("system", "/var/lib/apt/lists"), wanted);
}

std::map<std::string, std::string> newest_versions(const std::string& lists_folder, const Wanted& wanted) {
    std::map<std::string, std::string> newest;
    if (wanted.empty()) return newest;
    for_each_list(lists_folder, [&](std::string_view text) { read_packages(text, wanted, newest); });
    return newest;
}

}  // namespace vusk_core::apps::apt
