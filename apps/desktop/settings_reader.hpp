// The native side's read-only view of the page's settings.json in the data folder: read afresh at every call,
// never cached, never written. Each call costs one small file read and one parse.
#pragma once
#include <optional>
#include <string>
#include <string_view>

#include <vusk_base/json/reader.hpp>

namespace vusk_desktop_lib::settings {

// The whole document, whatever its type; nothing when there is no data folder, the file is missing, not a
// regular file, not UTF-8 or not one JSON value.
[[nodiscard]] std::optional<vusk_base::json::Document> read_settings(const std::optional<std::string>& data_folder);

// The boolean under `key` (exact) when the document is an object holding one there, else `fallback`.
[[nodiscard]] bool flag_in(const std::optional<vusk_base::json::Document>& settings, std::string_view key,
                           bool fallback);
// flag_in(read_settings(data_folder), ...).
[[nodiscard]] bool setting_flag(const std::optional<std::string>& data_folder, std::string_view key, bool fallback);

}  // namespace vusk_desktop_lib::settings
