/*
 * Finds the data that developer tools leave under a home folder and says how freely it can be
 * deleted. Fixed tables pair a tool with places on disk, a note and a safety rating. scan turns
 * those rows into paths that exist, measures them, puts them through protect::check and returns
 * tools and items by size, largest first. rule_for goes the other way: given a path, it finds the
 * longest table place that holds it. Both resolve places through spot_place, so a moved XDG folder
 * affects scanning and lookup alike. The tables are constant and the functions keep no state
 * between calls.
 */
#include <vusk_core/devtools.hpp>

#include <algorithm>
#include <sys/stat.h>

#include <vusk_base/path.hpp>
#include <vusk_base/text.hpp>
#include <vusk_core/error.hpp>
#include <vusk_core/knowledge.hpp>
#include <vusk_core/measure.hpp>
#include <vusk_core/platform/listing.hpp>
#include <vusk_core/platform/places.hpp>

namespace vusk_core::devtools {
namespace {

using namespace std::string_view_literals;
// Ratings for the rows below. An S row counts towards a tool's safe_bytes unless protect::check
// warns about the path, in which case scan lowers it to R.
constexpr auto S = Safety::safe;
constexpr auto R = Safety::review;
constexpr auto P = Safety::protected_;

// The order matters twice: an entry's index is the position handed to the ToolStarted callback,
// and tools of equal size keep this order in the result. The id is the key that rows in SPOTS must
// repeat exactly.
constexpr Tool TOOLS[] = {
    {"xcode", "Xcode"},         {"simulators", "Simulators"}, {"swiftpm", "Swift Package Manager"},
    {"cocoapods", "CocoaPods"}, {"carthage", "Carthage"},     {"homebrew", "Homebrew"},
    {"npm", "npm"},             {"pnpm", "pnpm"},             {"yarn", "Yarn"},
    {"bun", "Bun"},             {"deno", "Deno"},             {"cargo", "Rust"},
    {"go", "Go"},               {"gradle", "Gradle"},         {"maven", "Maven"},
    {"android", "Android Studio"}, {"jetbrains", "JetBrains IDEs"}, {"vscode", "Visual Studio Code"},
    {"cursor", "Cursor"},       {"docker", "Docker"},         {"python", "Python"},
    {"ai", "AI models"},        {"playwright", "Playwright"},
};

// Rows in SPOTS refer to these texts by index, counted from 0, so "Xcode rebuilds it on the next
// build" is 1 and "Downloaded again the next time" is 11. Add new notes at the end: one put in the
// middle shifts the later numbers and silently gives existing rows the wrong text.
constexpr std::string_view NOTES[] = {
    ""sv,
    "Xcode rebuilds it on the next build, which takes longer once."sv,
    "Builds you archived to ship. Keep any you may still need to submit, or to symbolicate crash reports from."sv,
    "Debug symbols for one iOS version. Xcode copies them again when a device on that version next connects."sv,
    "Xcode copies them again when a watch on that version next connects."sv,
    "Xcode copies them again when that device next connects."sv,
    "Rebuilt the next time a preview runs."sv,
    "Xcode rebuilds it as it runs."sv,
    "Rebuilt when a simulator next boots."sv,
    "Diagnostic logs nothing reads once they are old."sv,
    "Every simulator and the apps installed in it. Remove simulators in Xcode \u203a Window \u203a Devices and Simulators, or run `xcrun simctl delete unavailable`, so Xcode's list stays right."sv,
    "Downloaded again the next time a project needs it."sv,
    "Fetched again on the next `pod install`."sv,
    "Installers for what is already installed. Homebrew fetches them again only to reinstall."sv,
    "Packages npx fetched to run once. Fetched again when run again."sv,
    "Projects already installed keep working; the next install downloads what it needs."sv,
    "Unpacked again from the download cache on the next build."sv,
    "Checked out again on the next build."sv,
    "An installed Rust toolchain. Projects pinned to it ask rustup to install it again, which is a large download."sv,
    "Go rebuilds it on the next build."sv,
    "Go marks these files read-only. Run `go clean -modcache` to clear them the way Go expects."sv,
    "The Gradle wrapper downloads the version a project asks for again."sv,
    "Logs from Gradle's background process."sv,
    "Maven downloads dependencies again, so the next build needs a network."sv,
    "An Android emulator and everything installed in it."sv,
    "Android Studio's SDK Manager downloads a system image again when an emulator needs it."sv,
    "The IDE re-indexes the project on the next open, which takes a while once."sv,
    "The editor rebuilds it on the next launch. Settings, extensions and open workspaces are not touched."sv,
    "Installers for extensions already installed."sv,
    "Your extensions. Uninstall one from the Extensions view so the editor knows it is gone."sv,
    "Every image, container and volume lives inside this one file; deleting it erases them all. Reclaim space inside it with `docker system prune`, or lower its size in Docker \u203a Settings \u203a Resources."sv,
    "Models and datasets downloaded from Hugging Face. Downloading them again can take hours."sv,
    "Models you pulled. `ollama pull` downloads one again, which can take a long time."sv,
    "Models you downloaded in LM Studio."sv,
    "Pretrained weights PyTorch downloaded. Fetched again the next time a model loads them."sv,
    "Speech models Whisper downloaded. Fetched again when next used."sv,
    "Browsers Playwright runs tests in. Tests fail until `npx playwright install` fetches them again."sv,
};

// Builds one table row and swaps the note number for its text. SPOTS is constexpr, so a number
// past the end of NOTES stops the build instead of reading out of bounds at run time.
constexpr Spot spot(std::string_view tool, std::string_view path, std::string_view label, int note, Safety safety,
                    bool split) {
    return {tool, path, label, NOTES[note], safety, split};
}

// Values for a row's split flag. With Y, the entries of the folder become separate items, such as
// one per project in DerivedData; with N, the whole folder is one item.
constexpr bool Y = true;
constexpr bool N = false;

// Paths are relative to home and go through spot_place before use. They must stay unique and must
// not lie inside one another, because scan adds up the sizes of a tool's rows and an overlap would
// count the same bytes twice. Rows are matched by tool id, not by position, so the rows of one
// tool may stand apart. The macOS and Linux rows are tried on both systems; a place that does not
// exist is skipped.
constexpr Spot SPOTS[] = {
    spot("xcode", "Library/Developer/Xcode/DerivedData", "Build files", 1, S, Y),
    spot("xcode", "Library/Developer/Xcode/Archives", "Release archives", 2, R, Y),
    spot("xcode", "Library/Developer/Xcode/iOS DeviceSupport", "iOS device symbols", 3, S, Y),
    spot("xcode", "Library/Developer/Xcode/watchOS DeviceSupport", "watchOS device symbols", 4, S, Y),
    spot("xcode", "Library/Developer/Xcode/tvOS DeviceSupport", "tvOS device symbols", 5, S, Y),
    spot("xcode", "Library/Developer/Xcode/visionOS DeviceSupport", "visionOS device symbols", 5, S, Y),
    spot("xcode", "Library/Developer/Xcode/UserData/Previews", "SwiftUI preview builds", 6, S, N),
    spot("xcode", "Library/Developer/Xcode/Products", "Build products", 1, S, N),
    spot("xcode", "Library/Caches/com.apple.dt.Xcode", "Xcode's cache", 7, S, N),
    spot("simulators", "Library/Developer/CoreSimulator/Caches", "Simulator caches", 8, S, N),
    spot("simulators", "Library/Logs/CoreSimulator", "Simulator logs", 9, S, N),
    spot("simulators", "Library/Developer/CoreSimulator/Devices", "Simulator devices", 10, P, N),
    spot("swiftpm", "Library/Caches/org.swift.swiftpm", "Package cache", 11, S, N),
    spot("cocoapods", "Library/Caches/CocoaPods", "Pod cache", 11, S, N),
    spot("cocoapods", ".cocoapods/repos", "Spec repositories", 12, S, N),
    spot("carthage", "Library/Caches/org.carthage.CarthageKit", "Dependency cache", 11, S, N),
    spot("homebrew", "Library/Caches/Homebrew", "Downloaded bottles", 13, S, N),
    spot("npm", ".npm/_cacache", "Package cache", 11, S, N),
    spot("npm", ".npm/_npx", "npx downloads", 14, S, N),
    spot("pnpm", "Library/pnpm/store", "Package store", 15, S, N),
    spot("pnpm", "Library/Caches/pnpm", "Metadata cache", 11, S, N),
    spot("yarn", "Library/Caches/Yarn", "Package cache", 11, S, N),
    spot("yarn", ".yarn/berry/cache", "Package cache", 11, S, N),
    spot("bun", ".bun/install/cache", "Package cache", 11, S, N),
    spot("deno", "Library/Caches/deno", "Module cache", 11, S, N),
    spot("cargo", ".cargo/registry/cache", "Downloaded crates", 11, S, N),
    spot("cargo", ".cargo/registry/src", "Unpacked crate sources", 16, S, N),
    spot("cargo", ".cargo/git/checkouts", "Git dependency checkouts", 17, S, N),
    spot("cargo", ".rustup/toolchains", "Rust toolchains", 18, R, Y),
    spot("go", "Library/Caches/go-build", "Build cache", 19, S, N),
    spot("go", "go/pkg/mod", "Module cache", 20, P, N),
    spot("gradle", ".gradle/caches", "Dependency and build cache", 11, S, N),
    spot("gradle", ".gradle/wrapper/dists", "Gradle versions", 21, S, Y),
    spot("gradle", ".gradle/daemon", "Daemon logs", 22, S, N),
    spot("maven", ".m2/repository", "Local repository", 23, S, N),
    spot("android", ".android/avd", "Emulators", 24, R, Y),
    spot("android", "Library/Android/sdk/system-images", "Emulator system images", 25, R, Y),
    spot("android", ".android/cache", "SDK cache", 11, S, N),
    spot("jetbrains", "Library/Caches/JetBrains", "Indexes and caches", 26, S, Y),
    spot("jetbrains", "Library/Logs/JetBrains", "Logs", 9, S, N),
    spot("vscode", "Library/Application Support/Code/Cache", "Web cache", 27, S, N),
    spot("vscode", "Library/Application Support/Code/CachedData", "Compiled code cache", 27, S, N),
    spot("vscode", "Library/Application Support/Code/CachedExtensionVSIXs", "Extension downloads", 28, S, N),
    spot("vscode", "Library/Application Support/Code/Code Cache", "Script cache", 27, S, N),
    spot("vscode", "Library/Application Support/Code/GPUCache", "GPU cache", 27, S, N),
    spot("vscode", "Library/Application Support/Code/logs", "Logs", 9, S, N),
    spot("vscode", ".vscode/extensions", "Installed extensions", 29, P, N),
    spot("cursor", "Library/Application Support/Cursor/Cache", "Web cache", 27, S, N),
    spot("cursor", "Library/Application Support/Cursor/CachedData", "Compiled code cache", 27, S, N),
    spot("cursor", "Library/Application Support/Cursor/CachedExtensionVSIXs", "Extension downloads", 28, S, N),
    spot("cursor", "Library/Application Support/Cursor/Code Cache", "Script cache", 27, S, N),
    spot("cursor", "Library/Application Support/Cursor/GPUCache", "GPU cache", 27, S, N),
    spot("cursor", "Library/Application Support/Cursor/logs", "Logs", 9, S, N),
    spot("cursor", ".cursor/extensions", "Installed extensions", 29, P, N),
    spot("docker", "Library/Containers/com.docker.docker/Data/vms/0/data/Docker.raw", "Docker disk image", 30, P, N),
    spot("python", "Library/Caches/pip", "pip cache", 11, S, N),
    spot("python", ".cache/pip", "pip cache", 11, S, N),
    spot("python", ".cache/uv", "uv cache", 11, S, N),
    spot("python", "Library/Caches/pypoetry", "Poetry cache", 11, S, N),
    spot("ai", ".cache/huggingface/hub", "Hugging Face downloads", 31, R, Y),
    spot("ai", ".ollama/models", "Ollama models", 32, R, N),
    spot("ai", ".lmstudio/models", "LM Studio models", 33, R, Y),
    spot("ai", ".cache/torch", "PyTorch downloads", 34, R, N),
    spot("ai", ".cache/whisper", "Whisper models", 35, R, N),
    spot("playwright", "Library/Caches/ms-playwright", "Test browsers", 36, R, Y),
    // Where the same tools keep the same data on Linux.
    spot("homebrew", ".cache/Homebrew", "Downloaded bottles", 13, S, N),
    spot("swiftpm", ".cache/org.swift.swiftpm", "Package cache", 11, S, N),
    spot("pnpm", ".cache/pnpm", "Metadata cache", 11, S, N),
    spot("yarn", ".cache/yarn", "Package cache", 11, S, N),
    spot("deno", ".cache/deno", "Module cache", 11, S, N),
    spot("go", ".cache/go-build", "Build cache", 19, S, N),
    spot("python", ".cache/pypoetry", "Poetry cache", 11, S, N),
    spot("jetbrains", ".cache/JetBrains", "Indexes and caches", 26, S, Y),
    spot("playwright", ".cache/ms-playwright", "Test browsers", 36, R, Y),
    spot("pnpm", ".local/share/pnpm/store", "Package store", 15, S, N),
    spot("vscode", ".config/Code/Cache", "Web cache", 27, S, N),
    spot("vscode", ".config/Code/CachedData", "Compiled code cache", 27, S, N),
    spot("vscode", ".config/Code/CachedExtensionVSIXs", "Extension downloads", 28, S, N),
    spot("vscode", ".config/Code/Code Cache", "Script cache", 27, S, N),
    spot("vscode", ".config/Code/GPUCache", "GPU cache", 27, S, N),
    spot("vscode", ".config/Code/logs", "Logs", 9, S, N),
    spot("cursor", ".config/Cursor/Cache", "Web cache", 27, S, N),
    spot("cursor", ".config/Cursor/CachedData", "Compiled code cache", 27, S, N),
    spot("cursor", ".config/Cursor/CachedExtensionVSIXs", "Extension downloads", 28, S, N),
    spot("cursor", ".config/Cursor/Code Cache", "Script cache", 27, S, N),
    spot("cursor", ".config/Cursor/GPUCache", "GPU cache", 27, S, N),
    spot("cursor", ".config/Cursor/logs", "Logs", 9, S, N),
    spot("android", "Android/Sdk/system-images", "Emulator system images", 25, R, Y),
    spot("docker", ".docker/desktop/vms/0/data/Docker.raw", "Docker disk image", 30, P, N),
};

// A parent folder that rule_for knows but scan never lists. It gives an answer for paths beside
// the listed places: CoreSimulator/Profiles has no row in SPOTS and gets the rating from here,
// while CoreSimulator/Caches keeps its own, since the longer place wins.
struct Umbrella {
    std::string_view path;
    Safety safety;
    std::string_view text;
};
constexpr Umbrella UMBRELLAS[] = {
    {".cache/huggingface", R, "Models and datasets downloaded from Hugging Face. Downloading them again can take hours."},
    {"Library/Developer/CoreSimulator", P,
     "Every simulator and the apps installed in it. Remove simulators in Xcode \u203a Window \u203a Devices and Simulators."},
};

using vusk_base::path::trim_slashes;

// Gives an empty string for "." and "..", which name no real entry; scan then shows the label of
// the place instead.
std::string last_component_text(std::string_view path) {
    const auto name = vusk_base::path::last_component(path);
    return name == "." || name == ".." ? std::string() : vusk_base::text::lossy_utf8(name);
}

// One path to measure, tied to the row it came from. The pointer refers to an element of SPOTS,
// which has static storage, so it stays valid for as long as the program runs.
struct Candidate {
    std::string path;
    const Spot* spot;
    bool inside;  // an entry of a split place, not the place itself
};

// Turns the rows of one tool into paths present on disk, in table order. Nothing is measured here,
// which lets scan pass over a tool without data before it reports progress or does slow work.
std::vector<Candidate> candidates_of(std::string_view home, std::string_view tool) {
    std::vector<Candidate> out;
    for (const auto& s : SPOTS) {
        if (s.tool != tool) continue;
        const std::string place = spot_place(home, s.path);
        const auto st = platform::stat_of(place);
        // A symbolic link is left out, even one that leads to a folder, because its data lives
        // elsewhere and would be counted and offered under the wrong place.
        if (!st || S_ISLNK(st->st_mode)) continue;
        // Splitting needs a real folder. A plain file at a split place, such as a file named
        // .android/avd, is kept as one item under the label of the row.
        if (!(S_ISDIR(st->st_mode) && s.split)) {
            out.push_back({place, &s, false});
            continue;
        }
        const auto listed = platform::list_folder(place);
        // A folder that cannot be listed adds nothing, and the remaining rows are still tried.
        if (!listed) continue;
        for (const auto& e : listed->entries) {
            // Hidden entries of a split place, such as .DS_Store, are not offered as items, so
            // their bytes are missing from the total of the tool as well.
            if (e.name.starts_with('.')) continue;
            out.push_back({place + "/" + e.name, &s, true});
        }
    }
    return out;
}

}  // namespace

// The index into this span equals the position that scan reports to its callback.
std::span<const Tool> tools() { return TOOLS; }

// Resolves a table path to a full one. With home "/Users/ann/", "Library/Caches/pip" becomes
// "/Users/ann/Library/Caches/pip". A path below one of the XDG prefixes takes its base from
// knowledge::xdg_folder instead, so if the cache folder is /data/cache, ".cache/go-build" becomes
// "/data/cache/go-build".
std::string spot_place(std::string_view home, std::string_view rel) {
    using platform::places::Base;
    // The closing slash is part of the prefix: it keeps a name that merely begins with ".cache"
    // from matching, and it is cut off with the prefix before a single slash is put back.
    static constexpr std::pair<std::string_view, Base> XDG[] = {
        {".config/", Base::config}, {".cache/", Base::cache}, {".local/share/", Base::data}};
    for (const auto& [prefix, base] : XDG)
        if (rel.starts_with(prefix)) return knowledge::xdg_folder(base, home) + "/" + std::string(rel.substr(prefix.size()));
    return std::string(trim_slashes(home)) + "/" + std::string(rel);
}
std::span<const Spot> spots() { return SPOTS; }

// Works through one tool at a time: collect the paths, announce the tool, measure, check, then
// sort. Sizes come before the protection check, so empty places are dropped without one. An empty
// started callback is allowed.
std::vector<DevTool> scan(std::string_view home, const protect::Context& context, const std::atomic<bool>& cancel,
                          const ToolStarted& started) {
    std::vector<DevTool> out;
    home = trim_slashes(home);
    for (std::size_t position = 0; position < std::size(TOOLS); ++position) {
        // Checked between tools, so a cancelled scan returns what it has finished so far, still
        // sorted, and not an error. The flag also goes to the measuring call, which is where the
        // long work happens.
        if (cancel.load()) break;
        const auto& tool = TOOLS[position];
        const auto candidates = candidates_of(home, tool.id);
        if (candidates.empty()) continue;
        // Called after candidates are found but before measuring. A tool announced here can still
        // be absent from the result, if its items all turn out empty or blocked.
        if (started) started(tool.name, position);
        std::vector<std::string> paths;
        paths.reserve(candidates.size());
        for (const auto& c : candidates) paths.push_back(c.path);
        // The results are read by the same index as candidates below, so paths must hold one entry
        // per candidate in the same order. Filter afterwards, not while filling paths.
        const auto measured = measuring::measure_identified(paths, cancel);
        DevTool found{tool.id, tool.name, 0, 0, {}};
        for (std::size_t i = 0; i < candidates.size(); ++i) {
            const auto& c = candidates[i];
            const auto& sizes = measured[i].sizes;
            // Drops a path with no measurement, one that takes up no bytes, and one that is not
            // valid UTF-8, which could not be carried as text without changing it.
            if (!sizes || sizes->bytes == 0 || !vusk_base::text::is_utf8(c.path)) continue;
            const auto verdict = protect::check(c.path, context, {});
            // A blocked path disappears completely: it is neither listed nor added to the totals.
            if (verdict.kind == protect::Kind::block) continue;
            DevItem item;
            item.path = c.path;
            // A warning can make a rating stricter but never looser. A safe row becomes review and
            // shows the reason for the warning; a review or protected row keeps its rating and its
            // own note, which tells more about that place.
            if (verdict.kind == protect::Kind::warn && c.spot->safety == Safety::safe) {
                item.why = std::string(verdict.reason.value_or(""));
                item.safety = Safety::review;
            } else {
                item.why = std::string(c.spot->note);
                item.safety = c.spot->safety;
            }
            // An entry of a split place is named after its folder, made readable for that tool. A
            // whole place uses its label, since a folder name such as "hub" or "_npx" says little.
            if (c.inside) {
                const auto last = last_component_text(c.path);
                item.name = last.empty() ? std::string(c.spot->label) : readable(last, tool.id);
            } else {
                item.name = std::string(c.spot->label);
            }
            // The label is kept even for split entries, so an item named "MyApp" still shows that
            // it is "Build files".
            item.what = c.spot->label;
            item.bytes = sizes->bytes;
            // Taken from the same measurement as the size, so both describe the same thing on
            // disk. It equals what platform::identity_token_of gives for an unchanged path.
            item.identity = measured[i].token();
            found.bytes += item.bytes;
            // Uses the item's final rating and not the row's, so a safe place that drew a warning
            // counts in bytes but not in safe_bytes.
            if (item.safety == Safety::safe) found.safe_bytes += item.bytes;
            found.items.push_back(std::move(item));
        }
        if (found.items.empty()) continue;
        // The sort is stable, so items of equal size keep table order and then listing order.
        std::stable_sort(found.items.begin(), found.items.end(),
                         [](const DevItem& a, const DevItem& b) { return a.bytes > b.bytes; });
        out.push_back(std::move(found));
    }
    // Also stable: tools of equal size stay in TOOLS order. Callers must not take an index in this
    // result for the position given to the callback.
    std::stable_sort(out.begin(), out.end(), [](const DevTool& a, const DevTool& b) { return a.bytes > b.bytes; });
    return out;
}

// Shortens folder names that tools generate. Names that do not fit the expected pattern come back
// unchanged, so an odd entry still appears under its real name.
std::string readable(std::string_view name, std::string_view tool) {
    if (tool == "xcode") {
        // Searching from the end keeps dashes in the project name: "My-App-" followed by 28
        // lowercase letters gives "My-App". A shorter ending, a digit or a capital means it is not
        // the suffix Xcode adds, and the whole name stays.
        const auto dash = name.rfind('-');
        if (dash == std::string_view::npos) return std::string(name);
        const auto hash = name.substr(dash + 1);
        const bool lower_letters = std::all_of(hash.begin(), hash.end(), [](char c) { return c >= 'a' && c <= 'z'; });
        return hash.size() == 28 && lower_letters ? std::string(name.substr(0, dash)) : std::string(name);
    }
    if (tool == "ai") {
        std::string_view rest;
        if (name.starts_with("models--"))
            rest = name.substr(8);
        else if (name.starts_with("datasets--"))
            rest = name.substr(10);
        else
            return std::string(name);
        std::string out;
        for (std::size_t i = 0; i < rest.size(); ++i) {
            // A double dash stands for the slash between owner and name, while a single dash
            // belongs to the name: "models--openai--whisper-large" loses its prefix and becomes
            // "openai/whisper-large". The length test keeps a dash at the very end from reading
            // past the text.
            if (rest[i] == '-' && i + 1 < rest.size() && rest[i + 1] == '-') {
                out += '/';
                ++i;
            } else {
                out += rest[i];
            }
        }
        return out;
    }
    return std::string(name);
}

// Tells which rule covers a path, whether or not the path exists, since it compares text and does
// not look at the disk. The result is empty for a path that cannot be normalized or lies in no
// known place. The returned text views constant data and may outlive both arguments.
std::optional<std::pair<Safety, std::string_view>> rule_for(std::string_view path, std::string_view home) {
    // Dot segments must be resolved before comparing, or "Homebrew/../Other" would match the rule
    // for Homebrew. The optional owns the string that p views, so it has to live until the end of
    // the function.
    const auto normalized = protect::normalize(path);
    if (!normalized) return std::nullopt;
    const std::string_view p = *normalized;
    home = trim_slashes(home);
    std::optional<std::pair<Safety, std::string_view>> best;
    std::size_t best_len = 0;
    const auto consider = [&](std::string_view rel, Safety safety, std::string_view text) {
        const std::string place = spot_place(home, rel);
        // The character after the place must be a slash, so ".cache/pip" covers ".cache/pip/http"
        // but not ".cache/pipx". The size test comes first, which keeps the index in range.
        const bool match = p == place || (p.size() > place.size() && p.starts_with(place) && p[place.size()] == '/');
        // The longest place wins, whatever the table order. For CoreSimulator/Caches/x both the
        // umbrella and the Caches row match, and the longer Caches row makes it safe. On equal
        // lengths the later entry wins.
        if (match && place.size() >= best_len) {
            best = std::pair{safety, text};
            best_len = place.size();
        }
    };
    for (const auto& s : SPOTS) consider(s.path, s.safety, s.note);
    for (const auto& u : UMBRELLAS) consider(u.path, u.safety, u.text);
    return best;
}

}  // namespace vusk_core::devtools
