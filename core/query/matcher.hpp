// How one search text scores one name: a pattern (1000) when the text holds '*' or '?', else a substring
// (10000 minus the name's bytes), else its characters in order (100 per point minus the name's characters).
// Built once per query; scoring allocates nothing.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vusk_core::query::detail {

class Matcher {
public:
    // `query_text` already trimmed and not empty.
    explicit Matcher(std::string_view query_text);

    // The score of a name given by its two foldings (FoldedNames::full and by_char) and the byte length of the
    // name as the tree gives it; none when it does not match.
    [[nodiscard]] std::optional<std::int32_t> score(std::string_view full, std::string_view by_char,
                                                    std::size_t name_bytes) const;

    // The char_bit of every character a matching name must hold.
    [[nodiscard]] std::uint32_t required_bits() const { return required_bits_; }

private:
    bool is_pattern_;
    bool same_folds_;
    std::string needle_;  // the text's full fold
    std::u32string pat_;  // the pattern's characters, or those of the per-character fold
    std::uint32_t required_bits_ = 0;
    mutable std::u32string scratch_;
};

}  // namespace vusk_core::query::detail
