// Privacy traces: the files in which browsers, the desktop's recent-items list and the shell keep a record of
// what the user did, found below the protection context's home folder, measured, and labelled per kind. Finds
// and measures only; every part passed the protection check. Cost: one walk of each candidate folder.
#pragma once
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <vusk_base/json/codec.hpp>
#include <vusk_core/protect.hpp>

namespace vusk_core::traces {

namespace json = vusk_base::json;

enum class TraceKind : std::uint8_t { history, cookies, cache, autofill, sessions, recent_items, shell_history };
constexpr auto json_words(std::type_identity<TraceKind>) {
    return std::array{json::Word{TraceKind::history, "history"},       json::Word{TraceKind::cookies, "cookies"},
                      json::Word{TraceKind::cache, "cache"},           json::Word{TraceKind::autofill, "autofill"},
                      json::Word{TraceKind::sessions, "sessions"},     json::Word{TraceKind::recent_items, "recentItems"},
                      json::Word{TraceKind::shell_history, "shellHistory"}};
}

struct TracePart {
    std::string path;
    std::uint64_t bytes = 0;
    std::optional<std::string> identity;  // of the file or folder when found ("DEV:INO")
};
constexpr auto json_fields(std::type_identity<TracePart>) {
    return std::tuple{json::field("path", &TracePart::path), json::field("bytes", &TracePart::bytes),
                      json::omit_empty("identity", &TracePart::identity)};
}

struct Trace {
    std::string id;
    std::string owner;
    std::optional<std::string> app_path;
    TraceKind kind{};
    std::string_view label;
    std::string_view note;
    std::vector<TracePart> parts;
    std::uint64_t bytes = 0;
    bool running = false;
    bool default_on = false;
};
constexpr auto json_fields(std::type_identity<Trace>) {
    return std::tuple{json::field("id", &Trace::id),         json::field("owner", &Trace::owner),
                      json::field("appPath", &Trace::app_path), json::field("kind", &Trace::kind),
                      json::field("label", &Trace::label),   json::field("note", &Trace::note),
                      json::field("parts", &Trace::parts),   json::field("bytes", &Trace::bytes),
                      json::field("running", &Trace::running), json::field("defaultOn", &Trace::default_on)};
}

// The programs of the running processes: each /proc/<pid>/exe's target (the "proc" root applies).
[[nodiscard]] std::vector<std::string> running_programs();
// The traces in their fixed order; `running` are the programs of running processes.
[[nodiscard]] std::vector<Trace> find(const protect::Context& context, std::span<const std::string> running);

}  // namespace vusk_core::traces
