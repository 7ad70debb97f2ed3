/*
 * Finds the installed dpkg package that owns a path and describes it for the application code. A
 * lookup strips the "system" root from the path, asks dpkg for the owner's info name, then joins
 * that package's status record and file list into one Package. Results, misses included, stay in
 * Data as long as the instance, and so do the pointers handed out. The lookup is const yet fills
 * these caches without a lock, so threads must not share an instance unguarded.
 */
#include "package.hpp"

#include <sys/stat.h>

#include <set>
#include <utility>

#include <vusk_core/platform/dpkg.hpp>
#include <vusk_core/platform/listing.hpp>
#include <vusk_core/platform/roots.hpp>

namespace vusk_core::apps::detail {

namespace dpkg = vusk_core::platform::dpkg;

struct Packages::Data {
    bool present = false;
    // By the name its info files have ("libc6:amd64" for one of several architectures); none when unreadable.
    std::map<std::string, std::optional<Package>, std::less<>> read;
    std::optional<std::vector<dpkg::Package>> status;  // read once, when first asked

    // The installed package an info-file name names ("name" or "name:arch"), as dpkg::package finds it.
    const dpkg::Package* installed(std::string_view info_name) {
        if (!status) status = dpkg::installed();
        const auto colon = info_name.find(':');
        const auto bare = info_name.substr(0, colon);
        const auto arch = colon == std::string_view::npos ? std::string_view() : info_name.substr(colon + 1);
        // "libc6:amd64" is split into "libc6" and "amd64"; an entry of architecture "all" fits
        // whatever architecture was asked for.
        for (const auto& p : *status)
            if (p.name == bare && (arch.empty() || p.arch == arch || p.arch == "all")) return &p;
        return nullptr;
    }
};

Packages::Packages(const AppRoots&) : data_(std::make_unique<Data>()) { data_->present = dpkg::present(); }
Packages::~Packages() = default;

namespace {

// The system folders' root ("/" unless tests moved it): dpkg's lists name paths below it.
std::string system_root() {
    auto root = vusk_core::platform::rooted("system", "/");
    while (root.size() > 1 && root.ends_with('/')) root.pop_back();
    return root;
}

}  // namespace

const Package* Packages::owner_of(std::string_view path) const {
    if (!data_->present) return nullptr;
    const auto root = system_root();
    if (root != "/") {
        // The character after the root must be a slash: with root "/tmp/t", "/tmp/tx/bin/ls" is no
        // path below it.
        if (!path.starts_with(root) || path.size() <= root.size() || path[root.size()] != '/') return nullptr;
        path.remove_prefix(root.size());
    }
    const auto owner = dpkg::owner_of(path);
    if (!owner) return nullptr;
    // An owner without a status entry keeps its empty slot, so a later lookup returns none without
    // searching again.
    auto [it, fresh] = data_->read.try_emplace(*owner);
    if (fresh) {
        if (const auto* facts = data_->installed(*owner)) {
            Package p;
            p.name = facts->name;
            p.architecture = facts->arch;
            p.version = facts->version;
            p.maintainer = facts->maintainer;
            p.origin = facts->origin;
            p.installed_bytes = facts->installed_size.value_or(0);
            p.base_system = is_base_system(facts->essential, facts->priority);
            // The list is asked for under the info name, architecture included; if it cannot be
            // had, the package is still returned, with no files.
            for (auto& file : dpkg::files_of(*owner).value_or(std::vector<std::string>{}))
                p.files.push_back(root == "/" ? std::move(file) : root + file);
            it->second = std::move(p);
        }
    }
    return it->second ? &*it->second : nullptr;
}

bool is_base_system(bool essential, std::string_view priority) {
    return essential || priority == "required" || priority == "important" || priority == "standard";
}

std::optional<std::string> usr_merged(std::string_view file) {
    const auto root = system_root();
    std::string_view rest = file;
    if (root != "/") {
        // No slash check is needed here: "/tmp/tx/bin/ls" under root "/tmp/t" leaves "x/bin/ls",
        // which matches none of the folders below.
        if (!rest.starts_with(root)) return std::nullopt;
        rest.remove_prefix(root.size());
    }
    for (const std::string_view top : {"/bin/", "/sbin/", "/lib/", "/lib64/"})
        if (rest.starts_with(top)) return (root == "/" ? std::string() : root) + "/usr" + std::string(rest);
    return std::nullopt;
}

std::uint64_t package_bytes(const Package& package) {
    std::uint64_t total = 0;
    bool any = false;
    std::set<std::pair<dev_t, ino_t>> seen;  // a file listed twice (or hard-linked) counts once
    for (const auto& file : package.files) {
        const auto st = platform::stat_of(file);
        if (!st) continue;
        // Set before the type check, so a package of which only folders can be examined gives 0,
        // not Installed-Size.
        any = true;
        if (!S_ISREG(st->st_mode) || !seen.emplace(st->st_dev, st->st_ino).second) continue;
        // st_blocks counts units of 512 bytes whatever the file system's block size: 8 blocks are
        // 4096 bytes.
        total += static_cast<std::uint64_t>(st->st_blocks) * 512;
    }
    return any ? total : package.installed_bytes;
}

}  // namespace vusk_core::apps::detail
