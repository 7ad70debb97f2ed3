/*
 * Decides what happens to each path of a cleanup request: skip it, hold it in Recovery or remove
 * it, with a sentence saying why. Requests and options are decoded from JSON, as arrays or as
 * records. The planning step then trims each path, gathers facts about it and hands both to the
 * classifier, which runs its checks in a fixed order and stops at the first that answers. This
 * code only decides; it moves and deletes nothing itself. The result lists one item per request,
 * in the same order.
 */
#include <vusk_core/engine/classify.hpp>

#include <cstdlib>

#include <vusk_base/fs/atomic_write.hpp>
#include <vusk_base/path.hpp>
#include <vusk_core/devtools.hpp>
#include <vusk_core/platform/identity.hpp>

namespace vusk_core::engine {
namespace json = vusk_base::json;
namespace {

using namespace std::string_view_literals;
constexpr auto HELD_SUFFIX = " Held in Recovery so it can be put back."sv;
constexpr auto LEAVES_ALONE = "Quindle leaves this alone. "sv;

// A folder below home whose contents can be made again. With itself false, paths inside match but
// the folder does not: "Library/Logs/x" gets the sentence, "Library/Logs" does not.
struct Rebuildable {
    std::string_view folder;
    bool itself;
    std::string_view sentence;
};

// The first match wins, so a nested folder must stand before its parent:
// "Library/Caches/CocoaPods" after "Library/Caches" would give its contents the general sentence.
constexpr Rebuildable REBUILDABLE[] = {
    {"Library/Caches/CocoaPods", true, "CocoaPods downloads pods again on demand."},
    {"Library/Caches", false, "Apps rebuild caches as they need them."},
    {"Library/Logs", false, "Diagnostic logs. Nothing reads them once they are old."},
    {"Library/Developer/Xcode/DerivedData", true, "Xcode rebuilds this on the next build."},
    {"Library/Developer/Xcode/iOS DeviceSupport", true, "Xcode downloads it again when a device is connected."},
    {"Library/Developer/Xcode/watchOS DeviceSupport", true, "Xcode downloads it again when a device is connected."},
    {"Library/Developer/CoreSimulator/Caches", true, "Simulator caches, rebuilt on launch."},
    {"Library/Saved Application State", false, "Window positions apps restore on launch."},
    {"Library/HTTPStorages", false, "Web data apps fetch again."},
    {"Library/pnpm/store", true, "pnpm downloads packages again on demand."},
    {".npm/_cacache", true, "npm downloads packages again on demand."},
    {".bun/install/cache", true, "Bun downloads packages again on demand."},
    {".cargo/registry/cache", true, "Cargo downloads crates again on demand."},
    {".gradle/caches", true, "Gradle downloads dependencies again on demand."},
    {".m2/repository", true, "Maven downloads dependencies again on demand."},
    {".cache", false, "Tools rebuild what they keep here."},
    {".cocoapods/repos", true, "CocoaPods fetches its spec repos again."},
    {"Library/Developer/Xcode/Products", true, "Xcode rebuilds its build products."},
};

// Compared with the last name of a path only, so "web/node_modules" matches and
// "web/node_modules/pkg" does not.
constexpr std::string_view GENERATED[] = {".next", ".turbo", "DerivedData", "node_modules", ".parcel-cache"};

using vusk_base::path::trim_slashes;

std::string with_held(std::string_view sentence) { return std::string(sentence) + std::string(HELD_SUFFIX); }

// The bundle identifier in the first 256 bytes after "CFBundleIdentifier", found without parsing the list.
bool apple_system_bundle(std::string_view bundle) {
    auto bytes = vusk_base::fs::read_file(std::string(bundle) + "/Contents/Info.plist");
    if (!bytes) return false;
    const std::string_view text = *bytes;
    const auto at = text.find("CFBundleIdentifier");
    if (at == std::string_view::npos) return false;
    const auto window = text.substr(at + 18, 256);
    // In an XML list, the closing key tag and the opening string tag contain neither c nor o, so
    // the search passes over both and lands on the start of an id such as "com.apple.Safari".
    const auto start = window.find_first_of("co");
    if (start == std::string_view::npos) return false;
    // The id ends at the first space, control or non-ASCII character, at the next tag, or where
    // the window ends.
    std::size_t end = start;
    while (end < window.size() && window[end] >= 33 && window[end] <= 126 && window[end] != '<') ++end;
    const auto id = window.substr(start, end - start);
    if (id.find('.') == std::string_view::npos) return false;
    // The macOS installer apps carry Apple ids too, but are not counted as system bundles.
    return id.starts_with("com.apple.") && !id.starts_with("com.apple.InstallAssistant");
}

}  // namespace

std::expected<void, std::string> read_json(const json::Value& v, PlanItem& out) {
    if (v.IsArray()) {
        // The array form is exactly path, bytes, category. It returns before the identity check
        // below, as it has no place for an identity.
        if (v.Size() != 3) return std::unexpected("invalid length " + std::to_string(v.Size()) + ", expected struct PlanItem with 3 elements");
        if (auto r = json::read(v[0], out.path); !r) return r;
        if (auto r = json::read(v[1], out.bytes); !r) return r;
        return json::read(v[2], out.category);
    }
    if (auto r = json::detail::read_record(v, out); !r) return r;
    if (out.identity && !platform::identity_from_token(*out.identity))
        return std::unexpected("invalid value: identity \"" + vusk_base::text::printable(*out.identity) +
                               "\", expected DEV:INO");
    return {};
}

std::expected<void, std::string> read_json(const json::Value& v, PlanOptions& out) {
    // Resetting first gives defaults to whatever the input leaves out: "[true]" sets
    // hold_everything and leaves permanent at its default, and null leaves both.
    out = {};
    if (v.IsNull()) return {};
    if (v.IsArray()) {
        if (v.Size() > 2) return std::unexpected("invalid length " + std::to_string(v.Size()) + ", expected at most 2 elements");
        if (v.Size() > 0)
            if (auto r = json::read(v[0], out.hold_everything); !r) return r;
        if (v.Size() > 1) return json::read(v[1], out.permanent);
        return {};
    }
    return json::detail::read_record(v, out);
}

// Returns a view of a string literal, so the result stays valid after the normalized copy is gone.
// A path that cannot be normalized has no reason.
std::optional<std::string_view> rebuild_reason(std::string_view path, std::string_view home_v) {
    const auto normalized = protect::normalize(path);
    if (!normalized) return std::nullopt;
    const std::string_view p = *normalized;
    const std::string home(trim_slashes(home_v));
    for (const auto& place : REBUILDABLE) {
        const std::string s = home + "/" + std::string(place.folder);
        // The slash test keeps a match on whole names: "Library/Cachesold" starts with
        // "Library/Caches" but is not inside it.
        if (p.size() > s.size() && p.starts_with(s) && p[s.size()] == '/') return place.sentence;
        if (p == s && place.itself) return place.sentence;
    }
    const auto last = p.substr(p.rfind('/') + 1);
    for (const auto name : GENERATED)
        if (last == name) return "Generated output. Your build tool recreates it from the project."sv;
    return std::nullopt;
}

// The order of the checks is the policy. A block comes before everything, and the Trash comes
// before the options, so hold_everything does not hold what is already there. An open owner is
// asked about before a warning, so such a path is skipped rather than held.
Decision classify(std::string_view path, const protect::Context& ctx, const protect::Facts& facts,
                  const PlanOptions& options) {
    const auto verdict = protect::check(path, ctx, facts);
    if (verdict.kind == protect::Kind::block) return {Disposition::skip, std::string(*verdict.reason)};
    if (protect::is_in_trash(path, ctx.home))
        return {Disposition::remove, "Already in the Trash. Emptying it is permanent."};
    if (facts.owner_open) return {Disposition::skip, "The app this belongs to is open. Quit it, then clean again."};
    // Returns before permanent is looked at, so a path with a warning is held even when permanent
    // deletion was chosen.
    if (verdict.kind == protect::Kind::warn) return {Disposition::hold, with_held(*verdict.reason)};
    using knowledge::Safety;
    // A rule that the options overrule does not answer; the path falls through to the later
    // checks. A safe rule under hold_everything, for example, leads on to the hold below unless
    // the next judgement protects the path or wants it held.
    if (const auto rule = devtools::rule_for(path, ctx.home)) {
        if (rule->first == Safety::protected_) return {Disposition::skip, std::string(LEAVES_ALONE) + std::string(rule->second)};
        if (rule->first == Safety::review && !options.permanent) return {Disposition::hold, with_held(rule->second)};
        if (rule->first == Safety::safe && !options.hold_everything) return {Disposition::remove, std::string(rule->second)};
    }
    // No running apps are passed because the open state has already been settled through
    // facts.owner_open.
    if (const auto judgement = knowledge::judge(path, ctx.home, knowledge::RunningApps{})) {
        if (judgement->safety == Safety::protected_) return {Disposition::skip, std::string(LEAVES_ALONE) + judgement->why};
        if (judgement->safety == Safety::review && !options.permanent) return {Disposition::hold, with_held(judgement->why)};
        if (judgement->safety == Safety::safe && !options.hold_everything) return {Disposition::remove, judgement->why};
    }
    // Stands before the two removals below, so hold_everything wins when permanent is set as well.
    if (options.hold_everything) return {Disposition::hold, "Held in Recovery, as you asked."};
    if (const auto sentence = rebuild_reason(path, ctx.home)) return {Disposition::remove, std::string(*sentence)};
    if (options.permanent) return {Disposition::remove, "Deleted permanently, as you chose."};
    return {Disposition::hold, "Held in Recovery so it can be put back."};
}

protect::Facts facts_for(std::string_view path, const std::vector<std::string>& bundles,
                         const knowledge::RunningApps& running, std::optional<std::string_view> home) {
    protect::Facts facts;
    // An app bundle is matched against the running bundles by exact path and returns early, so its
    // owner_open keeps its default.
    if (path.size() >= 4 && path.ends_with(".app")) {
        facts.system = apple_system_bundle(path);
        for (const auto& bundle : bundles)
            if (bundle == path) facts.running = true;
        return facts;
    }
    if (!home) return facts;
    const auto judgement = knowledge::judge(path, *home, running);
    facts.owner_open = judgement && judgement->open.has_value();
    return facts;
}

std::vector<TxItem> plan(const std::vector<PlanItem>& items, const PlanInputs& in) {
    std::vector<TxItem> out;
    out.reserve(items.size());
    std::optional<std::string_view> home;
    if (in.home_env) home = *in.home_env;
    for (const auto& request : items) {
        TxItem item;
        // "/a/b/" names b for every disposition, judged and acted on as "/a/b": a hold needs its last name.
        item.path = request.path.size() > 1 ? std::string(trim_slashes(request.path)) : request.path;
        // An empty request, or one trimmed to nothing, is judged as the root folder.
        if (item.path.empty()) item.path = "/";
        auto facts = facts_for(item.path, in.bundles, in.running, home);
        // Set by exact match with the trimmed path, so neither a sibling app nor a folder inside
        // the named one gets this fact.
        facts.system_flatpak_app = in.system_flatpak_app && item.path == *in.system_flatpak_app;
        auto decision = classify(item.path, in.context, facts, in.options);
        item.category = request.category;
        item.bytes_planned = request.bytes;
        item.disposition = decision.disposition;
        item.reason = std::move(decision.reason);
        out.push_back(std::move(item));
    }
    return out;
}

std::string items_json(const std::vector<TxItem>& items) { return json::encode(items); }

}  // namespace vusk_core::engine
