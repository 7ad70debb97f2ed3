#include "transactions.hpp"

#include <vusk_base/try.hpp>

#include "../log.hpp"

namespace vusk_desktop_lib::tables {

namespace core = vusk_core::engine;

namespace {

// The statement and the row's changes commit together or not at all.
template <class Work>
db::DbResult<void> in_transaction(db::Session& session, Work work) {
    VUSK_TRY(session.exec("BEGIN IMMEDIATE"));
    if (auto done = work(); !done) {
        (void)session.exec("ROLLBACK");
        return done;
    }
    if (auto committed = session.exec("COMMIT"); !committed) {
        (void)session.exec("ROLLBACK");
        return committed;
    }
    return {};
}

db::DbResult<void> put_row(db::Db& db, const core::Transaction& tx, std::string_view body) {
    auto session = db.lock();
    return in_transaction(session, [&]() -> db::DbResult<void> {
        auto stmt = VUSK_TRY(session.prepare("INSERT OR REPLACE INTO transactions (id, started_at, module, status, "
                                             "bytes_removed, bytes_held, body)\n"
                                             "             VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)"));
        VUSK_TRY(stmt.bind(1, std::string_view(tx.id)));
        VUSK_TRY(stmt.bind(2, static_cast<std::int64_t>(tx.started_at)));
        VUSK_TRY(stmt.bind(3, std::string_view(tx.module)));
        VUSK_TRY(stmt.bind(4, core::word_of(tx.status)));
        VUSK_TRY(stmt.bind(5, static_cast<std::int64_t>(tx.bytes_removed)));
        VUSK_TRY(stmt.bind(6, static_cast<std::int64_t>(tx.bytes_held)));
        VUSK_TRY(stmt.bind(7, body));
        VUSK_TRY(stmt.step());
        // The whole body supersedes what was appended to the one before it.
        auto dropped = VUSK_TRY(session.prepare("DELETE FROM transaction_changes WHERE id = ?1"));
        VUSK_TRY(dropped.bind(1, std::string_view(tx.id)));
        VUSK_TRY(dropped.step());
        return {};
    });
}

// Appends a change to an existing row. The row itself is left alone: SQLite writes a row again whole, body and
// all, so keeping its plain columns (which nothing reads) in step at every change would cost the whole body each
// time; they follow at the next whole save.
db::DbResult<bool> put_change_row(db::Db& db, const core::Transaction& tx, std::string_view change) {
    auto session = db.lock();
    bool stored = false;
    VUSK_TRY(in_transaction(session, [&]() -> db::DbResult<void> {
        auto row = VUSK_TRY(session.prepare("SELECT 1 FROM transactions WHERE id = ?1"));
        VUSK_TRY(row.bind(1, std::string_view(tx.id)));
        stored = VUSK_TRY(row.step());
        if (!stored) return {};
        auto stmt = VUSK_TRY(session.prepare(
            "INSERT INTO transaction_changes (id, seq, body) "
            "VALUES (?1, (SELECT coalesce(max(seq), 0) + 1 FROM transaction_changes WHERE id = ?1), ?2)"));
        VUSK_TRY(stmt.bind(1, std::string_view(tx.id)));
        VUSK_TRY(stmt.bind(2, change));
        VUSK_TRY(stmt.step());
        return {};
    }));
    return stored;
}

// The changes appended to the row of `id`, in order; `stmt` is the prepared query, run again for each row.
db::DbResult<std::vector<std::string>> changes_of(db::Statement& stmt, std::string_view id) {
    stmt.reset();
    VUSK_TRY(stmt.bind(1, id));
    std::vector<std::string> out;
    for (;;) {
        const bool row = VUSK_TRY(stmt.step());
        if (!row) break;
        auto text = stmt.text(0);
        if (!text) break;  // the changes after an unreadable one are left out, as read_stored does
        out.push_back(std::move(*text));
    }
    return out;
}

constexpr std::string_view CHANGES_OF = "SELECT body FROM transaction_changes WHERE id = ?1 ORDER BY seq";

}  // namespace

bool Transactions::put(const core::Transaction& tx, std::string_view body) {
    auto saved = put_row(db_, tx, body);
    out_of_room_ = !saved && db::is_full(saved.error());
    if (!saved) {
        log::warn(TRANSACTIONS_LOG, "the clean " + tx.id + " could not be recorded: " + saved.error().message);
        return false;
    }
    return true;
}

bool Transactions::put_change(const core::Transaction& tx, std::string_view change) {
    auto saved = put_change_row(db_, tx, change);
    out_of_room_ = !saved && db::is_full(saved.error());
    if (!saved) {
        log::warn(TRANSACTIONS_LOG, "the clean " + tx.id + " could not be recorded: " + saved.error().message);
        return false;
    }
    return *saved;
}

db::DbResult<std::vector<core::Transaction>> Transactions::list(std::uint32_t limit) {
    std::vector<core::Transaction> out;
    auto session = db_.lock();
    // Newest first in the order of engine::started_before: within one second, by the id (a longer id is later).
    auto stmt = VUSK_TRY(session.prepare(
        "SELECT id, body FROM transactions ORDER BY started_at DESC, length(id) DESC, id DESC LIMIT ?1"));
    VUSK_TRY(stmt.bind(1, static_cast<std::int64_t>(limit)));
    auto changes = VUSK_TRY(session.prepare(CHANGES_OF));
    for (;;) {
        const bool row = VUSK_TRY(stmt.step());
        if (!row) break;
        auto id = stmt.text(0);
        auto body = stmt.text(1);
        if (!id || !body) continue;
        const auto appended = VUSK_TRY(changes_of(changes, *id));
        if (auto tx = core::read_stored(*body, appended)) out.push_back(std::move(*tx));
    }
    return out;
}

vusk_core::error::Result<std::vector<core::Transaction>> Transactions::newest(std::uint32_t limit) {
    auto listed = list(limit);
    if (!listed) return std::unexpected(vusk_core::error::Error::refused(listed.error().message));
    return std::move(*listed);
}

std::optional<core::Transaction> Transactions::load(std::string_view id) {
    std::string body;
    std::vector<std::string> appended;
    {
        auto session = db_.lock();
        auto stmt = session.prepare("SELECT body FROM transactions WHERE id = ?1");
        if (!stmt || !stmt->bind(1, id)) return std::nullopt;
        auto row = stmt->step();
        if (!row || !*row) return std::nullopt;
        auto text = stmt->text(0);
        if (!text) return std::nullopt;
        body = std::move(*text);
        auto changes = session.prepare(CHANGES_OF);
        if (!changes) return std::nullopt;
        auto read = changes_of(*changes, id);
        if (!read) return std::nullopt;
        appended = std::move(*read);
    }
    return core::read_stored(body, appended);
}

bool Transactions::has(std::string_view id) {
    auto session = db_.lock();
    auto stmt = session.prepare("SELECT 1 FROM transactions WHERE id = ?1");
    if (!stmt || !stmt->bind(1, id)) return false;
    auto row = stmt->step();
    return row && *row;
}

}  // namespace vusk_desktop_lib::tables
