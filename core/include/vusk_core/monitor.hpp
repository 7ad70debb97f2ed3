// The growth history of one watched folder: settled file changes become byte differences per immediate child,
// summed over the last minute, five minutes and hour, with a twelve-step sparkline. Pure: no threads, no clock
// (every call is given the time), no file access. `sizes` keeps one entry per file seen for the monitor's life.
#pragma once
#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

#include <vusk_base/json/codec.hpp>

namespace vusk_core::monitor {

enum class Change : std::uint8_t { created, modified, removed };

struct FileChange {
    std::string path;        // absolute, as the watcher reported it
    std::uint64_t size = 0;  // 0 when its metadata could not be read
    std::uint32_t at = 0;    // the frame's Unix seconds
    Change change = Change::modified;
};

struct GrowthRow {
    std::string path;  // the watched folder joined with the child's name
    std::string name;
    std::array<std::int64_t, 3> windows{};  // the last 60, 300 and 3600 seconds
    std::uint32_t events = 0;
    std::array<std::int64_t, 12> spark{};  // per 300 s of the last hour, oldest first

    friend bool operator==(const GrowthRow&, const GrowthRow&) = default;
};
constexpr auto json_fields(std::type_identity<GrowthRow>) {
    namespace json = vusk_base::json;
    return std::tuple{json::field("path", &GrowthRow::path), json::field("name", &GrowthRow::name),
                      json::field("windows", &GrowthRow::windows), json::field("events", &GrowthRow::events),
                      json::field("spark", &GrowthRow::spark)};
}

// One message of the monitor's channel, sent bare (not as {"event", "data"}).
struct GrowthFrame {
    std::uint32_t at = 0;
    std::vector<GrowthRow> rows;
    std::int64_t total = 0;  // the rows' 60-second windows summed
    std::uint64_t seen = 0;
};
constexpr auto json_fields(std::type_identity<GrowthFrame>) {
    namespace json = vusk_base::json;
    return std::tuple{json::field("at", &GrowthFrame::at), json::field("rows", &GrowthFrame::rows),
                      json::field("total", &GrowthFrame::total), json::field("seen", &GrowthFrame::seen)};
}

inline constexpr std::uint32_t HOUR = 3600;
inline constexpr std::array<std::uint32_t, 3> WINDOWS{60, 300, 3600};
inline constexpr std::uint32_t SPARK_STEP = 300;

class Growth {
public:
    // `root` in canonical form (the watcher's paths are compared with it by whole components).
    explicit Growth(std::string root);

    // Adds one settled change of a file under the root; a path outside it, or the root itself, is ignored.
    // A creation adds its size less the size last known for the path, so a file replaced by an atomic save
    // between two frames is not counted twice.
    void record(const FileChange& change);
    // Forgets history older than an hour before `now`.
    void prune(std::uint32_t now);
    // The children with a non-zero window: by |60 s| then |3600 s| largest first, then by name bytes.
    [[nodiscard]] std::vector<GrowthRow> rows(std::uint32_t now) const;
    // The frame of `now`: prune, then rows, their total and `seen`.
    [[nodiscard]] GrowthFrame frame(std::uint32_t now);

    [[nodiscard]] const std::string& root() const { return root_; }
    [[nodiscard]] std::uint64_t seen() const { return seen_; }
    [[nodiscard]] std::size_t files_known() const { return sizes_.size(); }

private:
    struct Step {
        std::uint32_t at;
        std::int64_t delta;
    };
    std::string root_;
    std::unordered_map<std::string, std::uint64_t> sizes_;
    std::unordered_map<std::string, std::vector<Step>> history_;
    std::uint64_t seen_ = 0;
};

// The text of raw path bytes with invalid UTF-8 replaced; the last component, or the whole path when the last
// component is not an ordinary name.
[[nodiscard]] std::string display_name(std::string_view path);

}  // namespace vusk_core::monitor
