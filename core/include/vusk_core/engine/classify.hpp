// Deciding what happens to each requested item (hold, remove or skip, with one sentence why) from the
// protection verdict, the Trash test, what applications know and the user's two options. Pure but for
// facts_for, which reads one Info.plist for an application bundle and asks the application knowledge.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include <vusk_base/json/codec.hpp>
#include <vusk_core/engine/transaction.hpp>
#include <vusk_core/knowledge.hpp>
#include <vusk_core/protect.hpp>

namespace vusk_core::engine {

struct PlanItem {
    std::string path;
    std::uint64_t bytes = 0;
    std::string category;
    // The identity the finding had when it was listed (platform::identity_token); the run leaves alone whatever
    // else it finds at the path. None: the caller knew none, and the path alone decides.
    std::optional<std::string> identity;
    // Not on the wire: the earlier item of the request this one belongs with (a Trash entry's record with its
    // entry). It goes only when that item went or was already gone, so a record never loses what it describes.
    std::optional<std::size_t> goes_with;
};

struct PlanOptions {
    bool hold_everything = false;
    bool permanent = false;
};

// An object {path, bytes, category, identity?} or an array of exactly the first three values. An identity that
// is not a token is an error.
[[nodiscard]] std::expected<void, std::string> read_json(const vusk_base::json::Value& v, PlanItem& out);
// null, an object with either key, or an array of at most two booleans (holdEverything, permanent).
[[nodiscard]] std::expected<void, std::string> read_json(const vusk_base::json::Value& v, PlanOptions& out);
constexpr auto json_fields(std::type_identity<PlanItem>) {
    namespace json = vusk_base::json;
    return std::tuple{json::field("path", &PlanItem::path), json::field("bytes", &PlanItem::bytes),
                      json::field("category", &PlanItem::category),
                      json::omit_empty("identity", &PlanItem::identity)};
}
constexpr auto json_fields(std::type_identity<PlanOptions>) {
    namespace json = vusk_base::json;
    return std::tuple{json::optional("holdEverything", &PlanOptions::hold_everything),
                      json::optional("permanent", &PlanOptions::permanent)};
}
constexpr std::string_view json_name(std::type_identity<PlanItem>) { return "struct PlanItem"; }
constexpr std::string_view json_name(std::type_identity<PlanOptions>) { return "struct PlanOptions"; }

struct Decision {
    Disposition disposition;
    std::string reason;
};

[[nodiscard]] Decision classify(std::string_view path, const protect::Context& context, const protect::Facts& facts,
                                const PlanOptions& options);
// The sentence of the first rebuildable location holding the path.
[[nodiscard]] std::optional<std::string_view> rebuild_reason(std::string_view path, std::string_view home);
// `home` is the HOME variable as read (none when unset).
[[nodiscard]] protect::Facts facts_for(std::string_view path, const std::vector<std::string>& bundles,
                                       const knowledge::RunningApps& running, std::optional<std::string_view> home);

// The planning step shared by cleanup_plan and the run: one pending TxItem per request, in order.
struct PlanInputs {
    const protect::Context& context;
    PlanOptions options;
    const std::vector<std::string>& bundles;
    const knowledge::RunningApps& running;
    std::optional<std::string> home_env;
    // The package road's own item: an app's folder it found in Flatpak's records of the system installation.
    std::optional<std::string> system_flatpak_app{};
};
[[nodiscard]] std::vector<TxItem> plan(const std::vector<PlanItem>& items, const PlanInputs& inputs);
// A JSON array of the items' compact forms.
[[nodiscard]] std::string items_json(const std::vector<TxItem>& items);

}  // namespace vusk_core::engine
