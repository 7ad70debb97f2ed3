// Easy wins: well-known reclaimable places picked out of a finished size tree (downloads, caches, logs, Mail
// attachments, simulators, Xcode data, build outputs, node_modules, the Trash, package caches, large media),
// grouped by kind with advice per row, and their condensed smart-care cards. Reads the tree only, never the disk.
// Cost: one pass over the tree that never goes below a classified node; node details only for listed rows.
#pragma once
#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <vector>

#include <vusk_base/json/codec.hpp>
#include <vusk_core/query/rows.hpp>
#include <vusk_core/recommend.hpp>
#include <vusk_core/tree.hpp>

namespace vusk_core::easywins {

// The kind of every junk group and easy-win group; the quick junk scan uses the same words.
enum class WinKind : std::uint8_t {
    downloads,
    caches,
    simulators,
    large_media,
    node_modules,
    build_artifacts,
    derived_data,
    trash,
    package_caches,
    logs,
    mail_attachments,
    app_caches,
    device_backups,
    installers,
};
inline constexpr std::size_t WIN_KIND_COUNT = 14;
constexpr auto json_words(std::type_identity<WinKind>) {
    namespace json = vusk_base::json;
    using K = WinKind;
    return std::array{json::Word{K::downloads, "downloads"},       json::Word{K::caches, "caches"},
                      json::Word{K::simulators, "simulators"},     json::Word{K::large_media, "largeMedia"},
                      json::Word{K::node_modules, "nodeModules"},  json::Word{K::build_artifacts, "buildArtifacts"},
                      json::Word{K::derived_data, "derivedData"},  json::Word{K::trash, "trash"},
                      json::Word{K::package_caches, "packageCaches"}, json::Word{K::logs, "logs"},
                      json::Word{K::mail_attachments, "mailAttachments"}, json::Word{K::app_caches, "appCaches"},
                      json::Word{K::device_backups, "deviceBackups"}, json::Word{K::installers, "installers"}};
}

// The fixed texts of a kind (the tier is the easy-win group's; the last three kinds only come from the quick scan).
struct GroupText {
    std::string_view slug;
    std::string_view label;
    std::string_view note;
    std::string_view icon;
    recommend::SafetyTier tier;
};
[[nodiscard]] const GroupText& group_text(WinKind kind);

struct EasyWinOptions {
    std::string home;  // may be empty
    std::vector<std::string> exclusions;
    std::uint64_t large_media_bytes = 100'000'000;
    std::uint64_t limit = 2000;
};

struct EasyWinItem {
    query::NodeRow row;
    recommend::Assessment assessment;
};
// The row's thirteen keys, then "assessment".
void write_json(vusk_base::json::Writer& w, const EasyWinItem& item);

struct EasyWinCategory {
    WinKind kind{};
    std::string_view slug;
    std::string_view label;
    std::string_view note;
    std::string_view icon;
    std::uint64_t bytes = 0;  // every item of the kind, listed or not
    std::uint32_t count = 0;
    std::vector<EasyWinItem> items;  // the largest `limit`, largest first
    recommend::SafetyTier tier{};
    bool warn = false;
};
constexpr auto json_fields(std::type_identity<EasyWinCategory>) {
    namespace json = vusk_base::json;
    using C = EasyWinCategory;
    return std::tuple{json::field("kind", &C::kind),   json::field("slug", &C::slug),   json::field("label", &C::label),
                      json::field("note", &C::note),   json::field("icon", &C::icon),   json::field("bytes", &C::bytes),
                      json::field("count", &C::count), json::field("items", &C::items), json::field("tier", &C::tier),
                      json::field("warn", &C::warn)};
}

// The groups in kind order (downloads ... mailAttachments), only kinds that found something. Nothing fails; an
// unfinished tree gives no groups. Runs on the caller's thread, which holds read access to the tree.
[[nodiscard]] std::vector<EasyWinCategory> easy_wins(const tree::Tree& tree, const EasyWinOptions& options);

struct SmartCareGroup {
    WinKind kind{};
    std::string_view slug;
    std::string_view label;
    std::string_view icon;
    std::uint64_t bytes = 0;
    std::uint32_t count = 0;
    recommend::SafetyTier tier{};
};
constexpr auto json_fields(std::type_identity<SmartCareGroup>) {
    namespace json = vusk_base::json;
    using G = SmartCareGroup;
    return std::tuple{json::field("kind", &G::kind),   json::field("slug", &G::slug),   json::field("label", &G::label),
                      json::field("icon", &G::icon),   json::field("bytes", &G::bytes), json::field("count", &G::count),
                      json::field("tier", &G::tier)};
}

struct SmartCareSummary {
    std::uint64_t recoverable_bytes = 0;
    std::uint64_t review_bytes = 0;
    std::uint32_t total_items = 0;
    std::vector<SmartCareGroup> recommended;
    std::vector<SmartCareGroup> review;
};
constexpr auto json_fields(std::type_identity<SmartCareSummary>) {
    namespace json = vusk_base::json;
    using S = SmartCareSummary;
    return std::tuple{json::field("recoverableBytes", &S::recoverable_bytes),
                      json::field("reviewBytes", &S::review_bytes), json::field("totalItems", &S::total_items),
                      json::field("recommended", &S::recommended), json::field("review", &S::review)};
}

// Cards of the listed rows: safe and likely-safe rows recommended, the rest for review; largest first, stable.
[[nodiscard]] SmartCareSummary smart_care(const std::vector<EasyWinCategory>& groups);

}  // namespace vusk_core::easywins
