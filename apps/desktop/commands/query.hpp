// The tree queries the map views ask: the view slice, answered as the one binary result.
#pragma once
#include <cstdint>
#include <optional>

#include <vusk_core/query/view_slice.hpp>

#include "../app.hpp"
#include "../dispatch.hpp"

namespace vusk_desktop_lib::commands::query {

struct ViewSliceArgs {
    std::uint32_t root = 0;
    std::uint8_t depth = 0;
    double min_fraction = vusk_core::query::DEFAULT_MIN_FRACTION;
    std::uint64_t max_nodes = vusk_core::query::DEFAULT_MAX_NODES;
};
constexpr auto json_fields(std::type_identity<ViewSliceArgs>) {
    namespace json = vusk_base::json;
    return std::tuple{json::field("root", &ViewSliceArgs::root), json::field("depth", &ViewSliceArgs::depth),
                      json::optional("minFraction", &ViewSliceArgs::min_fraction),
                      json::optional("maxNodes", &ViewSliceArgs::max_nodes)};
}

// Built and encoded under the tree's shared lock; NoTree before a scan and while one runs.
[[nodiscard]] dispatch::BytesReply view_slice(App& app, const ViewSliceArgs& args);

}  // namespace vusk_desktop_lib::commands::query
