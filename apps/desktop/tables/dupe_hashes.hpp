// The dupe_hashes table of quindle.db and its store, the duplicate search's hash cache: each file's digest kept
// by its path with the size and modification time it had. Every value is a bound parameter.
#pragma once
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include <vusk_core/dupes/search.hpp>

#include "../db.hpp"

namespace vusk_desktop_lib::tables {

namespace core = vusk_core::dupes;

// The hash cache of one search over the table dupe_hashes, safe to call from several threads. Lookups use one
// SELECT prepared for the cache's life. The files the search expects are looked up ahead by a thread of the
// cache's own, LOOKUP_BATCH at a time in path order in one read transaction (one database lock each), at most
// LOOKUP_AHEAD answers ahead of the askers, so the hashing threads wait for the database only when they catch up
// with it; a transaction per file cost more than reading it. Without that thread the asker that needs a batch
// looks it up while the others go on.
// Stores are written by a writer thread of the cache's own, so the hashing threads never wait for the database:
// it wakes every STORE_EVERY, or at once when STORE_AT rows wait, and writes what waits in path order (the table's
// index is walked forwards), STORE_BATCH rows to a transaction with one upsert kept for the cache's life, the
// database unlocked between them so lookups go on. The very first store, and all when no thread can be had, is
// written by put itself; the rest when the cache goes. Failures are misses (get) or dropped (put).
class SqliteHashes final : public core::HashCache {
public:
    static constexpr std::size_t STORE_BATCH = 8192;
    static constexpr std::size_t STORE_AT = 8192;
    static constexpr std::chrono::milliseconds STORE_EVERY{250};
    static constexpr std::size_t LOOKUP_BATCH = 512;
    static constexpr std::size_t LOOKUP_AHEAD = 8192;

    SqliteHashes(db::Db& db, std::int64_t seen) : db_(db), seen_(seen) {}
    SqliteHashes(const SqliteHashes&) = delete;
    SqliteHashes& operator=(const SqliteHashes&) = delete;
    ~SqliteHashes() override;
    [[nodiscard]] std::optional<core::Digest> get(std::string_view path, std::uint64_t size,
                                                  std::uint32_t mtime) override;
    void put(std::string_view path, std::uint64_t size, std::uint32_t mtime, const core::Digest& digest) override;
    void expect(std::span<const core::CacheKey> keys) override;
    // Looks the candidates up ahead as expect() does; a file passed over is not looked up, or its answer dropped.
    bool expect_candidates(std::span<const core::Candidate> files) override;
    void pass(std::string_view path) override;
    // Writes what waits now.
    void store();

private:
    struct Row {
        std::uint64_t size;
        std::uint32_t mtime;
        core::Digest digest;
    };
    // A looked-up file: its digest when the table had one for the key.
    struct Found {
        std::uint64_t size;
        std::uint32_t mtime;
        std::optional<core::Digest> digest;
    };
    struct PathHash {
        using is_transparent = void;
        std::size_t operator()(std::string_view path) const { return std::hash<std::string_view>{}(path); }
    };
    using Rows = std::unordered_map<std::string, Row, PathHash, std::equal_to<>>;

    // The table's digest for one key; the database is locked by `session`.
    std::optional<core::Digest> select(db::Session& session, const core::CacheKey& key);
    // Looks up the next batch of expected keys into found_; false when none is left. The caller holds fetcher_;
    // mutex_ is taken only to claim the batch and to file its answers (expect() never comes while a get runs).
    bool look_ahead();
    // Looks up the claimed `batch` (keys of generation `generation`) and files the answers; `hold` (on mutex_)
    // is let go while the database is asked and held again on return.
    void look_up_locked(std::unique_lock<std::mutex>& hold, std::span<const core::CacheKey> batch,
                        std::uint64_t generation);
    // Whether `path` was passed over, forgetting it; the caller holds mutex_.
    bool take_passed_locked(std::string_view path);
    // expect() and expect_candidates(): one of them told, the other empty.
    void expect_these(std::span<const core::CacheKey> keys, std::span<const core::Candidate> files);
    // How many keys are told, and the next batch of them claimed; the caller holds mutex_.
    [[nodiscard]] std::size_t expected_count_locked() const;
    std::vector<core::CacheKey> claim_locked();
    // The look-ahead thread's loop, until stopping_.
    void look_behind();
    // Whether the look-ahead thread will still answer a key not found yet; the caller holds mutex_.
    [[nodiscard]] bool lookup_pending_locked() const;
    // The found_ answer for the key, taken, when there is one: none, or the digest or its absence.
    std::optional<std::optional<core::Digest>> take_found_locked(std::string_view path, std::uint64_t size,
                                                               std::uint32_t mtime, bool& other_key);
    // Writes the waiting rows; the caller holds writer_.
    void write_waiting();
    // The writer thread's loop, until stopping_.
    void write_behind();
    // Whether the waiting rows are to be written now; the caller holds mutex_.
    [[nodiscard]] bool due_locked() const;

    db::Db& db_;
    std::int64_t seen_;
    std::mutex writer_;   // one writer of stores at a time; taken before mutex_, never while it is held
    std::mutex fetcher_;  // one look-ahead at a time; taken before mutex_, never while it is held
    std::mutex mutex_;    // guards the members below, held for memory only, never while waiting for the database
    std::optional<db::Statement> select_;  // used, made and finalised only under the database lock
    std::optional<db::Statement> upsert_;  // likewise, and by the holder of writer_ only
    Rows waiting_;                         // stored, not yet written
    Rows writing_;                         // being written by the holder of writer_; only it changes them
    std::chrono::steady_clock::time_point stored_{};
    std::span<const core::CacheKey> expected_;
    std::span<const core::Candidate> candidates_;  // told instead of expected_
    std::size_t next_expected_ = 0;
    std::uint64_t generation_ = 0;  // counts expect() calls
    std::unordered_map<std::string_view, Found> found_;  // looked up ahead, not yet asked for
    // Passed over, or asked of the table, before their answer came (copies: an asker's path may be its own).
    std::unordered_set<std::string, PathHash, std::equal_to<>> passed_;
    bool in_flight_ = false;          // the look-ahead thread is asking the database for a batch
    std::condition_variable looked_;  // askers waiting for the look-ahead thread, and expect() for its batch
    std::condition_variable want_;    // the look-ahead thread's, with mutex_
    bool looking_ = false;            // the look-ahead thread runs
    std::atomic<int> lookup_waits_{0};  // lookups waiting for the database, which the writer lets go first
    bool no_look_thread_ = false;     // it could not be started: askers look ahead themselves
    std::thread look_thread_;         // joined in the destructor
    std::condition_variable wake_;  // the writer thread's, with mutex_
    bool stopping_ = false;
    bool no_thread_ = false;  // the writer thread could not be started: put writes
    std::thread write_thread_;  // joined in the destructor, before the rest goes
};

}  // namespace vusk_desktop_lib::tables
