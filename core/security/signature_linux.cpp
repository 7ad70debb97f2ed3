// Who installed a program, as this computer's package database and Flatpak say.
#include <sys/stat.h>

#include <glib.h>

#include <map>
#include <mutex>

#include <vusk_base/fs/atomic_write.hpp>
#include <vusk_base/path.hpp>
#include <vusk_base/text.hpp>
#include <vusk_core/platform/dpkg.hpp>
#include <vusk_core/platform/file_read.hpp>
#include <vusk_core/platform/places.hpp>
#include <vusk_core/platform/roots.hpp>
#include <vusk_core/security/signature.hpp>

#include "common.hpp"

namespace vusk_core::security::signature {

namespace dpkg = vusk_core::platform::dpkg;

namespace {

// The largest program read for its checksum (a browser's is a few hundred megabytes).
constexpr std::uint64_t MAX_CHECKED_BYTES = std::uint64_t{2} << 30;
constexpr std::size_t MAX_OS_RELEASE_BYTES = 64 << 10;

Signature answer(Trust trust, Level level, std::string summary, std::optional<std::string> identifier = {},
                 std::optional<std::string> signer = {}) {
    Signature s;
    s.trust = trust;
    s.level = level;
    s.summary = std::move(summary);
    s.identifier = std::move(identifier);
    s.signer = std::move(signer);
    return s;
}

std::string unquoted(std::string_view v) {
    v = detail::trim(v);
    // Strips one matching pair. The size test keeps a lone quote, which is both front and back,
    // from being taken for a pair.
    if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front()) v = v.substr(1, v.size() - 2);
    return std::string(v);
}

// Whether an archive's origin is this distribution's own: os-release's ID or the first word of its NAME.
bool is_distribution(std::string_view origin) {
    auto text = vusk_base::fs::read_regular_file(platform::rooted("etc", "/etc/os-release"), MAX_OS_RELEASE_BYTES,
                                                 vusk_base::fs::FinalLink::follow);
    if (!text) text = vusk_base::fs::read_regular_file(platform::rooted("etc", "/usr/lib/os-release"),
                                                       MAX_OS_RELEASE_BYTES, vusk_base::fs::FinalLink::follow);
    // An empty origin is refused here because it would equal an "ID=" line that has no value.
    if (!text || origin.empty()) return false;
    const std::string folded = detail::lower(origin);
    for (auto raw : detail::lines_of(*text)) {
        const auto line = detail::trim(raw);
        // The prefix is matched at the start of the line and includes the equals sign, so
        // VERSION_ID and ID_LIKE do not count.
        if (line.starts_with("ID=") && detail::lower(unquoted(line.substr(3))) == folded) return true;
        if (line.starts_with("NAME=")) {
            const std::string name = unquoted(line.substr(5));
            // NAME="Debian GNU/Linux" compares as "debian". A name without a space is taken whole,
            // since find then returns npos.
            if (detail::lower(name.substr(0, name.find(' '))) == folded) return true;
        }
    }
    return false;
}

// Where a package came from: the archive of its installed version, else one that offers another version of it.
struct Origin {
    std::optional<std::string> installed;
    std::optional<std::string> offered;
};

// The archives asked about so far, by package and version: an installed version's archive does not change.
struct Origins {
    std::mutex lock;
    // Guarded by `lock`, which is held for lookups and inserts but not while the archives are
    // being asked.
    std::map<std::string, Origin> known;
};
Origins& origins() {
    static Origins o;
    return o;
}

// The version is part of the key, so an upgraded package is asked about afresh instead of getting
// its old version's answer.
std::string origin_key(const std::string& package, const dpkg::Package& p) { return package + " " + p.version; }

// A package missing from both maps gives an empty Origin. That is cached like any other, so a
// package no archive offers is not asked about again.
Origin found_in(const dpkg::Archives& a, const std::string& package) {
    Origin o;
    if (auto it = a.installed.find(package); it != a.installed.end()) o.installed = it->second;
    if (auto it = a.offered.find(package); it != a.offered.end()) o.offered = it->second;
    return o;
}

Origin origin_of(const std::string& package, const dpkg::Package& p) {
    // An origin recorded with the package itself settles the matter without the cache. Setting
    // both fields makes it count as the installed version's archive.
    if (!p.origin.empty()) return {p.origin, p.origin};
    const std::string key = origin_key(package, p);
    {
        // The guard ends with this block, before the archive query. Two threads may therefore both
        // ask about the same package; the later insert just overwrites the earlier one.
        std::lock_guard guard(origins().lock);
        if (auto it = origins().known.find(key); it != origins().known.end()) return it->second;
    }
    const Origin o = found_in(dpkg::archives({package}), package);
    std::lock_guard guard(origins().lock);
    origins().known.insert_or_assign(key, o);
    return o;
}

// The package that lists the real file a path names (else the path as given), with the spelling it uses.
std::optional<dpkg::Listing> owner(std::string_view path) {
    // The real path goes first because a program is often reached through a link, while the
    // package lists the file itself. The path as given still gets its turn when the resolved one
    // is not listed, as when a package lists a file below a folder that is now a link.
    if (char* real = ::realpath(std::string(path).c_str(), nullptr)) {
        auto listed = dpkg::listing_of(real);
        ::free(real);
        if (listed) return listed;
    }
    return dpkg::listing_of(path);
}

}  // namespace

// Takes the id from the component after "app/" or "exports/bin/" in the system-wide or the user's
// own installation: "/var/lib/flatpak/app/org.example.App/current" gives "org.example.App". The
// path is tried as given and then resolved, so a link from elsewhere into an installation is
// recognised too.
std::optional<std::string> flatpak_app(std::string_view path) {
    std::vector<std::string> installations{platform::rooted("system", "/var/lib/flatpak")};
    if (auto data = platform::places::base_folder(platform::places::Base::data)) installations.push_back(*data + "/flatpak");
    std::vector<std::string> forms{std::string(path)};
    if (char* real = ::realpath(std::string(path).c_str(), nullptr)) {
        forms.emplace_back(real);
        ::free(real);
    }
    for (const auto& form : forms)
        for (const auto& inst : installations) {
            for (std::string_view kind : {"/app/", "/exports/bin/"}) {
                const std::string base = inst + std::string(kind);
                if (!form.starts_with(base)) continue;
                const std::string_view rest = std::string_view(form).substr(base.size());
                const std::string id(rest.substr(0, rest.find('/')));
                // These names would stand for the folder itself or its parent, not for an app.
                if (!id.empty() && id != "." && id != "..") return id;
            }
        }
    return std::nullopt;
}

// Gives nothing, not a partial checksum, when the file cannot be opened, is not a regular file,
// exceeds the limit or fails while being read.
std::optional<std::string> file_md5(const std::string& path, std::uint64_t max_bytes) {
    auto fd = platform::open_quietly(path);
    if (!fd) return std::nullopt;
    struct stat st{};
    // Checked on the open descriptor, so the type and size belong to the very file that is read
    // below.
    if (::fstat(fd->get(), &st) != 0 || !S_ISREG(st.st_mode) || static_cast<std::uint64_t>(st.st_size) > max_bytes)
        return std::nullopt;
    GChecksum* sum = g_checksum_new(G_CHECKSUM_MD5);
    std::vector<unsigned char> buffer(1 << 20);
    std::uint64_t total = 0;
    bool ok = true;
    for (;;) {
        const ssize_t n = ::read(fd->get(), buffer.data(), buffer.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) ok = false;
        if (n <= 0) break;
        total += static_cast<std::uint64_t>(n);
        // The size seen above can be outdated if the file grows during the read, so the limit is
        // applied again to the bytes actually read.
        if (total > max_bytes) {
            ok = false;
            break;
        }
        g_checksum_update(sum, buffer.data(), n);
    }
    std::optional<std::string> out;
    // The string belongs to the checksum object, so it is copied out before that is freed.
    if (ok) out = g_checksum_get_string(sum);
    g_checksum_free(sum);
    return out;
}

// Fills the cache with one archive query for a whole list of programs, so that origin_of later
// finds those packages there instead of asking for each in turn.
void know_origins(const std::vector<std::string>& paths) {
    std::map<std::string, dpkg::Package> asked;
    for (const auto& path : paths) {
        auto owned = owner(path);
        if (!owned || asked.contains(owned->package)) continue;
        // Packages that record their own origin are left out, since origin_of answers for them
        // without looking in the cache.
        if (auto p = dpkg::package(owned->package); p && p->origin.empty()) asked.emplace(owned->package, std::move(*p));
    }
    std::vector<std::string> names;
    {
        std::lock_guard guard(origins().lock);
        for (const auto& [name, p] : asked)
            if (!origins().known.contains(origin_key(name, p))) names.push_back(name);
    }
    if (names.empty()) return;
    const auto found = dpkg::archives(names);
    std::lock_guard guard(origins().lock);
    // Every name came from `asked`, so at() finds it. Names the query knew nothing about are
    // stored as empty origins.
    for (const auto& name : names) origins().known.insert_or_assign(origin_key(name, asked.at(name)), found_in(found, name));
}

// Goes from who installed the file, through whether it is unchanged, to where the package came
// from. The checksum comes before the origin so that an altered file is reported as broken however
// good its source. Flatpak is asked first and needs no package database.
Signature of_package(std::string_view path) {
    if (auto id = flatpak_app(path)) return answer(Trust::app_store, Level::good, "Installed with Flatpak as " + *id + ".", id);
    if (!dpkg::present())
        return answer(Trust::unknown, Level::unknown, "This computer has no package database to tell who installed it.");
    auto owned = owner(path);
    if (!owned) return answer(Trust::unsigned_, Level::review, "No package installed it, so nothing says who made it.");
    const std::string& pkg = owned->package;
    // For display only: "libc6:amd64" is shown as "libc6", while the lookups keep the full name.
    const std::string shown = pkg.substr(0, pkg.find(':'));
    const auto sums = dpkg::md5sums_of(pkg);
    // The lookup uses the spelling the package lists, while the checksum below is taken from
    // owned->file. Without sums the iterator is a placeholder, and the next test stops at !sums
    // before comparing it.
    const auto recorded = sums ? sums->find(owned->path) : decltype(sums->end()){};
    if (!sums || recorded == sums->end())
        return answer(Trust::unknown, Level::unknown,
                      "Its package " + shown + " recorded no checksum for it, so Quindle could not check it.", shown);
    const auto actual = file_md5(owned->file, MAX_CHECKED_BYTES);
    if (!actual) return answer(Trust::unknown, Level::unknown, "Quindle could not read it to check it.", shown);
    if (*actual != recorded->second)
        return answer(Trust::broken, Level::risk,
                      "Changed since it was installed: it no longer matches the checksum its package " + shown +
                          " recorded.",
                      shown);
    const auto info = dpkg::package(pkg);
    // Without package details the origin stays empty, which leads to the last answer below, with
    // no maintainer as signer.
    const Origin origin = info ? origin_of(pkg, *info) : Origin{};
    // A version the archive has since replaced is still that archive's package.
    const auto& from = origin.installed ? origin.installed : origin.offered;
    const std::string later = origin.installed ? "." : ", in a version its archive no longer offers.";
    if (from && is_distribution(*from))
        return answer(Trust::apple, Level::good, "Part of " + *from + ", from the package " + shown + later, shown);
    // An archive other than the distribution's stands in for the developer, so its origin is also
    // given as the signer.
    if (from)
        return answer(Trust::developer_id, Level::good, "From " + *from + ", in the package " + shown + later, shown, from);
    std::optional<std::string> maintainer;
    if (info && !info->maintainer.empty()) maintainer = dpkg::maintainer_name(info->maintainer);
    // Unchanged since it was installed, but no archive offers the package, so the level drops to
    // info and the signer is the maintainer the package names, if any.
    return answer(Trust::developer_id, Level::info,
                  "From the package " + shown + ", which no software source of this computer offers.", shown,
                  maintainer);
}

}  // namespace vusk_core::security::signature
