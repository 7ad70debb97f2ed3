/*
 * Gives transactions their JSON form, their ids and their order in time. Reading runs the codec's
 * record reader and then checks the texts, so bad input yields no transaction. Ids are clock
 * readings in hex, raised by one where the clock stands still or goes back, and started_before
 * relies on that form to order starts of one second.
 */
#include <vusk_core/engine/transaction.hpp>

#include <ctime>
#include <mutex>
#include <vusk_base/text.hpp>

namespace vusk_core::engine {
namespace json = vusk_base::json;

std::string_view word_of(TxStatus s) { return json::word_of(s); }
std::string_view word_of(Disposition d) { return json::word_of(d); }
std::string_view word_of(Outcome o) { return json::word_of(o); }

std::string TxItem::to_json() const { return json::encode(*this); }
std::string Transaction::to_json() const { return json::encode(*this); }
std::string Transaction::to_manifest_json() const { return json::encode(*this, json::Style::pretty); }

namespace {

using vusk_base::text::is_utf8;

bool texts_valid(const Transaction& tx) {
    if (!is_utf8(tx.id) || !is_utf8(tx.module) || !is_utf8(tx.label)) return false;
    for (const auto& item : tx.items) {
        if (!is_utf8(item.path) || !is_utf8(item.category) || !is_utf8(item.reason)) return false;
        if (item.held_at && !is_utf8(*item.held_at)) return false;
        if (item.error && !is_utf8(*item.error)) return false;
    }
    for (const auto* list : {&tx.free_before, &tx.free_after})
        for (const auto& v : *list)
            if (!is_utf8(v.mount)) return false;
    return true;
}

}  // namespace

std::expected<void, std::string> read_json(const json::Value& v, Transaction& out) {
    if (v.IsObject()) {
        // An explicit null is refused here, before the record reader runs; a missing member is
        // left to that reader.
        const auto found = v.FindMember("interrupted");
        if (found != v.MemberEnd() && found->value.IsNull())
            return std::unexpected(json::invalid_type(found->value, "a boolean"));
    }
    if (auto r = json::detail::read_record(v, out); !r) return r;
    // The record has been read into out by now, so a caller must not use out after an error.
    if (!texts_valid(out)) return std::unexpected(std::string("invalid UTF-8 in a text"));
    return {};
}

std::optional<Transaction> read_transaction(std::string_view text) {
    auto tx = json::decode_text<Transaction>(text);
    if (!tx) return std::nullopt;
    return std::move(*tx);
}

std::string tx_id_of(unsigned __int128 nanos) {
    static constexpr char HEX[] = "0123456789abcdef";
    std::string digits;
    // Digits come out lowest first and are reversed below: 26 gives a, then 1, so tx-1a. The body
    // runs once even for 0, giving tx-0.
    do {
        digits.push_back(HEX[static_cast<unsigned>(nanos & 15)]);
        nanos >>= 4;
    } while (nanos != 0);
    return "tx-" + std::string(digits.rbegin(), digits.rend());
}

bool started_before(const Transaction& a, const Transaction& b) {
    if (a.started_at != b.started_at) return a.started_at < b.started_at;
    // Length decides before text: as plain text tx-10 would sort before tx-f, though 16 follows
    // 15.
    if (a.id.size() != b.id.size()) return a.id.size() < b.id.size();
    return a.id < b.id;
}

std::string IdSource::next(__int128 clock_ns) {
    const __int128 reading = clock_ns < 0 ? 0 : clock_ns;
    // After 100, a reading of 40 or of 100 gives 101.
    last_ = reading > last_ ? reading : last_ + 1;
    return tx_id_of(static_cast<unsigned __int128>(last_));
}

std::string IdSource::now() {
    static std::mutex mutex;
    static IdSource source;
    timespec ts{};
    ::clock_gettime(CLOCK_REALTIME, &ts);
    const __int128 ns = static_cast<__int128>(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
    // The clock is read before the lock, so threads may arrive out of order; next still gives the
    // later arrival the higher id.
    std::lock_guard lock(mutex);
    return source.next(ns);
}

}  // namespace vusk_core::engine
