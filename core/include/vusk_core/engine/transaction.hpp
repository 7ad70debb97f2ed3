// The record of one cleanup run (Transaction, its TxItems and the free space of its volumes) and its one JSON
// form: compact for results, progress and the database body, pretty for manifests. Plain values, no I/O.
#pragma once
#include <array>
#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <vector>

#include <vusk_base/json/codec.hpp>
#include <vusk_core/error.hpp>

namespace vusk_core::engine {

enum class TxStatus : std::uint8_t { planned, cleaning, verifying, completed, partial, failed, restored };
enum class Disposition : std::uint8_t { remove, hold, skip };
enum class Outcome : std::uint8_t { pending, removed, held, restored, purged, failed, skipped };

constexpr auto json_words(std::type_identity<TxStatus>) {
    namespace json = vusk_base::json;
    return std::array{json::Word{TxStatus::planned, "planned"},     json::Word{TxStatus::cleaning, "cleaning"},
                      json::Word{TxStatus::verifying, "verifying"}, json::Word{TxStatus::completed, "completed"},
                      json::Word{TxStatus::partial, "partial"},     json::Word{TxStatus::failed, "failed"},
                      json::Word{TxStatus::restored, "restored"}};
}
constexpr auto json_words(std::type_identity<Disposition>) {
    namespace json = vusk_base::json;
    return std::array{json::Word{Disposition::remove, "remove"}, json::Word{Disposition::hold, "hold"},
                      json::Word{Disposition::skip, "skip"}};
}
constexpr auto json_words(std::type_identity<Outcome>) {
    namespace json = vusk_base::json;
    return std::array{json::Word{Outcome::pending, "pending"},   json::Word{Outcome::removed, "removed"},
                      json::Word{Outcome::held, "held"},         json::Word{Outcome::restored, "restored"},
                      json::Word{Outcome::purged, "purged"},     json::Word{Outcome::failed, "failed"},
                      json::Word{Outcome::skipped, "skipped"}};
}

[[nodiscard]] std::string_view word_of(TxStatus);
[[nodiscard]] std::string_view word_of(Disposition);
[[nodiscard]] std::string_view word_of(Outcome);

// "planned", "cleaning" and "verifying": a run that had not finished.
[[nodiscard]] constexpr bool is_unfinished(TxStatus s) {
    return s == TxStatus::planned || s == TxStatus::cleaning || s == TxStatus::verifying;
}

struct TxItem {
    std::string path;
    std::string category;
    std::uint64_t bytes_planned = 0;
    Disposition disposition = Disposition::skip;
    Outcome outcome = Outcome::pending;
    std::uint64_t bytes_done = 0;
    std::optional<std::string> held_at;
    std::optional<std::string> error;
    std::string reason;

    [[nodiscard]] std::string to_json() const;
    friend bool operator==(const TxItem&, const TxItem&) = default;
};

struct VolumeFree {
    std::string mount;
    std::uint64_t free = 0;
    friend bool operator==(const VolumeFree&, const VolumeFree&) = default;
};

struct Transaction {
    std::string id;
    std::string module;
    std::string label;
    std::uint64_t started_at = 0;
    std::optional<std::uint64_t> completed_at;
    TxStatus status = TxStatus::planned;
    std::vector<TxItem> items;
    std::uint64_t bytes_planned = 0;
    std::uint64_t bytes_removed = 0;
    std::uint64_t bytes_held = 0;
    std::uint64_t bytes_failed = 0;
    std::vector<VolumeFree> free_before;
    std::vector<VolumeFree> free_after;
    bool cancelled = false;
    bool interrupted = false;

    [[nodiscard]] std::string to_json() const;           // compact
    [[nodiscard]] std::string to_manifest_json() const;  // two-space indent, no final line feed
    friend bool operator==(const Transaction&, const Transaction&) = default;
};

constexpr auto json_fields(std::type_identity<TxItem>) {
    namespace json = vusk_base::json;
    return std::tuple{json::field("path", &TxItem::path),
                      json::field("category", &TxItem::category),
                      json::field("bytesPlanned", &TxItem::bytes_planned),
                      json::field("disposition", &TxItem::disposition),
                      json::field("outcome", &TxItem::outcome),
                      json::field("bytesDone", &TxItem::bytes_done),
                      json::field("heldAt", &TxItem::held_at),
                      json::field("error", &TxItem::error),
                      json::field("reason", &TxItem::reason)};
}
constexpr auto json_fields(std::type_identity<VolumeFree>) {
    namespace json = vusk_base::json;
    return std::tuple{json::field("mount", &VolumeFree::mount), json::field("free", &VolumeFree::free)};
}
// `interrupted` is optional on reading (older records lack it), but null is refused: see read_json.
constexpr auto json_fields(std::type_identity<Transaction>) {
    namespace json = vusk_base::json;
    return std::tuple{json::field("id", &Transaction::id),
                      json::field("module", &Transaction::module),
                      json::field("label", &Transaction::label),
                      json::field("startedAt", &Transaction::started_at),
                      json::field("completedAt", &Transaction::completed_at),
                      json::field("status", &Transaction::status),
                      json::field("items", &Transaction::items),
                      json::field("bytesPlanned", &Transaction::bytes_planned),
                      json::field("bytesRemoved", &Transaction::bytes_removed),
                      json::field("bytesHeld", &Transaction::bytes_held),
                      json::field("bytesFailed", &Transaction::bytes_failed),
                      json::field("freeBefore", &Transaction::free_before),
                      json::field("freeAfter", &Transaction::free_after),
                      json::field("cancelled", &Transaction::cancelled),
                      json::optional("interrupted", &Transaction::interrupted)};
}
constexpr std::string_view json_name(std::type_identity<TxItem>) { return "struct TxItem"; }
constexpr std::string_view json_name(std::type_identity<VolumeFree>) { return "struct VolumeFree"; }
constexpr std::string_view json_name(std::type_identity<Transaction>) { return "struct Transaction"; }

// Strict reading of a record (keys in any order, unknown keys skipped, texts valid UTF-8).
[[nodiscard]] std::expected<void, std::string> read_json(const vusk_base::json::Value& v, Transaction& out);

// A stored body or a manifest's bytes; white space around the value is allowed, nothing else. No partial record.
[[nodiscard]] std::optional<Transaction> read_transaction(std::string_view text);

// Nanoseconds since 1970 (signed, so a clock before 1970 is negative) as transaction ids. Each call gives an id
// greater than every id this source gave before, so two runs never share one even when the clock stands still,
// goes back, or reads before 1970 (then the first id is "tx-0").
class IdSource {
public:
    [[nodiscard]] std::string next(__int128 clock_ns);
    // The id for the current real-time clock, from the process-wide source.
    [[nodiscard]] static std::string now();

private:
    __int128 last_ = -1;
};

[[nodiscard]] std::string tx_id_of(unsigned __int128 nanos);  // "tx-" + lower-case hex

// The order of starts: `started_at` is whole seconds, so records of one second are told apart by their ids (the
// start in nanoseconds, hex without leading zeros: a longer id is a later one).
[[nodiscard]] bool started_before(const Transaction& a, const Transaction& b);

}  // namespace vusk_core::engine
