// One agent's token usage, summed from its transcript readings: sessions, replies and tokens, by day (ascending),
// by model and by project (largest token total first). `gather` keeps one ordered map per key kind, so days come
// out ordered and each merge costs a logarithmic lookup.
#pragma once
#include <algorithm>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <vusk_base/json/codec.hpp>
#include <vusk_core/agents/transcript.hpp>

namespace vusk_core::agents {

struct DayUsage {
    std::string day;
    std::uint64_t replies = 0;
    Tokens tokens;
    friend bool operator==(const DayUsage&, const DayUsage&) = default;
};
constexpr auto json_fields(std::type_identity<DayUsage>) {
    return std::tuple{json::field("day", &DayUsage::day), json::field("replies", &DayUsage::replies),
                      json::field("tokens", &DayUsage::tokens)};
}

struct ModelUsage {
    std::string model;
    std::uint64_t replies = 0;
    Tokens tokens;
    friend bool operator==(const ModelUsage&, const ModelUsage&) = default;
};
constexpr auto json_fields(std::type_identity<ModelUsage>) {
    return std::tuple{json::field("model", &ModelUsage::model), json::field("replies", &ModelUsage::replies),
                      json::field("tokens", &ModelUsage::tokens)};
}

struct ProjectUsage {
    std::string path;
    std::uint64_t sessions = 0;
    std::uint64_t replies = 0;
    Tokens tokens;
    friend bool operator==(const ProjectUsage&, const ProjectUsage&) = default;
};
constexpr auto json_fields(std::type_identity<ProjectUsage>) {
    return std::tuple{json::field("path", &ProjectUsage::path), json::field("sessions", &ProjectUsage::sessions),
                      json::field("replies", &ProjectUsage::replies), json::field("tokens", &ProjectUsage::tokens)};
}

struct Usage {
    std::uint64_t sessions = 0;
    std::uint64_t replies = 0;
    Tokens tokens;
    std::vector<DayUsage> by_day;
    std::vector<ModelUsage> by_model;
    std::vector<ProjectUsage> by_project;
    std::optional<std::uint64_t> last_reply;
};
constexpr auto json_fields(std::type_identity<Usage>) {
    return std::tuple{json::field("sessions", &Usage::sessions),   json::field("replies", &Usage::replies),
                      json::field("tokens", &Usage::tokens),       json::field("byDay", &Usage::by_day),
                      json::field("byModel", &Usage::by_model),    json::field("byProject", &Usage::by_project),
                      json::field("lastReply", &Usage::last_reply)};
}

// Sums one agent's readings, in file order. Readings with no reply count for nothing, not even as a session.
[[nodiscard]] Usage gather(const std::vector<Transcript>& readings);

// The records in their given (map) order, stably sorted by `key`, largest first.
template <class T, class Key>
[[nodiscard]] std::vector<T> sorted(std::vector<T> records, Key key) {
    std::stable_sort(records.begin(), records.end(), [&](const T& a, const T& b) { return key(a) > key(b); });
    return records;
}

}  // namespace vusk_core::agents
