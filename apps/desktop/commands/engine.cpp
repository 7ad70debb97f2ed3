#include "engine.hpp"

#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <map>
#include <mutex>
#include <set>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <vusk_core/volume.hpp>

#include "../log.hpp"
#include "leftovers.hpp"

namespace vusk_desktop_lib::commands::engine {

using dispatch::Reply;

namespace {

constexpr std::string_view LOCK_FILE = "quindle.lock";

db::DbResult<void> save_row(db::Db& db, const core::Transaction& tx) {
    const std::string body = tx.to_json();
    auto session = db.lock();
    auto stmt = VUSK_TRY(session.prepare("INSERT OR REPLACE INTO transactions (id, started_at, module, status, "
                                         "bytes_removed, bytes_held, body)\n"
                                         "             VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)"));
    VUSK_TRY_VOID(stmt.bind(1, std::string_view(tx.id)));
    VUSK_TRY_VOID(stmt.bind(2, static_cast<std::int64_t>(tx.started_at)));
    VUSK_TRY_VOID(stmt.bind(3, std::string_view(tx.module)));
    VUSK_TRY_VOID(stmt.bind(4, core::word_of(tx.status)));
    VUSK_TRY_VOID(stmt.bind(5, static_cast<std::int64_t>(tx.bytes_removed)));
    VUSK_TRY_VOID(stmt.bind(6, static_cast<std::int64_t>(tx.bytes_held)));
    VUSK_TRY_VOID(stmt.bind(7, std::string_view(body)));
    VUSK_TRY(stmt.step());
    return {};
}

// The free bytes of the volume holding "/"; a failed reading counts as 0.
std::uint64_t free_of_root() {
    const auto volume = vusk_core::volume::for_path("/");
    return volume ? volume->free : 0;
}

core::Reclaimed reclaimed(std::uint64_t bytes, std::uint64_t before) {
    const std::uint64_t after = free_of_root();
    return {bytes, static_cast<std::int64_t>(after) - static_cast<std::int64_t>(before)};
}

AppError no_history() { return AppError::engine(std::string(NO_HISTORY)); }

// Runs `work` on the blocking pool; an exception leaving it becomes the command's engine error
// "<opening><what>).", the runtime's description of the failure inside the brackets.
template <class F>
auto on_pool(App& app, std::string_view opening, F&& work) -> AppResult<std::invoke_result_t<F&>> {
    try {
        return app.runtime.block_on_pool(std::forward<F>(work));
    } catch (const std::exception& e) {
        return std::unexpected(AppError::engine(std::string(opening) + e.what() + ")."));
    } catch (...) {
        return std::unexpected(AppError::engine(std::string(opening) + "an unknown failure)."));
    }
}

// Which transactions an action holds, and which of them are running cleans.
struct TxLocks {
    std::mutex mutex;
    std::condition_variable freed;
    std::set<std::string, std::less<>> held;
    std::set<std::string, std::less<>> running;
};

TxLocks& tx_locks() {
    static TxLocks locks;
    return locks;
}

}  // namespace

TxLock::TxLock(const std::string& id) : id_(id) {
    auto& locks = tx_locks();
    std::unique_lock lock(locks.mutex);
    locks.freed.wait(lock, [&] { return !locks.held.contains(id_); });
    locks.held.insert(id_);
}

TxLock::~TxLock() {
    auto& locks = tx_locks();
    {
        std::lock_guard lock(locks.mutex);
        locks.held.erase(id_);
        if (running_) locks.running.erase(id_);
    }
    locks.freed.notify_all();
}

void TxLock::mark_running() {
    auto& locks = tx_locks();
    std::lock_guard lock(locks.mutex);
    locks.running.insert(id_);
    running_ = true;
}

bool is_running(const std::string& id) {
    auto& locks = tx_locks();
    std::lock_guard lock(locks.mutex);
    return locks.running.contains(id);
}

bool save(db::Db& db, const core::Transaction& tx) {
    if (auto saved = save_row(db, tx); !saved) {
        log::warn(LOG_TARGET, "the clean " + tx.id + " could not be recorded: " + saved.error().message);
        return false;
    }
    return true;
}

db::DbResult<std::vector<core::Transaction>> list(db::Db& db, std::uint32_t limit) {
    std::vector<core::Transaction> out;
    auto session = db.lock();
    auto stmt = VUSK_TRY(session.prepare("SELECT body FROM transactions ORDER BY started_at DESC LIMIT ?1"));
    VUSK_TRY_VOID(stmt.bind(1, static_cast<std::int64_t>(limit)));
    for (;;) {
        const bool row = VUSK_TRY(stmt.step());
        if (!row) break;
        auto body = stmt.text(0);
        if (!body) continue;
        if (auto tx = core::read_transaction(*body)) out.push_back(std::move(*tx));
    }
    return out;
}

std::vector<core::Transaction> all(db::Db& db, std::uint32_t limit) {
    auto listed = list(db, limit);
    if (!listed) log::warn(LOG_TARGET, "the cleanup history could not be read: " + listed.error().message);
    return listed ? std::move(*listed) : std::vector<core::Transaction>{};
}

std::optional<core::Transaction> load(db::Db& db, std::string_view id) {
    std::string body;
    {
        auto session = db.lock();
        auto stmt = session.prepare("SELECT body FROM transactions WHERE id = ?1");
        if (!stmt || !stmt->bind(1, id)) return std::nullopt;
        auto row = stmt->step();
        if (!row || !*row) return std::nullopt;
        auto text = stmt->text(0);
        if (!text) return std::nullopt;
        body = std::move(*text);
    }
    return core::read_transaction(body);
}

core::Recovery recovery_for(const std::optional<std::string>& data_folder) {
    if (data_folder) return core::Recovery::for_data_folder(*data_folder);
    const char* home = std::getenv("HOME");
    return core::Recovery::for_data_folder(std::string(home ? home : "") + "/.local/share/" +
                                           std::string(vusk_core::protect::BUNDLE_ID));
}

core::Recovery recovery(const App& app) { return recovery_for(app.data_folder); }

std::expected<InstanceLock, std::string> acquire_instance_lock(std::string_view data_folder) {
    auto folder = vusk_core::platform::make_dirs(data_folder, 0700);
    if (!folder) return std::unexpected("The data folder could not be made: " + folder.error().message() + ".");
    // O_PATH descriptors cannot be locked: open the lock file for writing relative to the folder.
    vusk_core::platform::Fd dir(::openat(folder->get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.get() < 0) return std::unexpected("The data folder could not be opened: " + std::string(std::strerror(errno)) + ".");
    vusk_core::platform::Fd fd(
        ::openat(dir.get(), std::string(LOCK_FILE).c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (fd.get() < 0)
        return std::unexpected("The instance lock could not be opened: " + std::string(std::strerror(errno)) + ".");
    if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
        if (errno == EWOULDBLOCK) return std::unexpected(std::string(ALREADY_RUNNING));
        return std::unexpected("The instance lock could not be taken: " + std::string(std::strerror(errno)) + ".");
    }
    return InstanceLock(std::move(fd));
}

void repair_at_start(db::Db& db, const std::optional<std::string>& data_folder) {
    const auto rec = recovery_for(data_folder);
    for (auto& tx : all(db, NEWEST_ROWS)) {
        if (!core::is_unfinished(tx.status)) continue;
        core::reconcile(tx, rec);
        save(db, tx);
        log::warn(LOG_TARGET, "repaired interrupted clean " + tx.id);
    }
    for (auto& tx : core::read_manifests(rec.home_folder)) {
        if (load(db, tx.id)) continue;
        if (core::is_unfinished(tx.status)) core::reconcile(tx, rec);
        save(db, tx);
        log::warn(LOG_TARGET, "recovered the record of " + tx.id + " from its manifest");
    }
}

AppResult<core::Transaction> undo_stored(db::Db& db, const core::Recovery& rec, std::string_view id) {
    const std::string key(id);
    if (is_running(key)) return std::unexpected(AppError::engine(std::string(STILL_RUNNING)));
    TxLock hold(key);
    // Read under the lock: a second undo that waited sees what the first one did.
    auto tx = load(db, id);
    if (!tx) return std::unexpected(AppError::engine(std::string(NOT_IN_HISTORY)));
    bool system = false;
    for (const auto& item : tx->items)
        if (item.outcome == core::Outcome::held && leftovers::is_system_leftover(item.path)) system = true;
    const auto result = system ? leftovers::undo(*tx, rec)
                               : core::restore(*tx, rec, [&db](const core::Transaction& t) { (void)save(db, t); });
    save(db, *tx);
    if (result.restored == 0 && !result.problems.empty()) {
        std::string message;
        for (const auto& problem : result.problems) message += (message.empty() ? "" : " ") + problem;
        return std::unexpected(AppError::engine(std::move(message)));
    }
    return std::move(*tx);
}

core::Reclaimed trim_stored(db::Db& db, const core::Recovery& rec, std::uint64_t limit,
                            const std::optional<std::string>& keep) {
    const auto txs = all(db, NEWEST_ROWS);
    const std::uint64_t before = free_of_root();
    std::uint64_t bytes = 0;
    for (const auto& id : core::over_limit(txs, limit, keep)) {
        if (is_running(id)) continue;
        TxLock hold(id);
        auto tx = load(db, id);
        if (!tx) continue;
        bytes += leftovers::holds_system_items(*tx) ? leftovers::purge(*tx) : core::purge(*tx, rec);
        save(db, *tx);
    }
    return reclaimed(bytes, before);
}

core::Reclaimed empty_stored(db::Db& db, const core::Recovery& rec, const EmptyArgs& args) {
    const std::uint64_t before = free_of_root();
    if (!args.older_than_days && !args.everything.value_or(false)) return reclaimed(0, before);
    const std::optional<std::uint64_t> cutoff =
        args.older_than_days ? std::optional(core::cutoff_for(core::now_seconds(), *args.older_than_days))
                             : std::nullopt;
    std::uint64_t bytes = 0;
    for (const auto& listed : all(db, NEWEST_ROWS)) {
        if (listed.bytes_held == 0 || (cutoff && listed.started_at > *cutoff) || is_running(listed.id)) continue;
        TxLock hold(listed.id);
        auto tx = load(db, listed.id);
        if (!tx || tx->bytes_held == 0) continue;
        bytes += leftovers::holds_system_items(*tx) ? leftovers::purge(*tx) : core::purge(*tx, rec);
        save(db, *tx);
    }
    return reclaimed(bytes, before);
}

core::Reclaimed purge_stored(db::Db& db, const core::Recovery& rec, const std::vector<std::string>& ids) {
    const std::uint64_t before = free_of_root();
    std::uint64_t bytes = 0;
    for (const auto& id : ids) {
        if (is_running(id)) continue;
        TxLock hold(id);
        auto tx = load(db, id);
        if (!tx) continue;
        bytes += leftovers::holds_system_items(*tx) ? leftovers::purge(*tx) : core::purge(*tx, rec);
        save(db, *tx);
    }
    return reclaimed(bytes, before);
}

Reply transactions_list(App& app, const ListArgs& args) {
    if (!app.db) return std::unexpected(no_history());
    // A history that cannot be read is said so, never shown as an empty one.
    auto listed = list(*app.db, args.limit.value_or(200));
    if (!listed) return std::unexpected(AppError::engine("The cleanup history could not be read: " + listed.error().message));
    return dispatch::reply(*listed);
}

Reply transaction_undo(App& app, const UndoArgs& args) {
    if (!app.db) return std::unexpected(no_history());
    const auto rec = recovery(app);
    auto undone = VUSK_TRY(on_pool(app, "Undo could not finish (", [&] { return undo_stored(*app.db, rec, args.id); }));
    auto tx = VUSK_TRY(std::move(undone));
    return dispatch::Json{tx.to_json()};
}

Reply transactions_purge(App& app, const PurgeArgs& args) {
    if (!app.db) return std::unexpected(no_history());
    const auto rec = recovery(app);
    auto freed = VUSK_TRY(
        on_pool(app, "Recovery could not be emptied (", [&] { return purge_stored(*app.db, rec, args.ids); }));
    return dispatch::reply(freed);
}

Reply recovery_status(App& app) {
    if (!app.db) return std::unexpected(no_history());
    return dispatch::reply(core::status_of(all(*app.db, NEWEST_ROWS)));
}

Reply recovery_trim(App& app, const TrimArgs& args) {
    if (!app.db) return std::unexpected(no_history());
    const auto rec = recovery(app);
    auto freed = VUSK_TRY(on_pool(app, "Recovery could not be trimmed (",
                                  [&] { return trim_stored(*app.db, rec, args.limit_bytes, args.keep); }));
    return dispatch::reply(freed);
}

Reply recovery_empty(App& app, const EmptyArgs& args) {
    if (!app.db) return std::unexpected(no_history());
    const auto rec = recovery(app);
    auto freed =
        VUSK_TRY(on_pool(app, "Recovery could not be emptied (", [&] { return empty_stored(*app.db, rec, args); }));
    return dispatch::reply(freed);
}

}  // namespace vusk_desktop_lib::commands::engine
