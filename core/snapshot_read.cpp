#include "snapshot_read.hpp"

#include <rapidjson/memorystream.h>
#include <rapidjson/reader.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <limits>

namespace vusk_core::snapshot::detail {

namespace {

// The keys in the order json_fields declares them; a bit each in the `seen` masks.
constexpr std::array<std::string_view, 6> TOP_KEYS{"rootPath", "scannedAt", "totalAlloc", "totalFiles", "totalDirs",
                                                   "entries"};
constexpr std::array<std::string_view, 7> ENTRY_KEYS{"pathHash", "parentHash", "alloc", "files", "dirs", "depth",
                                                     "path"};

template <std::size_t N>
int index_of(const std::array<std::string_view, N>& keys, std::string_view key) {
    for (std::size_t i = 0; i < N; ++i)
        if (keys[i] == key) return static_cast<int>(i);
    return -1;
}

// Returning false stops the parse: the text is left to the strict reader.
class Handler : public rapidjson::BaseReaderHandler<rapidjson::UTF8<>, Handler> {
public:
    Snapshot out;
    bool done = false;

    bool StartObject() {
        if (place_ == Place::outside) return (place_ = Place::top, true);
        if (place_ == Place::entries) {
            out.entries.emplace_back();
            entry_seen_ = 0;
            return (place_ = Place::entry, true);
        }
        return false;
    }
    bool EndObject(rapidjson::SizeType) {
        if (place_ == Place::entry) return entry_seen_ == (1u << ENTRY_KEYS.size()) - 1 && (place_ = Place::entries, true);
        if (place_ == Place::top && top_seen_ == (1u << TOP_KEYS.size()) - 1) {
            done = true;
            return (place_ = Place::after, true);
        }
        return false;
    }
    bool StartArray() { return place_ == Place::top && key_ == 5 && (place_ = Place::entries, true); }
    bool EndArray(rapidjson::SizeType) { return place_ == Place::entries && (place_ = Place::top, true); }
    bool Key(const char* text, rapidjson::SizeType length, bool) {
        const std::string_view key(text, length);
        if (place_ == Place::top) return mark(top_seen_, index_of(TOP_KEYS, key));
        if (place_ == Place::entry) return mark(entry_seen_, index_of(ENTRY_KEYS, key));
        return false;
    }
    bool String(const char* text, rapidjson::SizeType length, bool) {
        if (place_ == Place::top && key_ == 0) return (out.root_path.assign(text, length), true);
        if (place_ == Place::entry && key_ == 6) return (out.entries.back().path.assign(text, length), true);
        return false;
    }
    bool Uint64(std::uint64_t v) {
        if (place_ == Place::top) {
            switch (key_) {
                case 1: return narrow(v, out.scanned_at);
                case 2: return (out.total_alloc = v, true);
                case 3: return (out.total_files = v, true);
                case 4: return (out.total_dirs = v, true);
                default: return false;
            }
        }
        if (place_ != Place::entry) return false;
        Entry& e = out.entries.back();
        switch (key_) {
            case 0: return (e.path_hash = v, true);
            case 1: return (e.parent_hash = v, true);
            case 2: return (e.alloc = v, true);
            case 3: return narrow(v, e.files);
            case 4: return narrow(v, e.dirs);
            case 5: return narrow(v, e.depth);
            default: return false;
        }
    }
    bool Uint(unsigned v) { return Uint64(v); }
    // "-0" is a non-negative integer to the strict reader too; anything below 0 is its refusal to word.
    bool Int(int v) { return v >= 0 && Uint64(static_cast<std::uint64_t>(v)); }
    bool Int64(std::int64_t v) { return v >= 0 && Uint64(static_cast<std::uint64_t>(v)); }
    bool Default() { return false; }  // null, booleans, fractions

private:
    enum class Place { outside, top, entries, entry, after };

    bool mark(std::uint32_t& seen, int index) {
        if (index < 0 || (seen & (1u << index))) return false;
        seen |= 1u << index;
        key_ = index;
        return true;
    }
    template <class T>
    static bool narrow(std::uint64_t v, T& into) {
        if (v > std::numeric_limits<T>::max()) return false;
        into = static_cast<T>(v);
        return true;
    }

    Place place_ = Place::outside;
    int key_ = -1;
    std::uint32_t top_seen_ = 0;
    std::uint32_t entry_seen_ = 0;
};

}  // namespace

std::optional<Snapshot> read_plain(std::string_view text) {
    Handler handler;
    // The writer spends about 140 bytes of text on an entry; the cap keeps a lying text from reserving much.
    handler.out.entries.reserve(std::min<std::size_t>(text.size() / 160, std::size_t{1} << 20));
    rapidjson::Reader reader;
    rapidjson::MemoryStream stream(text.data(), text.size());
    // The strict reader's flags, so numbers and strings come out the same; iterative, so no nesting uses stack.
    const auto result = reader.Parse<rapidjson::kParseFullPrecisionFlag | rapidjson::kParseIterativeFlag>(
        stream, handler);
    if (result.IsError() || !handler.done) return std::nullopt;
    return std::move(handler.out);
}

}  // namespace vusk_core::snapshot::detail
