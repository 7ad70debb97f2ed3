#include <vusk_core/engine/store.hpp>

#include <type_traits>

namespace vusk_core::engine {
namespace json = vusk_base::json;

void ItemTexts::refresh(std::size_t index, const TxItem& item) {
    if (built_) texts_.at(index) = item.to_json();
}

std::string ItemTexts::body_of(const Transaction& tx) {
    if (!built_) {
        texts_.reserve(tx.items.size());
        for (const auto& item : tx.items) texts_.push_back(item.to_json());
        built_ = true;
    }
    // The record's own field list, as the codec writes it, with the items array written from the kept texts.
    json::Writer w;
    w.begin_object();
    std::apply(
        [&](const auto&... f) {
            (
                [&] {
                    const auto& member = tx.*(f.member);
                    using Member = std::remove_cvref_t<decltype(member)>;
                    if constexpr (json::is_optional<Member>::value)
                        if (f.presence == json::Presence::omit_empty && !member) return;
                    w.key(f.name);
                    if constexpr (std::is_same_v<Member, std::vector<TxItem>>) {
                        w.begin_array();
                        for (const auto& text : texts_) w.raw(text);
                        w.end_array();
                    } else {
                        json::write(w, member);
                    }
                }(),
                ...);
        },
        json_fields(std::type_identity<Transaction>{}));
    w.end_object();
    return w.take();
}

}  // namespace vusk_core::engine
