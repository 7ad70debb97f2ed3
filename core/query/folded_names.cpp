#include "folded_names.hpp"

#include <algorithm>
#include <mutex>

#include <unicode/ucasemap.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

namespace vusk_core::query::detail {
namespace {

bool is_ascii(std::string_view text) {
    return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

void ascii_lower(std::string_view text, char* out) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        out[i] = c >= 'A' && c <= 'Z' ? static_cast<char>(c + ('a' - 'A')) : c;
    }
}

// The root locale's full lower-case mapping of valid UTF-8. The only context it looks at is the final sigma.
class LowerCaser {
public:
    LowerCaser() {
        UErrorCode status = U_ZERO_ERROR;
        map_ = ucasemap_open("", 0, &status);
        if (U_FAILURE(status)) map_ = nullptr;
    }
    ~LowerCaser() {
        if (map_) ucasemap_close(map_);
    }
    LowerCaser(const LowerCaser&) = delete;
    LowerCaser& operator=(const LowerCaser&) = delete;

    void lower(std::string_view text, std::string& out) const {
        out.resize(text.size() + 16);
        if (!map_ || text.size() > INT32_MAX / 4) {
            // ICU's data is compiled into the library, so opening cannot fail in practice; keep ASCII folding.
            out.resize(text.size());
            ascii_lower(text, out.data());
            return;
        }
        for (int attempt = 0; attempt < 2; ++attempt) {
            UErrorCode status = U_ZERO_ERROR;
            const int32_t n = ucasemap_utf8ToLower(map_, out.data(), static_cast<int32_t>(out.size()), text.data(),
                                                   static_cast<int32_t>(text.size()), &status);
            if (status == U_BUFFER_OVERFLOW_ERROR) {
                out.resize(static_cast<std::size_t>(n));
                continue;
            }
            if (U_FAILURE(status)) break;
            out.resize(static_cast<std::size_t>(n));
            return;
        }
        out.resize(text.size());
        ascii_lower(text, out.data());
    }

private:
    UCaseMap* map_ = nullptr;
};

const LowerCaser& lower_caser() {
    thread_local const LowerCaser caser;  // one per thread: searches fold their texts at the same time
    return caser;
}

bool holds_capital_sigma(std::string_view text) { return text.find("\xCE\xA3") != std::string_view::npos; }

// The text with every capital sigma replaced by the medial small sigma, which lower-cases to itself: folding
// that in context then equals folding each character alone.
std::string without_capital_sigma(std::string_view text) {
    std::string out(text);
    for (std::size_t at = out.find("\xCE\xA3"); at != std::string::npos; at = out.find("\xCE\xA3", at + 2)) {
        out[at] = static_cast<char>(0xCF);  // U+03A3 is CE A3, U+03C3 is CF 83
        out[at + 1] = static_cast<char>(0x83);
    }
    return out;
}

}  // namespace

std::string fold_full(std::string_view utf8) {
    std::string out;
    if (is_ascii(utf8)) {
        out.resize(utf8.size());
        ascii_lower(utf8, out.data());
    } else {
        lower_caser().lower(utf8, out);
    }
    return out;
}

std::string fold_chars(std::string_view utf8) {
    if (!holds_capital_sigma(utf8)) return fold_full(utf8);
    return fold_full(without_capital_sigma(utf8));
}

std::string_view trim_white_space(std::string_view utf8) {
    const auto* p = reinterpret_cast<const uint8_t*>(utf8.data());
    const auto n = static_cast<int32_t>(std::min<std::size_t>(utf8.size(), INT32_MAX));
    int32_t begin = 0;
    while (begin < n) {
        int32_t next = begin;
        UChar32 c;
        U8_NEXT(p, next, n, c);
        if (c < 0 || !u_isUWhiteSpace(c)) break;
        begin = next;
    }
    int32_t end = n;
    while (end > begin) {
        int32_t prev = end;
        UChar32 c;
        U8_PREV(p, begin, prev, c);
        if (c < 0 || !u_isUWhiteSpace(c)) break;
        end = prev;
    }
    return utf8.substr(static_cast<std::size_t>(begin), static_cast<std::size_t>(end - begin));
}

FoldedNames::FoldedNames(const tree::Tree& tree)
    : bytes_(tree.names().size()),
      special_bits_((tree.node_count() + 63) / 64),
      char_bits_(tree.node_count(), 0),
      node_count_(tree.node_count()) {
    std::string full;
    const auto bits_of = [](std::string_view folded) {
        std::uint32_t bits = 0;
        for (const char c : folded) bits |= char_bit(static_cast<std::uint8_t>(c));
        return bits;
    };
    for (std::uint32_t id = 0; id < node_count_; ++id) {
        const std::string_view raw = tree.raw_name(id);
        char* in_place = bytes_.data() + tree.name_offset(id);
        if (tree.name_is_utf8(id) && is_ascii(raw)) {
            ascii_lower(raw, in_place);
            char_bits_[id] = bits_of({in_place, raw.size()});
            continue;
        }
        const std::string_view name = tree.name(id);
        lower_caser().lower(name, full);
        char_bits_[id] = bits_of(full);
        const bool chars_differ = holds_capital_sigma(name);
        if (full.size() == raw.size() && !chars_differ) {
            std::copy(full.begin(), full.end(), in_place);
            continue;
        }
        special_bits_[id >> 6] |= std::uint64_t{1} << (id & 63);
        Special s{id, full, {}, chars_differ};
        if (chars_differ) s.chars = fold_chars(name);
        specials_.push_back(std::move(s));
    }
}

const FoldedNames::Special& FoldedNames::special(std::uint32_t id) const {
    // Only called for ids whose bit is set, so the entry exists.
    return *std::lower_bound(specials_.begin(), specials_.end(), id,
                             [](const Special& s, std::uint32_t key) { return s.id < key; });
}

std::shared_ptr<const FoldedNames> FoldedNames::of(const tree::Tree& tree) {
    // One slot: queries ask about the current tree, and a new scan replaces it as a whole. The key is the tree's
    // instance number, never its address (a new tree may be built where an old one was); names of existing
    // nodes never change, so only a grown node count calls for a rebuild.
    static std::mutex mutex;
    static std::uint64_t instance = 0;
    static std::shared_ptr<const FoldedNames> cached;
    std::lock_guard lock(mutex);
    if (!cached || instance != tree.instance() || cached->node_count() != tree.node_count()) {
        cached.reset();  // frees the old tree's names before the new ones are built
        cached = std::make_shared<const FoldedNames>(tree);
        instance = tree.instance();
    }
    return cached;
}

}  // namespace vusk_core::query::detail
