#include "transactions.hpp"

#include <vusk_base/try.hpp>

#include "../log.hpp"

namespace vusk_desktop_lib::tables {

namespace core = vusk_core::engine;

namespace {

db::DbResult<void> put_row(db::Db& db, const core::Transaction& tx, std::string_view body) {
    auto session = db.lock();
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
    return {};
}

}  // namespace

bool Transactions::put(const core::Transaction& tx, std::string_view body) {
    if (auto saved = put_row(db_, tx, body); !saved) {
        log::warn(TRANSACTIONS_LOG, "the clean " + tx.id + " could not be recorded: " + saved.error().message);
        return false;
    }
    return true;
}

db::DbResult<std::vector<core::Transaction>> Transactions::list(std::uint32_t limit) {
    std::vector<core::Transaction> out;
    auto session = db_.lock();
    auto stmt = VUSK_TRY(session.prepare("SELECT body FROM transactions ORDER BY started_at DESC LIMIT ?1"));
    VUSK_TRY(stmt.bind(1, static_cast<std::int64_t>(limit)));
    for (;;) {
        const bool row = VUSK_TRY(stmt.step());
        if (!row) break;
        auto body = stmt.text(0);
        if (!body) continue;
        if (auto tx = core::read_transaction(*body)) out.push_back(std::move(*tx));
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
    {
        auto session = db_.lock();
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

bool Transactions::has(std::string_view id) {
    auto session = db_.lock();
    auto stmt = session.prepare("SELECT 1 FROM transactions WHERE id = ?1");
    if (!stmt || !stmt->bind(1, id)) return false;
    auto row = stmt->step();
    return row && *row;
}

}  // namespace vusk_desktop_lib::tables
