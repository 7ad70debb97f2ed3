#include "settings_reader.hpp"

#include <vusk_base/fs/atomic_write.hpp>
#include <vusk_base/text.hpp>
#include <vusk_core/error.hpp>

#include "decode.hpp"

namespace vusk_desktop_lib::settings {

namespace {
// The page writes a few hundred bytes; anything far larger is not its file.
constexpr std::size_t MAX_SETTINGS_BYTES = 4u << 20;
}  // namespace

std::optional<vusk_base::json::Document> read_settings(const std::optional<std::string>& data_folder) {
    if (!data_folder) return std::nullopt;
    // Only a regular file: a FIFO put there must not hang the watcher or the start-up.
    auto text = vusk_base::fs::read_regular_file(*data_folder + "/settings.json", MAX_SETTINGS_BYTES);
    if (!text || !vusk_base::text::is_utf8(*text)) return std::nullopt;
    auto doc = vusk_base::json::parse(*text);
    if (!doc) return std::nullopt;
    return std::move(*doc);
}

bool flag_in(const std::optional<vusk_base::json::Document>& settings, std::string_view key, bool fallback) {
    if (!settings) return fallback;
    const auto* value = decode::find_key(settings->root(), key);
    return value && value->IsBool() ? value->GetBool() : fallback;
}

bool setting_flag(const std::optional<std::string>& data_folder, std::string_view key, bool fallback) {
    return flag_in(read_settings(data_folder), key, fallback);
}

}  // namespace vusk_desktop_lib::settings
