// What developer tools keep in the home folder: the fixed table of their places, the scan that finds and measures
// them for the quick junk scan, the names shown for entries, and the rule the cleanup engine asks about any path.
// `scan` reads the file system (measuring starts and joins its own workers); the rest is pure.
#pragma once
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include <vusk_base/json/codec.hpp>
#include <vusk_core/knowledge.hpp>
#include <vusk_core/protect.hpp>

namespace vusk_core::devtools {

using knowledge::Safety;

struct Tool {
    std::string_view id;
    std::string_view name;
};
// In scan order; a tool's position is used in progress messages.
[[nodiscard]] std::span<const Tool> tools();

// One known place of a tool, relative to the home folder.
struct Spot {
    std::string_view tool;
    std::string_view path;
    std::string_view label;
    std::string_view note;
    Safety safety;
    bool split;  // a folder whose entries are listed one by one
};
// The places in table order: the macOS table, then the Linux places of the same tools with the same texts.
[[nodiscard]] std::span<const Spot> spots();
// Where a spot lies for `home`: its Linux places under .config, .cache and .local/share follow the XDG base
// folders, as the tools themselves do; the others lie below the home folder.
[[nodiscard]] std::string spot_place(std::string_view home, std::string_view rel);

struct DevItem {
    std::string path;
    std::string name;
    std::string_view what;
    std::uint64_t bytes = 0;
    Safety safety = Safety::safe;
    std::string why;
    std::optional<std::string> identity;  // the object measured (platform::identity_token), for the clean to check
};
constexpr auto json_fields(std::type_identity<DevItem>) {
    namespace json = vusk_base::json;
    return std::tuple{json::field("path", &DevItem::path),     json::field("name", &DevItem::name),
                      json::field("what", &DevItem::what),     json::field("bytes", &DevItem::bytes),
                      json::field("safety", &DevItem::safety), json::field("why", &DevItem::why),
                      json::omit_empty("identity", &DevItem::identity)};
}

struct DevTool {
    std::string_view id;
    std::string_view name;
    std::uint64_t bytes = 0;
    std::uint64_t safe_bytes = 0;
    std::vector<DevItem> items;  // largest first
};
constexpr auto json_fields(std::type_identity<DevTool>) {
    namespace json = vusk_base::json;
    return std::tuple{json::field("id", &DevTool::id), json::field("name", &DevTool::name),
                      json::field("bytes", &DevTool::bytes), json::field("safeBytes", &DevTool::safe_bytes),
                      json::field("items", &DevTool::items)};
}

// Called with a tool's name and its position before the tool's places are measured.
using ToolStarted = std::function<void(std::string_view name, std::size_t position)>;

// Every tool with data, largest first (stable), each item with the identity of what was measured. The cancel flag
// is read before each tool and between candidates; the tools finished by then stay. Places that are missing, links,
// blocked or empty are left out. Never fails.
[[nodiscard]] std::vector<DevTool> scan(std::string_view home, const protect::Context& context,
                                        const std::atomic<bool>& cancel, const ToolStarted& started);

// The name shown for an entry of a split place: Xcode's DerivedData hash and Hugging Face's prefixes removed.
[[nodiscard]] std::string readable(std::string_view name, std::string_view tool);

// The safety and sentence of the most specific place (or broader umbrella place) that holds `path`; none for a
// path no place holds, or that cannot be normalized.
[[nodiscard]] std::optional<std::pair<Safety, std::string_view>> rule_for(std::string_view path,
                                                                         std::string_view home);

}  // namespace vusk_core::devtools
