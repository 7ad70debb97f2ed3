/*
 * Walks a finished file tree from its root, sorts reclaimable files and folders into kinds by
 * path, name and neighbours, and turns each non-empty kind into a category with totals, display
 * texts and its largest items. easy_wins drives the walk: kind_of_child decides whether a node is
 * an item, and advice then attaches a tier and confidence to each listed row. A node that matches
 * is taken whole and not entered, so nothing beneath it is counted again. smart_care works on the
 * finished categories, splitting their listed items into recommended and review groups. No state
 * is kept between calls.
 */
#include <vusk_core/easywins.hpp>

#include <algorithm>
#include <chrono>
#include <map>

#include <vusk_base/path.hpp>

namespace vusk_core::easywins {
namespace {

using recommend::Assessment;
using recommend::AssessmentAction;
using recommend::SafetyTier;
using tree::NodeKind;

// group_text indexes this table by the numeric value of WinKind, so rows must stay in enumerator
// order. A row moved out of place would give a category another kind's slug, texts and tier.
constexpr GroupText GROUP_TEXTS[WIN_KIND_COUNT] = {
    {"downloads", "Downloads", "Check before removing \u2014 these are your files.", "arrow-down-circle", SafetyTier::review},
    {"caches", "User cache files", "Apps rebuild caches as needed.", "history", SafetyTier::safe},
    {"simulators", "iOS simulators", "Simulators can be recreated in Xcode.", "smartphone", SafetyTier::likely_safe},
    {"largeMedia", "Large media", "Personal files \u2014 review each one.", "film", SafetyTier::review},
    {"nodeModules", "node_modules", "Restore with your package manager.", "package", SafetyTier::likely_safe},
    {"buildArtifacts", "Build artifacts", "Rebuilt on the next build.", "boxes", SafetyTier::safe},
    {"derivedData", "Xcode data", "Xcode regenerates this data.", "hammer", SafetyTier::likely_safe},
    {"trash", "Trash", "Empty Trash to reclaim.", "trash-2", SafetyTier::safe},
    {"packageCaches", "Package caches", "Package managers re-download on demand.", "package-open", SafetyTier::safe},
    {"logs", "Log files", "Diagnostics apps write as they run. Safe to clear.", "file-text", SafetyTier::safe},
    {"mailAttachments", "Mail attachments", "Copies Mail saved when you opened them. The originals stay in your mail.", "mail",
     SafetyTier::likely_safe},
    {"appCaches", "App caches", "Caches apps keep in their own folders. Rebuilt when next used.", "layers", SafetyTier::safe},
    {"deviceBackups", "iPhone and iPad backups",
     "Backups of your devices. Remove only ones you no longer need; they are held in Recovery.", "smartphone",
     SafetyTier::review},
    {"installers", "Old installers", "Disk images and installers, usually no longer needed once the app is installed.", "disc",
     SafetyTier::review},
};

// A folder name that is too common to trust alone, with the file names that confirm it. One marker
// beside the folder is enough: "build" counts next to either package.json or CMakeLists.txt.
struct Marker {
    std::string_view folder;
    std::initializer_list<std::string_view> markers;
};
const Marker MARKERS[] = {
    {"target", {"Cargo.toml"}},
    {"dist", {"package.json"}},
    {"build", {"package.json", "CMakeLists.txt"}},
    {"Pods", {"Podfile"}},
    {".venv", {"pyproject.toml", "requirements.txt"}},
    {"venv", {"pyproject.toml", "requirements.txt"}},
    {".gradle", {"build.gradle", "build.gradle.kts", "settings.gradle"}},
};

// Names specific enough to count as build output wherever they occur, with no marker beside them.
constexpr std::string_view GENERATED[] = {".next", ".nuxt", ".expo", ".turbo", "__pycache__", ".parcel-cache"};

using vusk_base::path::trim_slashes;

// The fixed texts the walk compares with, built once per call.
struct Places {
    std::string downloads, caches, logs, dot_cache, mail_container, mail, simulators, trash, linux_trash;
    // Matched against the parent path, so each folder inside one of these becomes its own item.
    std::string xcode[3];
    // Matched against the node's own path, so a whole cache is a single item. The size must agree
    // with the list and the loop bound in the constructor.
    std::string package_caches[5];

    // Expects the home path without a trailing slash, because at() inserts one: "/home/a" gives
    // "/home/a/.cache". A doubled slash would never equal a path built by the walk.
    explicit Places(std::string_view h) {
        const auto at = [&](std::string_view rel) { return std::string(h) + "/" + std::string(rel); };
        downloads = at("Downloads");
        caches = at("Library/Caches");
        logs = at("Library/Logs");
        dot_cache = at(".cache");
        mail_container = at("Library/Containers/com.apple.mail/Data/Library/Mail Downloads");
        mail = at("Library/Mail Downloads");
        simulators = at("Library/Developer/CoreSimulator/Devices");
        trash = at(".Trash");
        linux_trash = at(".local/share/Trash");
        xcode[0] = at("Library/Developer/Xcode/DerivedData");
        xcode[1] = at("Library/Developer/Xcode/iOS DeviceSupport");
        xcode[2] = at("Library/Developer/Xcode/Archives");
        const char* packages[] = {".npm/_cacache", ".bun/install/cache", ".cargo/registry", ".gradle/caches", "Library/pnpm/store"};
        for (std::size_t i = 0; i < 5; ++i) package_caches[i] = at(packages[i]);
    }
};

// Scans the parent's children for an exact name match. Only names are compared, so a folder
// bearing a marker's name also counts.
bool has_sibling(const tree::Tree& tree, std::uint32_t parent, std::uint32_t self,
                 std::initializer_list<std::string_view> names) {
    for (const auto other : tree.children(parent)) {
        if (other == self) continue;
        const auto name = tree.name(other);
        for (const auto wanted : names)
            if (name == wanted) return true;
    }
    return false;
}

// Returns the first rule that fits, so the order of tests sets priority; nullopt tells the walk to
// descend if the node is a folder or package. Location rules come first, which makes a large video
// directly inside Downloads a download and not large media.
std::optional<WinKind> kind_of_child(const tree::Tree& tree, const Places& at, std::uint32_t parent, std::uint32_t child,
                                std::string_view parent_path, std::string_view path, std::uint64_t large_media) {
    // These rules look at the parent, so every direct child, file or folder, becomes a separate
    // item. The container folder itself matches nothing here and has to be entered by the walk for
    // them to fire.
    if (parent_path == at.downloads) return WinKind::downloads;
    if (parent_path == at.caches) return WinKind::caches;
    if (parent_path == at.logs) return WinKind::logs;
    if (parent_path == at.dot_cache) return WinKind::caches;
    if (parent_path == at.mail_container || parent_path == at.mail) return WinKind::mail_attachments;
    if (parent_path == "/Library/Caches") return WinKind::caches;
    if (parent_path == at.simulators) return WinKind::simulators;
    const auto kind = tree.kind(child);
    // Has to run before the folder check below, which turns away all remaining files. The
    // threshold is inclusive: a file of exactly large_media bytes qualifies.
    if (kind == NodeKind::File && tree.alloc(child) >= large_media) {
        const auto category = tree.category(child);
        if (category == tree::Category::Video || category == tree::Category::Image || category == tree::Category::Audio)
            return WinKind::large_media;
    }
    if (kind != NodeKind::Dir && kind != NodeKind::Package) return std::nullopt;
    const auto name = tree.name(child);
    if (std::find(std::begin(GENERATED), std::end(GENERATED), name) != std::end(GENERATED)) return WinKind::build_artifacts;
    if (name == "node_modules") return WinKind::node_modules;
    // Without a marker beside it, the folder falls through to the later rules and may be walked. A
    // .gradle folder in the home directory with no build script next to it is entered this way,
    // and its caches folder then matches as a package cache.
    for (const auto& row : MARKERS)
        if (name == row.folder && has_sibling(tree, parent, child, row.markers)) return WinKind::build_artifacts;
    for (const auto& xcode : at.xcode)
        if (parent_path == xcode) return WinKind::derived_data;
    // The freedesktop Trash is one item as the macOS Trash is.
    if (path == at.trash || path == at.linux_trash) return WinKind::trash;
    for (const auto& cache : at.package_caches)
        if (path == cache) return WinKind::package_caches;
    return std::nullopt;
}

// A clock set before the epoch yields the largest value, so files look old instead of the negative
// count wrapping to an arbitrary time.
std::uint32_t now_seconds() {
    const auto since = std::chrono::system_clock::now().time_since_epoch();
    if (since.count() < 0) return 0xFFFFFFFF;
    const auto secs = std::chrono::duration_cast<std::chrono::seconds>(since).count();
    return static_cast<std::uint32_t>(secs);
}

// Picks tier, confidence, explanation and action from the kind, except that a flagged row
// overrides it.
Assessment advice(WinKind kind, const query::NodeRow& row, std::uint32_t now) {
    constexpr auto remove = AssessmentAction::remove;
    // Tested before the kind, so a protected item inside a cache folder is still marked sensitive
    // and kept.
    if (row.flags & tree::bit(tree::NodeFlag::ProtectedWarn))
        return {SafetyTier::sensitive, 35,
                "This holds personal data or app state a rule flagged. Quindle leaves it for you to decide, and never "
                "checks it for you.",
                AssessmentAction::keep, true};
    // A modification time in the future counts as age zero; the unsigned subtraction would
    // otherwise wrap to a huge age.
    const std::uint32_t age_days = row.mtime > now ? 0 : (now - row.mtime) / 86400;
    // Confidence gains one point per full 60 days and stops at 72. A file 200 days old gets 62 + 3
    // = 65, and from 600 days on the value stays at 72.
    const auto confidence = static_cast<std::uint8_t>(62 + std::min<std::uint32_t>(age_days / 60, 10));
    switch (kind) {
        case WinKind::caches:
        case WinKind::build_artifacts:
        case WinKind::trash:
        case WinKind::package_caches:
        case WinKind::logs:
            return {SafetyTier::safe, 99,
                    "This is disposable data your computer rebuilds on demand. Removing it frees space and changes nothing "
                    "you would notice.",
                    remove, true};
        case WinKind::simulators:
            return {SafetyTier::likely_safe, 92,
                    "Xcode recreates simulators as you need them. The device data here is regenerated, not authored by "
                    "you.",
                    remove, true};
        case WinKind::node_modules:
            return {SafetyTier::likely_safe, 92,
                    "Your package manager restores this from a lock file. Removing it means a reinstall, not a loss.",
                    remove, true};
        case WinKind::derived_data:
            return {SafetyTier::likely_safe, 92,
                    "Xcode rebuilds this on your next build. Archives share this area, though, so a glance is worth it.",
                    remove, true};
        case WinKind::mail_attachments:
            return {SafetyTier::likely_safe, 92,
                    "This is recoverable data. Removing it costs a rebuild or a re-download, nothing more.", remove, true};
        case WinKind::downloads:
            return {SafetyTier::review, confidence,
                    "These are files you downloaded. Some are spent installers, some you may still want \u2014 so "
                    "Quindle leaves the choice to you.",
                    AssessmentAction::review, true};
        // Receives large media and any kind without its own case, so a newly produced kind would
        // show the large media text until it gets one.
        default:
            return {SafetyTier::review, confidence,
                    "Large media is usually personal. Quindle surfaces it to reclaim space, but never removes it for you.",
                    AssessmentAction::review, true};
    }
}

// Collects one kind during the walk. Each pair holds allocated size first and node id second, and
// the size is the sort key; bytes and count cover every match, including those later cut by the
// limit.
struct Bucket {
    std::vector<std::pair<std::uint64_t, std::uint32_t>> items;
    std::uint64_t bytes = 0;
    std::uint32_t count = 0;
};

}  // namespace

// There is no range check, so kind must be a real enumerator below WIN_KIND_COUNT.
const GroupText& group_text(WinKind kind) { return GROUP_TEXTS[static_cast<std::size_t>(kind)]; }

// Writes the row's fields straight into the item's object, with assessment beside them and not
// around them. The fields come from json_fields for NodeRow, so one added there appears here too,
// and none may be called "assessment".
void write_json(vusk_base::json::Writer& w, const EasyWinItem& item) {
    namespace json = vusk_base::json;
    w.begin_object();
    std::apply([&](const auto&... f) { ((w.key(f.name), json::write(w, item.row.*(f.member))), ...); },
               json_fields(std::type_identity<query::NodeRow>{}));
    w.key("assessment");
    json::write(w, item.assessment);
    w.end_object();
}

// Returns categories in WinKind order, leaving out kinds with no match. A tree that is not
// finalized or lacks its root gives an empty result.
std::vector<EasyWinCategory> easy_wins(const tree::Tree& tree, const EasyWinOptions& options) {
    std::vector<EasyWinCategory> out;
    if (!tree.finalized() || !tree.contains(tree.root())) return out;
    const Places at(trim_slashes(options.home));
    std::vector<std::string> exclusions;
    // Entries that trim to nothing are dropped. An empty prefix would match every absolute path in
    // the test below and exclude the whole tree.
    for (const auto& e : options.exclusions)
        if (const auto trimmed = trim_slashes(e); !trimmed.empty()) exclusions.emplace_back(trimmed);
    const auto excluded = [&](std::string_view path) {
        return std::any_of(exclusions.begin(), exclusions.end(), [&](const std::string& e) {
            // Requiring a slash after the prefix keeps matches on folder boundaries: "/a/b"
            // excludes "/a/b/c" but not "/a/bc".
            return path == e || (path.size() > e.size() && path.starts_with(e) && path[e.size()] == '/');
        });
    };
    std::map<WinKind, Bucket> buckets;
    // Paths are built along the stack: one string per pushed folder instead of one walk to the root per child.
    std::vector<std::pair<std::uint32_t, std::string>> stack;
    stack.emplace_back(tree.root(), tree.path_of(tree.root()));
    std::string path;
    while (!stack.empty()) {
        // Moved out before the pop, because base points into parent_path and pushes further down
        // may reallocate the stack.
        const auto [id, parent_path] = std::move(stack.back());
        stack.pop_back();
        // The root's path is already a slash, so an empty base avoids building "//name", which no
        // fixed path would equal.
        const std::string_view base = parent_path == "/" ? std::string_view{} : std::string_view(parent_path);
        for (const auto child : tree.children(id)) {
            if (tree.kind(child) == NodeKind::Synthetic) continue;
            path.assign(base);
            path += '/';
            path += tree.name(child);
            // Skips the node before classification and before the push, so nothing below an
            // excluded folder is visited.
            if (excluded(path)) continue;
            if (const auto kind = kind_of_child(tree, at, id, child, parent_path, path, options.large_media_bytes)) {
                auto& bucket = buckets[*kind];
                bucket.items.emplace_back(tree.alloc(child), child);
                bucket.bytes += tree.alloc(child);
                bucket.count += 1;
                // Not pushing a matched folder is what prevents double counting: a node_modules
                // nested inside another is already part of the outer one's size.
                continue;
            }
            const auto kind = tree.kind(child);
            if (kind == NodeKind::Dir || kind == NodeKind::Package) stack.emplace_back(child, path);
        }
    }
    const auto now = now_seconds();
    // The bound is inclusive and follows enumerator order. A kind placed after mail_attachments
    // would be collected by the walk but never emitted here.
    for (std::size_t k = 0; k <= static_cast<std::size_t>(WinKind::mail_attachments); ++k) {
        const auto kind = static_cast<WinKind>(k);
        const auto found = buckets.find(kind);
        if (found == buckets.end()) continue;
        auto& bucket = found->second;
        // Largest first, so the limit drops the smallest items; equal sizes keep the order in
        // which the walk met them.
        std::stable_sort(bucket.items.begin(), bucket.items.end(),
                         [](const auto& a, const auto& b) { return a.first > b.first; });
        const auto& text = group_text(kind);
        EasyWinCategory group{kind, text.slug, text.label, text.note, text.icon, bucket.bytes, bucket.count, {},
                              text.tier, kind == WinKind::derived_data};
        // The limit shortens only the list. With sizes 10, 30 and 20 and a limit of 2, the
        // category lists 30 and 20 but still reports 60 bytes and 3 items.
        const auto listed = std::min<std::uint64_t>(bucket.items.size(), options.limit);
        group.items.reserve(listed);
        for (std::size_t i = 0; i < listed; ++i) {
            const auto id = bucket.items[i].second;
            if (!tree.contains(id)) continue;
            auto row = query::node_row(tree, id);
            // Worked out in its own statement because the row is moved into the item on the next
            // line.
            const auto assessment = advice(kind, row, now);
            group.items.push_back({std::move(row), assessment});
        }
        out.push_back(std::move(group));
    }
    return out;
}

// Sums the rows in each category's list instead of its totals, so items cut by the limit are not
// included. Categories with an empty list, as a limit of zero produces, are skipped.
SmartCareSummary smart_care(const std::vector<EasyWinCategory>& groups) {
    SmartCareSummary out;
    for (const auto& group : groups) {
        if (group.items.empty()) continue;
        out.total_items += static_cast<std::uint32_t>(group.items.size());
        std::uint64_t rec_bytes = 0, rev_bytes = 0;
        std::uint32_t rec_count = 0, rev_count = 0;
        SafetyTier highest = SafetyTier::review;
        for (const auto& item : group.items) {
            // Relies on SafetyTier being ordered from safe upwards. The split is per item, so one
            // category can land in both lists: three node_modules folders, one of them flagged as
            // protected, give a recommended group of two and a review group of one.
            if (item.assessment.tier <= SafetyTier::likely_safe) {
                rec_bytes += item.row.alloc;
                ++rec_count;
            } else {
                rev_bytes += item.row.alloc;
                ++rev_count;
                highest = std::max(highest, item.assessment.tier);
            }
        }
        if (rec_count > 0) {
            out.recoverable_bytes += rec_bytes;
            // Carries the category's own tier, whereas the review group below carries the highest
            // tier found among its items, starting from review.
            out.recommended.push_back({group.kind, group.slug, group.label, group.icon, rec_bytes, rec_count, group.tier});
        }
        if (rev_count > 0) {
            out.review_bytes += rev_bytes;
            out.review.push_back({group.kind, group.slug, group.label, group.icon, rev_bytes, rev_count, highest});
        }
    }
    const auto by_bytes = [](const SmartCareGroup& a, const SmartCareGroup& b) { return a.bytes > b.bytes; };
    // Both lists are ordered by the bytes of their own share, and ties keep the category order.
    std::stable_sort(out.recommended.begin(), out.recommended.end(), by_bytes);
    std::stable_sort(out.review.begin(), out.review.end(), by_bytes);
    return out;
}

}  // namespace vusk_core::easywins
