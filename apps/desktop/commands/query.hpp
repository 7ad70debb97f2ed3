// The tree queries the views ask: the view slice (the one binary result), children pages, search, node rows,
// details and paths, the largest items, the age summary and the size histogram. Each decodes, takes the tree's
// shared lock for the query's length (NoTree before a scan and while one runs), calls the core and answers.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <vusk_core/easywins.hpp>
#include <vusk_core/query.hpp>

#include "../app.hpp"
#include "../answer.hpp"

namespace vusk_desktop_lib::commands::query {

namespace core = vusk_core::query;

struct ViewSliceArgs {
    std::uint32_t root = 0;
    std::uint8_t depth = 0;
    double min_fraction = core::DEFAULT_MIN_FRACTION;
    std::uint64_t max_nodes = core::DEFAULT_MAX_NODES;
};
constexpr auto json_fields(std::type_identity<ViewSliceArgs>) {
    namespace json = vusk_base::json;
    return std::tuple{json::field("root", &ViewSliceArgs::root), json::field("depth", &ViewSliceArgs::depth),
                      json::optional("minFraction", &ViewSliceArgs::min_fraction),
                      json::optional("maxNodes", &ViewSliceArgs::max_nodes)};
}

struct ChildrenArgs {
    std::uint32_t id = 0;
    std::uint64_t offset = 0;
    std::uint64_t limit = core::DEFAULT_CHILDREN_LIMIT;
    core::ChildSort sort = core::ChildSort::size;
};
constexpr auto json_fields(std::type_identity<ChildrenArgs>) {
    namespace json = vusk_base::json;
    return std::tuple{json::field("id", &ChildrenArgs::id), json::optional("offset", &ChildrenArgs::offset),
                      json::optional("limit", &ChildrenArgs::limit), json::optional("sort", &ChildrenArgs::sort)};
}

struct FindArgs {
    std::string query_text;
    std::uint64_t limit = core::DEFAULT_FIND_LIMIT;
};
constexpr auto json_fields(std::type_identity<FindArgs>) {
    namespace json = vusk_base::json;
    return std::tuple{json::field("queryText", &FindArgs::query_text), json::optional("limit", &FindArgs::limit)};
}

struct FindIdsArgs {
    std::string query_text;
};
constexpr auto json_fields(std::type_identity<FindIdsArgs>) {
    namespace json = vusk_base::json;
    return std::tuple{json::field("queryText", &FindIdsArgs::query_text)};
}

// The one node a command is about (node_details, ancestors, path_of).
struct NodeArgs {
    std::uint32_t id = 0;
};
constexpr auto json_fields(std::type_identity<NodeArgs>) {
    namespace json = vusk_base::json;
    return std::tuple{json::field("id", &NodeArgs::id)};
}

struct IdOfPathArgs {
    std::string path;
};
constexpr auto json_fields(std::type_identity<IdOfPathArgs>) {
    namespace json = vusk_base::json;
    return std::tuple{json::field("path", &IdOfPathArgs::path)};
}

struct TopItemsArgs {
    std::uint32_t root = 0;
    core::TopMode mode{};  // required: null is refused
    std::uint64_t limit = core::DEFAULT_TOP_LIMIT;
};
constexpr auto json_fields(std::type_identity<TopItemsArgs>) {
    namespace json = vusk_base::json;
    return std::tuple{json::field("root", &TopItemsArgs::root), json::field("mode", &TopItemsArgs::mode),
                      json::optional("limit", &TopItemsArgs::limit)};
}

struct AgeSummaryArgs {
    std::uint32_t root = 0;
    std::uint64_t stale_min_bytes = core::DEFAULT_STALE_MIN_BYTES;
    std::uint32_t stale_min_days = core::DEFAULT_STALE_MIN_DAYS;
};
constexpr auto json_fields(std::type_identity<AgeSummaryArgs>) {
    namespace json = vusk_base::json;
    return std::tuple{json::field("root", &AgeSummaryArgs::root),
                      json::optional("staleMinBytes", &AgeSummaryArgs::stale_min_bytes),
                      json::optional("staleMinDays", &AgeSummaryArgs::stale_min_days)};
}

struct SizeHistogramArgs {
    std::uint32_t root = 0;
};
constexpr auto json_fields(std::type_identity<SizeHistogramArgs>) {
    namespace json = vusk_base::json;
    return std::tuple{json::field("root", &SizeHistogramArgs::root)};
}

// The care summaries' arguments: both look at the whole tree.
struct CareArgs {
    std::uint64_t large_media_bytes = 100'000'000;
    std::vector<std::string> exclusions;
};
constexpr auto json_fields(std::type_identity<CareArgs>) {
    namespace json = vusk_base::json;
    return std::tuple{json::optional("largeMediaBytes", &CareArgs::large_media_bytes),
                      json::optional("exclusions", &CareArgs::exclusions)};
}

// A root outside the tree gives the 32-byte empty slice.
[[nodiscard]] dispatch::BytesReply view_slice(App& app, const ViewSliceArgs& args);
// Unknown ids give an empty list, never UnknownNode.
[[nodiscard]] dispatch::Reply children(App& app, const ChildrenArgs& args);
[[nodiscard]] dispatch::Reply top_items(App& app, const TopItemsArgs& args);
[[nodiscard]] dispatch::Reply find(App& app, const FindArgs& args);
[[nodiscard]] dispatch::Reply find_ids(App& app, const FindIdsArgs& args);
// UnknownNode for an id that is not below the node count.
[[nodiscard]] dispatch::Reply node_details(App& app, const NodeArgs& args);
[[nodiscard]] dispatch::Reply ancestors(App& app, const NodeArgs& args);
[[nodiscard]] dispatch::Reply path_of(App& app, const NodeArgs& args);
// null for a path that names no node.
[[nodiscard]] dispatch::Reply id_of_path(App& app, const IdOfPathArgs& args);
[[nodiscard]] dispatch::Reply age_summary(App& app, const AgeSummaryArgs& args);
[[nodiscard]] dispatch::Reply size_histogram(App& app, const SizeHistogramArgs& args);
// The easy-win groups over the whole tree (home from HOME, at most 2,000 rows a group), and their smart-care cards.
[[nodiscard]] dispatch::Reply easy_wins(App& app, const CareArgs& args);
[[nodiscard]] dispatch::Reply smart_care(App& app, const CareArgs& args);

}  // namespace vusk_desktop_lib::commands::query
