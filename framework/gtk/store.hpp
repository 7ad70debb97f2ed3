// The key-value store behind the page's settings file: keys in insertion order, values kept as encoded JSON,
// the whole file replaced atomically on every save. Pure file work, no GTK; callers serialise access.
#pragma once
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quindle_fw::gtk::detail {

class Store {
public:
    // Reads `path` when it holds a JSON object; a missing or unreadable file is an empty store.
    [[nodiscard]] static Store load(std::string path);

    [[nodiscard]] std::optional<std::string> get(std::string_view key) const;
    void set(std::string_view key, std::string json_value);
    bool remove(std::string_view key);
    void clear() { entries_.clear(); }
    [[nodiscard]] const std::vector<std::pair<std::string, std::string>>& entries() const { return entries_; }
    // The whole store as one JSON object (pretty when `pretty`).
    [[nodiscard]] std::string object_json(bool pretty = false) const;
    // Writes the file through a temporary file beside it, creating its folder.
    [[nodiscard]] std::expected<void, std::string> save() const;
    [[nodiscard]] const std::string& path() const { return path_; }

private:
    std::string path_;
    std::vector<std::pair<std::string, std::string>> entries_;
};

// A store name the page may use: one plain file name ("settings.json"), never a path.
[[nodiscard]] bool valid_store_name(std::string_view name);

}  // namespace quindle_fw::gtk::detail
