// The transactions table of quindle.db: the engine's store of cleanup records, one row per transaction with its
// compact JSON body as last saved whole, and in transaction_changes what its later saves appended. Every call
// locks the database for its one statement (a write and its changes in one SQL transaction); every value is a
// bound parameter. An object is one caller's: it remembers whether its own last write found the disk full.
#pragma once
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include <vusk_core/engine/store.hpp>

#include "../db.hpp"

namespace vusk_desktop_lib::tables {

// The log target the engine's records have always used.
inline constexpr std::string_view TRANSACTIONS_LOG = "vusk_desktop_lib::commands::engine";

class Transactions : public vusk_core::engine::TxStore {
public:
    explicit Transactions(db::Db& db) : db_(db) {}

    // Replaces the row of the transaction's id; false (and a log line) when it could not be stored.
    [[nodiscard]] bool put(const vusk_core::engine::Transaction& tx, std::string_view body) override;
    // Appends to the row of the transaction's id (its plain columns follow at the next whole save); false (and a
    // log line when the database failed) otherwise.
    [[nodiscard]] bool put_change(const vusk_core::engine::Transaction& tx, std::string_view change) override;
    [[nodiscard]] std::optional<vusk_core::engine::Transaction> load(std::string_view id) override;
    [[nodiscard]] bool has(std::string_view id) override;
    [[nodiscard]] vusk_core::error::Result<std::vector<vusk_core::engine::Transaction>> newest(
        std::uint32_t limit) override;
    // The same with the database's own error (a damaged file).
    [[nodiscard]] db::DbResult<std::vector<vusk_core::engine::Transaction>> list(std::uint32_t limit);
    // The last put or put_change of this object failed for a full disk (SQLITE_FULL).
    [[nodiscard]] bool out_of_room() const override { return out_of_room_; }

private:
    db::Db& db_;
    bool out_of_room_ = false;
};

// The history's store for one job when a database is registered, else none: a run without one refuses with the
// engine's own sentence.
class JobStore {
public:
    explicit JobStore(db::Db* db) {
        if (db) table_.emplace(*db);
    }
    [[nodiscard]] Transactions* get() { return table_ ? &*table_ : nullptr; }

private:
    std::optional<Transactions> table_;
};

}  // namespace vusk_desktop_lib::tables
