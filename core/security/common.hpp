// Small text and place helpers the security checks share: the home and XDG folders as these checks read them,
// line splitting, trimming, and folding. No state; nothing here writes.
#pragma once
#include <string>
#include <string_view>
#include <vector>

#include <vusk_base/path.hpp>

namespace vusk_core::security::detail {

// HOME, or "/" when it is not set.
[[nodiscard]] std::string home_folder();
using vusk_base::path::join;

// The path compared component by component: repeated separators and inner "." components do not count.
[[nodiscard]] std::string component_key(std::string_view path);

// Lines split at "\n", a "\r" before it dropped; a last line without "\n" counts, an empty tail does not.
[[nodiscard]] std::vector<std::string_view> lines_of(std::string_view text);
// Without leading and trailing Unicode white space.
[[nodiscard]] std::string_view trim(std::string_view text);
// Full Unicode lower case.
[[nodiscard]] std::string lower(std::string_view text);
[[nodiscard]] bool contains(std::string_view text, std::string_view part);

// The extension of a name: what follows its last "."; none when the name has no "." other than its first character.
[[nodiscard]] std::string_view extension_of(std::string_view name);
// The last path component ("" for "/").
[[nodiscard]] std::string_view file_name(std::string_view path);
// The name without its last "." and what follows (a name whose only "." is its first character is whole).
[[nodiscard]] std::string_view stem_of(std::string_view name);

}  // namespace vusk_core::security::detail
