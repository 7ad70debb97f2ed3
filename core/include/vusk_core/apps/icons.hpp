// Pictures of applications: a bundle's own .icns image, a desktop entry's themed icon (PNG or SVG, drawn by
// gdk-pixbuf at 128 px), else a generic picture for any existing path. No cache here; the command keeps one.
#pragma once
#include <optional>
#include <string>
#include <string_view>

#include <vusk_core/apps/installed.hpp>

namespace vusk_core::apps {

// The PNG bytes of the picture for `path` (links followed); none when nothing exists there.
[[nodiscard]] std::optional<std::string> icon_png(const AppRoots& roots, const std::string& path);
// The PNG inside an .icns file: its 256 px (ic08) image, else its 128 px (ic07) one.
[[nodiscard]] std::optional<std::string> icns_png(std::string_view icns);
// "data:image/png;base64," and the bytes in standard Base64.
[[nodiscard]] std::string data_url(std::string_view png);
// The path of the first installed application with this bundle identifier.
[[nodiscard]] std::optional<std::string> app_path_for_bundle(const AppRoots& roots, std::string_view bundle_id);

}  // namespace vusk_core::apps
