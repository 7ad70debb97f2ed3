// Lower-cased names of a whole tree, built once per tree and shared by the queries that compare names without
// case (search, the name order). Building walks every name once (ICU only for names that are not ASCII); the
// result costs about one byte per name byte plus four bytes per node, and is kept until a query asks about another
// tree.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <vusk_core/tree.hpp>

namespace vusk_core::query::detail {

// Text lower-cased with the full Unicode mapping in context (one character may become several; a capital sigma
// that ends a word becomes the final small sigma).
[[nodiscard]] std::string fold_full(std::string_view utf8);
// Each character lower-cased on its own, without context (a capital sigma always becomes the medial small sigma).
[[nodiscard]] std::string fold_chars(std::string_view utf8);
// `utf8` without leading and trailing Unicode white space.
[[nodiscard]] std::string_view trim_white_space(std::string_view utf8);

// One bit per class of character a folded name holds (letters a to z, digits 0-4 and 5-9, '.', '_' or '-',
// space or '/', any non-ASCII character); other ASCII characters set none. A name can only match a search whose
// characters' bits it all has, which rules out most names without reading them.
[[nodiscard]] constexpr std::uint32_t char_bit(char32_t c) {
    if (c >= U'a' && c <= U'z') return std::uint32_t{1} << (c - U'a');
    if (c >= U'0' && c <= U'4') return std::uint32_t{1} << 26;
    if (c >= U'5' && c <= U'9') return std::uint32_t{1} << 27;
    if (c == U'.') return std::uint32_t{1} << 28;
    if (c == U'_' || c == U'-') return std::uint32_t{1} << 29;
    if (c == U' ' || c == U'/') return std::uint32_t{1} << 30;
    if (c >= 0x80) return std::uint32_t{1} << 31;
    return 0;
}

class FoldedNames {
public:
    // The folded names of `tree`, built on first use and cached for it; safe to call from several threads.
    [[nodiscard]] static std::shared_ptr<const FoldedNames> of(const tree::Tree& tree);

    explicit FoldedNames(const tree::Tree& tree);

    // fold_full of the tree's `name` (so "?" for a name that is not UTF-8). `tree` must be the one it was built from.
    [[nodiscard]] std::string_view full(const tree::Tree& tree, std::uint32_t id) const {
        if (is_special(id)) return special(id).full;
        return {bytes_.data() + tree.name_offset(id), tree.name_len(id)};
    }
    // fold_chars of the name; differs from `full` only for names holding a capital sigma.
    [[nodiscard]] std::string_view by_char(const tree::Tree& tree, std::uint32_t id) const {
        if (is_special(id)) {
            const auto& s = special(id);
            return s.chars_differ ? std::string_view(s.chars) : std::string_view(s.full);
        }
        return {bytes_.data() + tree.name_offset(id), tree.name_len(id)};
    }
    // The char_bit of every character of the folded name (both foldings give the same bits).
    [[nodiscard]] std::uint32_t char_bits(std::uint32_t id) const { return char_bits_[id]; }
    [[nodiscard]] bool chars_differ(std::uint32_t id) const { return is_special(id) && special(id).chars_differ; }
    [[nodiscard]] std::uint32_t node_count() const { return node_count_; }

private:
    // A name whose folded form does not fit in place (its byte length changes, or its raw bytes are not UTF-8),
    // or whose two foldings differ.
    struct Special {
        std::uint32_t id;
        std::string full;
        std::string chars;
        bool chars_differ;
    };
    [[nodiscard]] bool is_special(std::uint32_t id) const { return (special_bits_[id >> 6] >> (id & 63)) & 1; }
    [[nodiscard]] const Special& special(std::uint32_t id) const;

    // Parallel to the tree's name bytes: a node's folded name sits at its own name offset unless it is special.
    std::vector<char> bytes_;
    std::vector<std::uint64_t> special_bits_;
    std::vector<std::uint32_t> char_bits_;
    std::vector<Special> specials_;  // ascending by id
    std::uint32_t node_count_ = 0;
};

}  // namespace vusk_core::query::detail
