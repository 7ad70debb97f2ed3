#include "dupes.hpp"

#include <exception>
#include <limits>
#include <utility>

#include <vusk_base/json/message.hpp>

#include <vusk_base/clock.hpp>

namespace vusk_desktop_lib::commands::dupes {

namespace {

constexpr const char* SELECT_HASH = "SELECT hash FROM dupe_hashes WHERE path = ?1 AND size = ?2 AND mtime = ?3";
constexpr const char* UPSERT_HASH =
    "INSERT INTO dupe_hashes (path, size, mtime, hash, seen)\n"
    "VALUES (?1, ?2, ?3, ?4, ?5)\n"
    "ON CONFLICT(path) DO UPDATE SET\n"
    "size = excluded.size, mtime = excluded.mtime,\n"
    "hash = excluded.hash, seen = excluded.seen";

constexpr std::uint64_t MAX_BINDABLE = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());

std::optional<core::Digest> lookup(db::Db& db, std::string_view path, std::uint64_t size, std::uint32_t mtime) {
    if (size > MAX_BINDABLE) return std::nullopt;
    auto session = db.lock();
    auto stmt = session.prepare(SELECT_HASH);
    if (!stmt || !stmt->bind(1, path) || !stmt->bind(2, static_cast<std::int64_t>(size)) ||
        !stmt->bind(3, static_cast<std::int64_t>(mtime)))
        return std::nullopt;
    const auto row = stmt->step();
    if (!row || !*row) return std::nullopt;
    const auto blob = stmt->blob(0);
    if (!blob || blob->size() != core::Digest{}.size()) return std::nullopt;
    core::Digest digest{};
    std::copy(blob->begin(), blob->end(), digest.begin());
    return digest;
}

std::int64_t wall_seconds() { return static_cast<std::int64_t>(vusk_base::clock::unix_seconds()); }

}  // namespace

std::optional<core::Digest> SqliteHashes::get(std::string_view path, std::uint64_t size, std::uint32_t mtime) {
    {
        const std::lock_guard hold(mutex_);
        for (auto row = waiting_.rbegin(); row != waiting_.rend(); ++row)
            if (row->path == path) {
                if (row->size == size && row->mtime == mtime) return row->digest;
                return std::nullopt;
            }
    }
    return lookup(db_, path, size, mtime);
}

void SqliteHashes::put(std::string_view path, std::uint64_t size, std::uint32_t mtime, const core::Digest& digest) {
    if (size > MAX_BINDABLE) return;
    const std::lock_guard hold(mutex_);
    waiting_.push_back({std::string(path), size, mtime, digest});
    if (waiting_.size() >= STORE_BATCH || std::chrono::steady_clock::now() - stored_ >= STORE_EVERY) store_locked();
}

void SqliteHashes::store() {
    const std::lock_guard hold(mutex_);
    store_locked();
}

void SqliteHashes::store_locked() {
    stored_ = std::chrono::steady_clock::now();
    if (waiting_.empty()) return;
    const auto rows = std::exchange(waiting_, {});
    auto session = db_.lock();
    // A digest can always be computed again, so its commit skips the disk flush (WAL keeps the file sound); the
    // next commit of anything else flushes it with its own. Back to FULL before the lock goes.
    if (!session.exec("PRAGMA synchronous = NORMAL")) return;
    if (session.exec("BEGIN")) {
        if (auto stmt = session.prepare(UPSERT_HASH)) {
            for (const auto& row : rows) {
                if (stmt->bind(1, row.path) && stmt->bind(2, static_cast<std::int64_t>(row.size)) &&
                    stmt->bind(3, static_cast<std::int64_t>(row.mtime)) && stmt->bind_blob(4, row.digest) &&
                    stmt->bind(5, seen_))
                    (void)stmt->step();
                stmt->reset();
            }
        }
        if (!session.exec("COMMIT")) (void)session.exec("ROLLBACK");
    }
    (void)session.exec("PRAGMA synchronous = FULL");
}

dispatch::Reply dupes_start(App& app, const StartArgs& args) {
    const auto cancel = app.state.begin_dupes();
    const core::DupeOptions options = args.options.value_or(core::DupeOptions{});
    decode::EventChannel events = args.on_event;
    auto work = [&]() -> dispatch::Reply {
        const auto start = core::Clock::now();
        core::Collected collected;
        {
            auto tree = VUSK_TRY(app.state.tree->read());
            const std::uint32_t root = args.root.value_or(tree->root());
            if (!tree->contains(root)) return std::unexpected(AppError::unknown_node());
            collected = core::take_candidates(*tree, root, options);
        }  // the tree is released here, before the first file is read
        std::optional<SqliteHashes> cache;
        if (app.db) cache.emplace(*app.db, wall_seconds());
        const auto send_progress = [&](const core::DupeProgress& p) {
            (void)events.send(vusk_base::json::message("progress", p));
        };
        auto report = core::search(std::move(collected), options, cache ? &*cache : nullptr, *cancel,
                                   send_progress, start);
        (void)events.send(vusk_base::json::message("done", report));
        return dispatch::reply(report);
    };
    return VUSK_TRY(dispatch::on_pool(app, {std::string(NOT_FINISHED)}, work));
}

dispatch::Reply dupes_cancel(App& app) {
    app.state.dupes_flag.cancel();
    return dispatch::null_reply();
}

}  // namespace vusk_desktop_lib::commands::dupes
