/*
 * Keeps settings as an ordered list of key and encoded-JSON pairs, read from one file and written
 * back to it. Loading encodes each member's value; from then on it is opaque text that goes into
 * the output as it stands. Edits change memory only, so they reach the disk when save is called.
 */
#include "store.hpp"

#include <filesystem>

#include <vusk_base/fs/atomic_write.hpp>
#include <vusk_base/json/reader.hpp>
#include <vusk_base/json/writer.hpp>

#include "../json_value.hpp"

namespace quindle_fw::gtk::detail {

namespace json = vusk_base::json;

namespace {
// The page keeps a few hundred bytes of settings; anything far larger is not its file.
constexpr std::size_t MAX_STORE_BYTES = 4u << 20;
}  // namespace

Store Store::load(std::string path) {
    Store store;
    store.path_ = std::move(path);
    // Only a regular file of sane size: a FIFO or a device put there must not hang the window that loads it.
    auto text = vusk_base::fs::read_regular_file(store.path_, MAX_STORE_BYTES);
    // The empty store still knows its path, so a later save can create the file.
    if (!text)
        return store;
    auto doc = json::parse(*text);
    if (!doc || !doc->root().IsObject())
        return store;
    // Going through set folds a repeated name into one entry, with the first position and the last
    // value.
    for (auto it = doc->root().MemberBegin(); it != doc->root().MemberEnd(); ++it)
        store.set(json::text_of(it->name), quindle_fw::detail::encode_value(it->value));
    return store;
}

std::optional<std::string> Store::get(std::string_view key) const {
    for (const auto& [k, v] : entries_)
        if (k == key)
            return v;
    return std::nullopt;
}

void Store::set(std::string_view key, std::string json_value) {
    for (auto& [k, v] : entries_)
        if (k == key) {
            v = std::move(json_value);
            return;
        }
    entries_.emplace_back(std::string(key), std::move(json_value));
}

bool Store::remove(std::string_view key) {
    for (auto it = entries_.begin(); it != entries_.end(); ++it)
        if (it->first == key) {
            entries_.erase(it);
            return true;
        }
    return false;
}

std::string Store::object_json(bool pretty) const {
    json::Writer w(pretty ? json::Style::pretty : json::Style::compact);
    w.begin_object();
    for (const auto& [k, v] : entries_) {
        w.key(k);
        // Nothing checks the value here: a caller that set a bare word would produce a file that
        // the next load reads as empty.
        w.raw(v);
    }
    w.end_object();
    return w.take();
}

std::expected<void, std::string> Store::save() const {
    std::error_code ec;
    const auto folder = std::filesystem::path(path_).parent_path();
    if (!folder.empty())
        std::filesystem::create_directories(folder, ec);
    if (ec)
        return std::unexpected("could not create " + folder.string() + ": " + ec.message());
    // The temporary name is fixed for a path, which is one reason callers must not save the same
    // store concurrently.
    auto written = vusk_base::fs::write_atomic(path_, path_ + ".tmp", object_json(true));
    if (!written)
        return std::unexpected("could not write " + path_ + ": " + written.error().message());
    return {};
}

bool valid_store_name(std::string_view name) {
    // Refusing a leading dot rules out ".", ".." and hidden files; an inner dot, as in "a..b", is
    // accepted.
    if (name.empty() || name.size() > 128 || name.front() == '.')
        return false;
    for (char c : name)
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
              c == '-'))
            return false;
    return true;
}

}  // namespace quindle_fw::gtk::detail
