// Where the engine keeps its records: the store interface the database implements outside the core, and the
// change texts that let a growing record be saved without writing every item again at each save.
#pragma once
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <vusk_core/engine/transaction.hpp>
#include <vusk_core/error.hpp>

namespace vusk_core::engine {

// A save of what changed since the last one: the record's head fields and the items from `from` on, as the
// compact text {"from":n,"record":{<the record, its items array holding only those items>}}.
[[nodiscard]] std::string change_text(const Transaction& tx, std::size_t from, std::size_t to);
// Lays one change over a record: its head fields and its items replace the record's. False, the record as it
// was, when the text does not read as a change of this record (another id, items beyond its end).
[[nodiscard]] bool apply_change(Transaction& tx, std::string_view change);
// The record a store holds: its last whole body with the changes appended since, in order. The changes after
// one that cannot be read are left out: each was written after it. None when the body does not read.
[[nodiscard]] std::optional<Transaction> read_stored(std::string_view body, std::span<const std::string> changes);

// The transactions' store. Each call is whole on its own: the store locks for its one statement.
class TxStore {
public:
    virtual ~TxStore() = default;
    // Stores `body` (exactly what tx.to_json() gives) as the record of tx.id, replacing an older one and every
    // change appended to it. Only the head fields of `tx` are read. False when it was not stored.
    [[nodiscard]] virtual bool put(const Transaction& tx, std::string_view body) = 0;
    // Appends `change` (what change_text gives) to the stored record of tx.id. Only the head fields of `tx` are
    // read. False when it was not stored, and when no record of tx.id is stored.
    [[nodiscard]] virtual bool put_change(const Transaction& tx, std::string_view change) = 0;
    // The stored record, its changes applied; none for no record, a read error or a body that does not parse.
    [[nodiscard]] virtual std::optional<Transaction> load(std::string_view id) = 0;
    // A record is stored under the id (parsing nothing).
    [[nodiscard]] virtual bool has(std::string_view id) = 0;
    // At most `limit` records, newest startedAt first; rows that do not parse are skipped. A read error is an
    // error, never an empty list.
    [[nodiscard]] virtual error::Result<std::vector<Transaction>> newest(std::uint32_t limit) = 0;
    // The last put or put_change failed, and for want of room on the store's disk (a full disk), which freeing
    // some room may cure, rather than for another cause.
    [[nodiscard]] virtual bool out_of_room() const { return false; }

    [[nodiscard]] bool save(const Transaction& tx) { return put(tx, tx.to_json()); }
    // Saves the head and the items [from, to): those that changed since the record was last saved.
    [[nodiscard]] bool save_items(const Transaction& tx, std::size_t from, std::size_t to) {
        return put_change(tx, change_text(tx, from, to));
    }
};

}  // namespace vusk_core::engine
