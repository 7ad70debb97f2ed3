// The duplicate-search commands: dupes_start runs the core search (vusk_core/dupes) on the blocking pool with the
// database's hash cache and streams its progress; dupes_cancel winds it down. The tree's shared lock is held only
// while the candidates are copied out, so a new scan never waits for the reading.
#pragma once
#include <cstdint>
#include <optional>
#include <string_view>

#include <vusk_core/dupes/search.hpp>

#include "../app.hpp"
#include "../decode.hpp"
#include "../answer.hpp"
#include "../tables/dupe_hashes.hpp"

namespace vusk_desktop_lib::commands::dupes {

namespace core = vusk_core::dupes;
using tables::SqliteHashes;  // the hash cache the search reads and fills lives with its table

struct StartArgs {
    std::optional<std::uint32_t> root;        // absent or null: the tree's root
    std::optional<core::DupeOptions> options;  // absent or null: the defaults
    decode::EventChannel on_event;
};
constexpr auto json_fields(std::type_identity<StartArgs>) {
    namespace json = vusk_base::json;
    return std::tuple{json::optional("root", &StartArgs::root), json::optional("options", &StartArgs::options),
                      json::field("onEvent", &StartArgs::on_event)};
}

inline constexpr std::string_view NOT_FINISHED = "The duplicate search did not finish: ";

[[nodiscard]] dispatch::Reply dupes_start(App& app, const StartArgs& args);
[[nodiscard]] dispatch::Reply dupes_cancel(App& app);

}  // namespace vusk_desktop_lib::commands::dupes
