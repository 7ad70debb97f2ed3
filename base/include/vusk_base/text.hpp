// Byte text as UTF-8: the validity check, the lossy conversion every path takes on its way to the page, and the
// one pattern matcher (scan exclusions and search). Pure functions over their arguments.
#pragma once
#include <string>
#include <string_view>
#include <vector>

namespace vusk_base::text {

// Whether `bytes` is well-formed UTF-8 (no overlongs, surrogates or values past U+10FFFF). Allocates nothing;
// ASCII takes the fast path.
[[nodiscard]] bool is_utf8(std::string_view bytes);
// Text of raw bytes with every invalid UTF-8 sequence replaced by U+FFFD (a maximal invalid prefix counts once).
[[nodiscard]] std::string lossy_utf8(std::string_view bytes);

// ASCII white space: what `trim` takes off by default.
inline constexpr std::string_view ASCII_SPACE = " \t\n\r\v\f";
// `s` without the leading and trailing characters found in `blanks`.
[[nodiscard]] std::string_view trim(std::string_view s, std::string_view blanks = ASCII_SPACE);
// The parts of `s` between `sep`s, empty parts left out (a search path's "a::b:" gives "a", "b").
[[nodiscard]] std::vector<std::string> split_nonempty(std::string_view s, char sep);
// `s` with A-Z as a-z; every other byte (UTF-8 included) unchanged.
[[nodiscard]] std::string ascii_lower(std::string_view s);

// Outside text (an argument, a name off the disk) as it may stand inside a sentence: lossy UTF-8, and every
// control character, NUL and line break included, written visibly ("\n", "\t", "\r", "\0", else "\u001b" and
// the like), so a sentence stays one line and no reader stops at a NUL.
[[nodiscard]] std::string printable(std::string_view s);

// Whole-text match, case-sensitive: '*' any run of characters ('/' and the empty run included), '?' exactly one
// character (a Unicode scalar, however many bytes). No escapes or classes. Allocates two character arrays.
[[nodiscard]] bool glob_match(std::string_view pattern, std::string_view text);
// The same over texts already split into characters; allocates nothing (the search matches every name).
[[nodiscard]] bool glob_match(std::u32string_view pattern, std::u32string_view text);

}  // namespace vusk_base::text
