// Text operations on "/"-separated paths: join, parent, last component, trailing slashes, containment. Pure
// functions; nothing here touches the file system or resolves "." and "..".
#pragma once
#include <string>
#include <string_view>

namespace vusk_base::path {

// Without its trailing slashes; "/" becomes "" (callers use that as the root's prefix).
[[nodiscard]] std::string_view trim_slashes(std::string_view path);
// `base`, one "/", then `rest` without its leading slashes; an empty base stands for the root ("" + "x" -> "/x").
[[nodiscard]] std::string join(std::string_view base, std::string_view rest);
// The folder that holds `path`, trailing and doubled slashes ignored: "/a" -> "/", "a/b/" -> "a", "//a//b" -> "//a".
// Empty when there is none: for "/", for "" and for a name with no folder part ("a").
[[nodiscard]] std::string_view parent_of(std::string_view path);
// The name after the last "/", trailing slashes ignored: "a/b/" -> "b"; "" for "/" and "".
[[nodiscard]] std::string_view last_component(std::string_view path);
// Whether `path` is `folder` or below it, component-wise ("/ab" is not under "/a"); everything is under "/".
[[nodiscard]] bool is_under(std::string_view path, std::string_view folder);

}  // namespace vusk_base::path
