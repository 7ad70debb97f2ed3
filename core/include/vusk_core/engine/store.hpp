// Where the engine keeps its records: the store interface the database implements outside the core, and the
// kept item texts that let a growing record be saved without encoding every item again at each save.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <vusk_core/engine/transaction.hpp>
#include <vusk_core/error.hpp>

namespace vusk_core::engine {

// The transactions' store. Each call is whole on its own: the store locks for its one statement.
class TxStore {
public:
    virtual ~TxStore() = default;
    // Stores `body` (exactly what tx.to_json() gives) as the record of tx.id, replacing an older one. Only the
    // head fields of `tx` are read. False when it was not stored.
    [[nodiscard]] virtual bool put(const Transaction& tx, std::string_view body) = 0;
    // The stored record; none for no record, a read error or a body that does not parse.
    [[nodiscard]] virtual std::optional<Transaction> load(std::string_view id) = 0;
    // A record is stored under the id (parsing nothing).
    [[nodiscard]] virtual bool has(std::string_view id) = 0;
    // At most `limit` records, newest startedAt first; rows that do not parse are skipped. A read error is an
    // error, never an empty list.
    [[nodiscard]] virtual error::Result<std::vector<Transaction>> newest(std::uint32_t limit) = 0;

    [[nodiscard]] bool save(const Transaction& tx) { return put(tx, tx.to_json()); }
};

// The compact JSON of each item, kept between saves of one record. A save then splices the kept texts into the
// record's head, so each change of an item costs one encoding of that item; the bytes equal tx.to_json().
// Nothing is encoded before the first save: a record that is never saved part-way costs no texts at all.
class ItemTexts {
public:
    // Encodes the item at `index` again after it changed (nothing to do before the first save).
    void refresh(std::size_t index, const TxItem& item);
    // tx.to_json() with the items taken from the kept texts, which must match tx.items; the first call encodes
    // every item of tx.
    [[nodiscard]] std::string body_of(const Transaction& tx);

private:
    std::vector<std::string> texts_;
    bool built_ = false;
};

}  // namespace vusk_core::engine
