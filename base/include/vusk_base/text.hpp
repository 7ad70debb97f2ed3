// Byte text as UTF-8: the validity check, the lossy conversion every path takes on its way to the page, and the
// one pattern matcher (scan exclusions and search). Pure functions over their arguments.
#pragma once
#include <string>
#include <string_view>

namespace vusk_base::text {

// Whether `bytes` is well-formed UTF-8 (no overlongs, surrogates or values past U+10FFFF). Allocates nothing;
// ASCII takes the fast path.
[[nodiscard]] bool is_utf8(std::string_view bytes);
// Text of raw bytes with every invalid UTF-8 sequence replaced by U+FFFD (a maximal invalid prefix counts once).
[[nodiscard]] std::string lossy_utf8(std::string_view bytes);

// Whole-text match, case-sensitive: '*' any run of characters ('/' and the empty run included), '?' exactly one
// character (a Unicode scalar, however many bytes). No escapes or classes. Allocates two character arrays.
[[nodiscard]] bool glob_match(std::string_view pattern, std::string_view text);
// The same over texts already split into characters; allocates nothing (the search matches every name).
[[nodiscard]] bool glob_match(std::u32string_view pattern, std::u32string_view text);

}  // namespace vusk_base::text
