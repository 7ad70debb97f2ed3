/*
 * Judges from a path's text and a few facts given by the caller whether removing it is allowed,
 * warned about or blocked. A Context gathers the home folder, the program's own places and the
 * volume roots; a Checker tidies these once and can then judge many paths. Its call operator
 * normalizes the path and returns at the first rule that matches, so the order of the rules
 * decides both the verdict and the reason shown. Blocks for protected places come first, then
 * blocks for folders that hold one, then warnings. The comparisons work on whole path components
 * of the text and resolve no links. The Trash test at the end shares the path helpers but not the
 * rules.
 */
#include <vusk_core/protect.hpp>

#include <algorithm>
#include <cstdlib>
#include <unistd.h>

#include <vusk_base/path.hpp>
#include <vusk_base/text.hpp>
#include <vusk_core/apps/package_road.hpp>
#include <vusk_core/error.hpp>
#include <vusk_core/platform/mountinfo.hpp>
#include <vusk_core/platform/places.hpp>
#include <vusk_core/platform/tool_runner.hpp>

namespace vusk_core::protect {
namespace {

using namespace std::string_view_literals;

// The reasons are views of string literals, which live for the whole run, so a reason stays
// readable after the Checker that chose it is gone.
constexpr auto NOT_READ = "Quindle could not read that path."sv;
constexpr auto VOLUME_ITSELF = "This is the volume itself. Pick something inside it."sv;
constexpr auto OWN_APP = "Quindle can't remove its own app."sv;
constexpr auto OWN_DATA = "Quindle can't remove its own data."sv;
constexpr auto HOME_FOLDER = "This is your home folder. Pick something inside it."sv;
constexpr auto MOUNT_POINTS = "Mount points. Eject the volume instead."sv;
constexpr auto PART_OF_OS = "Part of the system. Quindle won't remove it."sv;
constexpr auto SHARED = "Shared by every account on this computer."sv;
constexpr auto OTHER_USER = "This belongs to another user account."sv;
constexpr auto SYSTEM_DATA = "System data. Quindle won't remove it."sv;
constexpr auto KEYCHAINS = "Keychains hold your passwords. Quindle won't remove them."sv;
constexpr auto DEVICE = "A system device. Quindle won't remove it."sv;
constexpr auto TEMP_SYSTEM = "Temporary system data. The system manages this space."sv;
constexpr auto RUNNING = "This app is running. Quit it first."sv;
constexpr auto DAEMONS = "A background service may stop working."sv;
constexpr auto BUILT_IN = "This is data for a built-in app."sv;
constexpr auto ICLOUD_DRIVE = "This is iCloud Drive. Removing it here removes it everywhere."sv;
constexpr auto ICLOUD_COPY = "This is a copy of a Mac's iCloud Drive. Nothing syncs it on this computer."sv;

// What `path` means depends on the table: an absolute path in SYSTEM_ROOTS, a path relative to the
// home folder in PERSONAL, and a bare file extension in MEDIA_LIBRARIES.
struct Root {
    std::string_view path;
    std::string_view reason;
};

// Scanned in both directions: for paths inside an entry and for folders that hold one. The first
// match supplies the reason, so order matters for holders: /private/var gets the reason of
// /private/var/db, which stands before the vm and folders entries. Matching is by whole
// components, so /lib does not cover /lib32, which needs its own entry. Write entries in normal
// form, without a trailing slash.
constexpr Root SYSTEM_ROOTS[] = {
    {"/System", PART_OF_OS},
    {"/bin", PART_OF_OS},
    {"/sbin", PART_OF_OS},
    {"/usr", PART_OF_OS},
    {"/Library/Apple", PART_OF_OS},
    {"/private/var/db", SYSTEM_DATA},
    {"/private/var/vm", "Virtual memory. The system manages this space."},
    {"/private/var/folders", TEMP_SYSTEM},
    {"/dev", DEVICE},
    {"/cores", SYSTEM_DATA},
    {"/.vol", PART_OF_OS},
    // The same kinds of place on Linux.
    {"/etc", PART_OF_OS},
    {"/boot", PART_OF_OS},
    {"/lib", PART_OF_OS},
    {"/lib32", PART_OF_OS},
    {"/lib64", PART_OF_OS},
    {"/libx32", PART_OF_OS},
    {"/var/lib", SYSTEM_DATA},
    {"/proc", DEVICE},
    {"/sys", DEVICE},
    {"/run", TEMP_SYSTEM},
};

// The Checker builds `personal_` from this table in the same order and looks reasons up here by
// index, so the two must stay parallel.
constexpr Root PERSONAL[] = {
    {"Library/Mobile Documents", ICLOUD_DRIVE},
    {"Library/Mail", "Your mail lives here."},
    {"Library/Messages", "Your message history lives here."},
    {"Documents", "These are your documents."},
    {"Desktop", "These are the files on your desktop."},
};

// Extensions must be in lower case and without the dot, because the path's extension is lowered
// before it is compared with them.
constexpr Root MEDIA_LIBRARIES[] = {
    {"photoslibrary", "This is a photo library. Check it is backed up first."},
    {"aplibrary", "This is a photo library. Check it is backed up first."},
    {"imovielibrary", "This is an iMovie library. Check it is backed up first."},
    {"musiclibrary", "This is a music library. Check it is backed up first."},
    {"fcpbundle", "This is a Final Cut library. Check it is backed up first."},
};

// "/" and the Recovery folder's name: the step into a volume's Recovery folder.
constexpr std::string_view RECOVERY_STEP = "/.Quindle Recovery.noindex";
// Ties the literal to the shared folder name: if VOLUME_RECOVERY changes and this step does not,
// the build fails instead of the rule silently no longer matching.
static_assert(RECOVERY_STEP.substr(1) == VOLUME_RECOVERY);

// Folders whose direct entries are mount points on Linux, like /Volumes.
constexpr std::string_view MOUNT_PARENTS[] = {"/Volumes", "/media", "/mnt", "/run/media"};

using vusk_base::path::trim_slashes;

// Compares whole components, so "/a/..x" is no match while "/a/.." is. It must run on the raw
// path, since normalize resolves each ".." and leaves no trace of it.
bool has_dot_dot(std::string_view path) {
    for (std::size_t pos = 0; pos <= path.size();) {
        const auto next = path.find('/', pos);
        const auto end = next == std::string_view::npos ? path.size() : next;
        if (path.substr(pos, end - pos) == "..") return true;
        if (next == std::string_view::npos) break;
        pos = next + 1;
    }
    return false;
}

// True when `ancestor` is a strict ancestor of `path` (both normalized).
bool strictly_above(std::string_view ancestor, std::string_view path) {
    // The last test is needed because lies_within accepts everything under an empty root: without
    // it "/" would count as a strict ancestor of every other path. For example, /Library is
    // strictly above /Library/Apple, but /Lib is not.
    return ancestor != path && lies_within(path, ancestor) && !trim_slashes(ancestor).empty();
}

// Number of components after `parent` when `path` lies strictly below it, else 0.
std::size_t depth_below(std::string_view path, std::string_view parent) {
    // For /media/ann/usb below /media the rest is "ann/usb": one slash, so the depth is 2. /mediax
    // gives 0 because the character after the parent is not a slash. The parent must come without
    // a trailing slash.
    if (path.size() <= parent.size() || !path.starts_with(parent) || path[parent.size()] != '/') return 0;
    const auto rest = path.substr(parent.size() + 1);
    return static_cast<std::size_t>(std::count(rest.begin(), rest.end(), '/')) + 1;
}

using vusk_base::path::join;

// The deployment folder of a Flatpak app in the system installation, whose manager removes it for the package road.
bool system_flatpak_deployment(std::string_view path) {
    constexpr std::string_view apps = "/var/lib/flatpak/app";
    // The depth test must come first: it proves that something follows the parent and its slash,
    // so the substr stays in range and yields a single component, the app's id.
    return depth_below(path, apps) == 1 && apps::package_road::is_flatpak_id(path.substr(apps.size() + 1));
}

// The program's own location: the bundle three levels above the executable, or, outside a bundle, the install
// prefix (the folder above the executable's folder). Never "/" or empty: that would contain every path.
std::string own_app_location() {
    char buf[4096];
    // readlink adds no terminating NUL, so the text is built from the returned length. A result of
    // zero or less, as where /proc does not exist, leads to the fallback path under /Applications.
    const auto n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
    const std::string fallback = "/Applications/" + std::string(PRODUCT) + ".app";
    if (n <= 0) return fallback;
    const std::string exe = vusk_base::text::lossy_utf8(std::string_view(buf, static_cast<std::size_t>(n)));
    const auto parent = vusk_base::path::parent_of;
    const auto macos = parent(exe);
    const auto contents = parent(macos);
    // /Applications/X.app/Contents/MacOS/x has the parents .../Contents/MacOS and
    // .../X.app/Contents, so the result is /Applications/X.app. Both endings must fit before the
    // folder counts as a bundle.
    if (macos.ends_with("/Contents/MacOS") && contents.ends_with(".app/Contents")) return std::string(parent(contents));
    const auto prefix = parent(macos);
    // /opt/q/bin/q gives /opt/q. For /bin/q the prefix trims to nothing, so the result is the
    // narrower /bin, and for an executable directly in "/" it is the executable's own path.
    if (!trim_slashes(prefix).empty()) return std::string(prefix);
    if (!trim_slashes(macos).empty()) return std::string(macos);
    return exe;
}

}  // namespace

std::string_view word_of(Kind k) {
    switch (k) {
        case Kind::allow: return "allow";
        case Kind::warn: return "warn";
        case Kind::block: return "block";
    }
    // Reached only with a value outside the enumerators; it then gives the strictest word.
    return "block";
}

std::vector<std::string> own_data_paths(std::string_view home) {
    const std::string id(BUNDLE_ID);
    return {join(home, "Library/Application Support/" + id), join(home, "Library/Caches/" + id),
            join(home, "Library/WebKit/" + id),              join(home, "Library/Logs/" + id),
            join(home, "Library/Logs/" + std::string(PRODUCT)), join(home, "Library/Preferences/" + id + ".plist")};
}

Context Context::for_current_user() {
    Context ctx;
    // Without a known home a placeholder path is used, so the home rules still run, against a
    // folder name that is made up.
    const std::string home = platform::places::home_text().value_or("/Users/unknown");
    ctx.home = std::string(trim_slashes(home));
    ctx.own_data = own_data_paths(ctx.home);
    // Where the program keeps its data on Linux (the XDG folders).
    const std::string id(BUNDLE_ID);
    using platform::places::Base;
    for (const Base base : {Base::data, Base::state, Base::cache, Base::config})
        ctx.own_data.push_back(platform::places::base_folder(base, ctx.home) + "/" + id);
    ctx.app = own_app_location();
    // The root is entered by hand so that it is present even when the mount table can't be read;
    // the loop then skips "/" to avoid a duplicate. Mount points that are not valid UTF-8 are left
    // out.
    ctx.volume_roots = {"/"};
    if (auto mounts = platform::read_mount_table())
        for (auto& m : *mounts)
            if (m.mount_point != "/" && vusk_base::text::is_utf8(m.mount_point))
                ctx.volume_roots.push_back(std::move(m.mount_point));
    return ctx;
}

// Works on the text alone, keeping a stack of components: "/a//b/./c/" becomes "/a/b/c" and
// "/a/.." becomes "/". A relative or empty path has no normal form, nor has one whose ".." climbs
// above the root, like "/../a". Apart from "/" itself, the result never ends in a slash, which the
// comparisons by component rely on.
std::optional<std::string> normalize(std::string_view path) {
    if (path.empty() || path.front() != '/') return std::nullopt;
    std::vector<std::string_view> kept;
    std::size_t pos = 0;
    while (pos <= path.size()) {
        const auto next = path.find('/', pos);
        const auto end = next == std::string_view::npos ? path.size() : next;
        const auto piece = path.substr(pos, end - pos);
        if (piece == "..") {
            if (kept.empty()) return std::nullopt;
            kept.pop_back();
        } else if (!piece.empty() && piece != ".") {
            kept.push_back(piece);
        }
        if (next == std::string_view::npos) break;
        pos = next + 1;
    }
    if (kept.empty()) return "/";
    std::string out;
    for (const auto piece : kept) {
        out += '/';
        out += piece;
    }
    return out;
}

// Inclusive: a root lies within itself. Only the root is trimmed, so "/a/" and "/a" work alike as
// roots. The slash test keeps "/ab" out of "/a".
bool lies_within(std::string_view path, std::string_view root) {
    root = trim_slashes(root);
    // An empty root, or "/", contains every path. Callers with a value that may be empty must
    // therefore test it first, as the Checker does for the home and app folders.
    if (root.empty() || path == root) return true;
    return path.size() > root.size() && path.starts_with(root) && path[root.size()] == '/';
}

// Looks at the last component only. "/a/b.tar.gz" gives "gz"; a name whose only dot leads, like
// ".profile", or one ending in a dot gives none.
std::optional<std::string_view> extension_of(std::string_view path) {
    const auto slash = path.rfind('/');
    const auto last = slash == std::string_view::npos ? path : path.substr(slash + 1);
    const auto dot = last.rfind('.');
    if (dot == std::string_view::npos || dot == 0 || dot + 1 == last.size()) return std::nullopt;
    return last.substr(dot + 1);
}

// Does the work that is the same for each path, including the lookup of brctl. That result is
// fixed here, so a tool path set later has no effect on an existing Checker.
Checker::Checker(const Context& ctx)
    : home_(trim_slashes(ctx.home)), app_(trim_slashes(ctx.app)), own_data_raw_(ctx.own_data) {
    // Normalized because the call operator compares roots by plain equality: "/mnt/disk/" must
    // become "/mnt/disk" to match. Roots without a normal form are dropped.
    for (const auto& root : ctx.volume_roots)
        if (auto n = normalize(root)) volume_roots_.push_back(std::move(*n));
    // Empty entries must be dropped, since an empty root would contain every path and block them
    // all as own data.
    for (const auto& data : ctx.own_data)
        if (const auto trimmed = trim_slashes(data); !trimmed.empty()) own_data_.emplace_back(trimmed);
    // With an empty home these joins yield places such as /Library/Keychains, so the rules that
    // use them are guarded by `has_home`.
    keychains_ = join(home_, "Library/Keychains");
    follow_up_ = join(home_, "Library/CoreFollowUp");
    containers_ = join(home_, "Library/Containers");
    mail_downloads_ = containers_ + "/com.apple.mail/Data/Library/Mail Downloads";
    for (const auto& folder : PERSONAL) personal_.push_back(join(home_, folder.path));
    // Only where brctl is found does iCloud sync that folder; elsewhere it is a copy a Mac left.
    icloud_synced_ = ::access(platform::tool_path("brctl").c_str(), X_OK) == 0;
}

// `i` indexes PERSONAL and `personal_` alike. Only the iCloud entry has a second wording, chosen
// when brctl was not found.
std::string_view Checker::personal_reason(std::size_t i) const {
    return PERSONAL[i].reason == ICLOUD_DRIVE && !icloud_synced_ ? ICLOUD_COPY : PERSONAL[i].reason;
}

// Prepares a whole Checker for one path. To judge many paths against the same Context, build one
// Checker and reuse it.
Verdict check(std::string_view raw, const Context& ctx, const Facts& facts) { return Checker(ctx)(raw, facts); }

Verdict Checker::operator()(std::string_view raw, const Facts& facts) const {
    const auto block = [](std::string_view r) { return Verdict{Kind::block, r}; };
    const auto warn = [](std::string_view r) { return Verdict{Kind::warn, r}; };
    // The engine acts on the path as sent, never on its normal form: a ".." (which may pass through a link) or
    // a NUL byte would let the verdict judge another object than the one acted on.
    if (raw.find('\0') != std::string_view::npos || has_dot_dot(raw)) return block(NOT_READ);
    const auto normalized = normalize(raw);
    if (!normalized) return block(NOT_READ);
    // A view into `normalized`, which must stay alive and unchanged until the verdict is returned.
    const std::string_view p = *normalized;
    const bool has_home = !home_.empty();
    const std::string_view app = app_;

    if (p == "/") return block(VOLUME_ITSELF);
    for (const auto& root : volume_roots_)
        if (root == p) return block(VOLUME_ITSELF);
    if (!app.empty() && lies_within(p, app)) return block(OWN_APP);
    for (const auto& data : own_data_)
        if (lies_within(p, data)) return block(OWN_DATA);
    // Anything inside a volume's Recovery folder is the program's own data too.
    if (const auto at = p.find(RECOVERY_STEP); at != std::string_view::npos) {
        const auto after = at + RECOVERY_STEP.size();
        if (after == p.size() || p[after] == '/') return block(OWN_DATA);
    }
    // Must come before the rule for folders directly under /Users and /home, which would call the
    // user's own home another account's.
    if (has_home && p == home_) return block(HOME_FOLDER);
    for (const auto parent : MOUNT_PARENTS) {
        if (p == parent) return block(MOUNT_POINTS);
        // A direct child of /Volumes is a volume, while one of /media, such as /media/ann, is
        // taken as a folder of mount points. Deeper paths go on to the rules below.
        if (depth_below(p, parent) == 1) return block(parent == "/Volumes" ? VOLUME_ITSELF : MOUNT_POINTS);
    }
    if (p == "/Users" || p == "/home") return block(PART_OF_OS);
    if (p == "/Users/Shared") return block(SHARED);
    if (depth_below(p, "/Users") == 1 || depth_below(p, "/home") == 1) return block(OTHER_USER);
    // Needs both the caller's word and the exact shape of the path. Like the /usr/local exception,
    // it skips only the scan that follows; the later rules still apply.
    const bool flatpak_road = facts.system_flatpak_app && system_flatpak_deployment(p);
    if (!lies_within(p, "/usr/local") && !flatpak_road)
        for (const auto& root : SYSTEM_ROOTS)
            if (lies_within(p, root.path)) return block(root.reason);
    if (has_home && lies_within(p, keychains_)) return block(KEYCHAINS);
    if (has_home && lies_within(p, follow_up_)) return block(SYSTEM_DATA);
    // Stands after the path rules so that a more exact reason, such as the one for keychains, wins
    // over this general one.
    if (facts.system) return block(PART_OF_OS);

    // A folder that holds something protected is protected with it: removing it would remove that too.
    if (!app.empty() && strictly_above(p, app)) return block(OWN_APP);
    // Blocks /Users/ann/Library, for instance, because the program's caches and logs lie below it.
    for (const auto& data : own_data_raw_)
        if (strictly_above(p, data)) return block(OWN_DATA);
    for (const auto& root : SYSTEM_ROOTS)
        if (strictly_above(p, root.path)) return block(root.reason);
    if (has_home && strictly_above(p, keychains_)) return block(KEYCHAINS);
    if (has_home && strictly_above(p, follow_up_)) return block(SYSTEM_DATA);

    // Comes after the blocks, so a running app in a protected place stays blocked, and before the
    // other warnings, so one in Documents is told to quit first.
    if (facts.running) return warn(RUNNING);
    if (lies_within(p, "/Library/LaunchDaemons")) return warn(DAEMONS);
    if (has_home)
        for (std::size_t i = 0; i < personal_.size(); ++i)
            if (lies_within(p, personal_[i])) return warn(personal_reason(i));
    // A depth of at least 1 leaves out the Containers folder itself and keeps the substr in range.
    // From "com.apple.Safari/Data" the first component, "com.apple.Safari", decides. Mail
    // Downloads is exempt from this warning only and goes on to the next rules.
    if (has_home && depth_below(p, containers_) >= 1) {
        const auto rest = p.substr(containers_.size() + 1);
        const auto first = rest.substr(0, rest.find('/'));
        if (first.starts_with("com.apple.") && !lies_within(p, mail_downloads_)) return warn(BUILT_IN);
    }
    // Only the path's own extension counts: "P.PhotosLibrary" is lowered and matches, while
    // "P.photoslibrary/resources" has no extension and passes.
    if (auto ext = extension_of(p)) {
        const std::string lower = vusk_base::text::ascii_lower(*ext);
        for (const auto& lib : MEDIA_LIBRARIES)
            if (lower == lib.path) return warn(lib.reason);
    }
    // A folder that holds warned data is at least warned, so it is held, never deleted outright.
    if (strictly_above(p, "/Library/LaunchDaemons")) return warn(DAEMONS);
    if (has_home)
        for (std::size_t i = 0; i < personal_.size(); ++i)
            if (strictly_above(p, personal_[i])) return warn(personal_reason(i));
    return {};
}

// True only for what lies inside a Trash, not for the Trash folder itself. Unlike the Checker it
// resolves "..", so "/Users/ann/.Trash/../x" is judged as "/Users/ann/x" and is not in the Trash.
bool is_in_trash(std::string_view path, std::string_view home) {
    const auto normalized = normalize(path);
    if (!normalized) return false;
    const std::string_view p = *normalized;
    home = trim_slashes(home);
    // With an empty home the joins would name folders at the root of the file system, such as
    // /.Trash, so they are skipped.
    if (!home.empty()) {
        // The freedesktop Trash's records (info/) go with its entries (files/).
        for (const auto& trash : {join(home, ".Trash"), join(home, ".local/share/Trash/files"), join(home, ".local/share/Trash/info")})
            if (p.size() > trash.size() && lies_within(p, trash)) return true;
    }
    std::vector<std::string_view> parts;
    for (std::size_t pos = 1; pos <= p.size();) {
        const auto next = p.find('/', pos);
        const auto end = next == std::string_view::npos ? p.size() : next;
        if (end > pos) parts.push_back(p.substr(pos, end - pos));
        if (next == std::string_view::npos) break;
        pos = next + 1;
    }
    // The test for empty text matters because all_of is true for an empty range: ".Trash-" with no
    // number after it would otherwise pass.
    const auto digits = [](std::string_view s) {
        return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
    };
    // Five parts are needed for an item inside: Volumes, Backup, .Trashes, 501, a. With four, the
    // path is the user's Trash folder itself. The loop below asks for the same through `i + 2`: in
    // /media/ann/usb/.Trash-1000/files/a the Trash is part 3 and the item part 5 of 6.
    if (parts.size() >= 5 && parts[0] == "Volumes" && parts[2] == ".Trashes" && digits(parts[3])) return true;
    // A freedesktop Trash at the top of another volume: <top>/.Trash-<uid>/files/<item>.
    for (std::size_t i = 0; i + 2 < parts.size(); ++i)
        if (parts[i].starts_with(".Trash-") && digits(parts[i].substr(7)) && (parts[i + 1] == "files" || parts[i + 1] == "info"))
            return true;
    return false;
}

}  // namespace vusk_core::protect
