// The duplicate-search commands: dupes_start runs the core search (vusk_core/dupes) on the blocking pool with the
// database's hash cache and streams its progress; dupes_cancel winds it down. The tree's shared lock is held only
// while the candidates are copied out, so a new scan never waits for the reading.
#pragma once
#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <vusk_core/dupes/search.hpp>

#include "../app.hpp"
#include "../decode.hpp"
#include "../answer.hpp"

namespace vusk_desktop_lib::commands::dupes {

namespace core = vusk_core::dupes;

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

// The hash cache of one search over the table dupe_hashes: each lookup holds the database mutex for its one
// statement. Stores are written together, one transaction for up to STORE_BATCH rows, at most every
// STORE_EVERY (the first at once) and the rest when the cache goes: a commit per digest cost more than the
// hashing. Failures are misses (get) or dropped (put).
class SqliteHashes final : public core::HashCache {
public:
    static constexpr std::size_t STORE_BATCH = 512;
    static constexpr std::chrono::milliseconds STORE_EVERY{250};

    SqliteHashes(db::Db& db, std::int64_t seen) : db_(db), seen_(seen) {}
    SqliteHashes(const SqliteHashes&) = delete;
    SqliteHashes& operator=(const SqliteHashes&) = delete;
    ~SqliteHashes() override { store(); }
    [[nodiscard]] std::optional<core::Digest> get(std::string_view path, std::uint64_t size,
                                                  std::uint32_t mtime) override;
    void put(std::string_view path, std::uint64_t size, std::uint32_t mtime, const core::Digest& digest) override;
    // Writes what waits now.
    void store();

private:
    struct Row {
        std::string path;
        std::uint64_t size;
        std::uint32_t mtime;
        core::Digest digest;
    };
    void store_locked();

    db::Db& db_;
    std::int64_t seen_;
    std::mutex mutex_;  // guards the rows below, never held while waiting for anything but the database
    std::vector<Row> waiting_;
    std::chrono::steady_clock::time_point stored_{};
};

inline constexpr std::string_view NOT_FINISHED = "The duplicate search did not finish: ";

[[nodiscard]] dispatch::Reply dupes_start(App& app, const StartArgs& args);
[[nodiscard]] dispatch::Reply dupes_cancel(App& app);

}  // namespace vusk_desktop_lib::commands::dupes
