#include <vusk_core/query/find.hpp>

#include <algorithm>
#include <optional>
#include <string>

#include <unicode/utf8.h>

#include <vusk_base/text.hpp>
#include <vusk_core/scan/skip.hpp>

#include "folded_names.hpp"
#include "matcher.hpp"

namespace vusk_core::query {
namespace {

struct Candidate {
    std::int32_t score;
    std::uint64_t alloc;
    std::uint32_t id;
};

// Appends the characters of UTF-8 text; a stray byte stands for itself.
void append_scalars(std::string_view text, std::u32string& out) {
    const auto* p = reinterpret_cast<const std::uint8_t*>(text.data());
    const auto n = static_cast<std::int32_t>(text.size());
    for (std::int32_t i = 0; i < n;) {
        const std::uint8_t b = p[i];
        if (b < 0x80) {
            out.push_back(b);
            ++i;
            continue;
        }
        const std::int32_t start = i;
        UChar32 c;
        U8_NEXT(p, i, n, c);
        out.push_back(c < 0 ? static_cast<char32_t>(p[start]) : static_cast<char32_t>(c));
        if (c < 0) i = start + 1;
    }
}

std::int32_t char_count(std::string_view utf8) {
    std::int32_t n = 0;
    for (const char c : utf8) n += (static_cast<std::uint8_t>(c) & 0xC0) != 0x80;
    return n;
}

bool is_boundary(char32_t c) { return c == U' ' || c == U'-' || c == U'.' || c == U'/' || c == U'_'; }

// Points of the characters of `pat` found in order in `hay`, each at its first occurrence after the previous
// one: 1 each, 4 more right after the previous match, 3 more at the start or after a separator. None when one
// is missing.
std::optional<std::int32_t> fuzzy_points(std::string_view hay, std::u32string_view pat) {
    const auto* p = reinterpret_cast<const std::uint8_t*>(hay.data());
    const auto n = static_cast<std::int32_t>(hay.size());
    std::int32_t points = 0;
    std::size_t next = 0;          // position in pat
    std::int32_t index = 0;        // character index in hay
    std::int32_t last_match = -2;  // character index of the previous match
    char32_t before = 0;
    for (std::int32_t i = 0; i < n; ++index) {
        char32_t c = p[i];
        if (c < 0x80) {
            ++i;
        } else {
            const std::int32_t start = i;
            UChar32 u;
            U8_NEXT(p, i, n, u);
            if (u < 0) {
                i = start + 1;
            } else {
                c = static_cast<char32_t>(u);
            }
        }
        if (c == pat[next]) {
            points += 1;
            if (index == last_match + 1) points += 4;
            if (index == 0 || is_boundary(before)) points += 3;
            last_match = index;
            if (++next == pat.size()) return points;
        }
        before = c;
    }
    return std::nullopt;
}

}  // namespace

namespace detail {

Matcher::Matcher(std::string_view query_text)
    : is_pattern_(query_text.find_first_of("*?") != std::string_view::npos), needle_(fold_full(query_text)) {
    const std::string by_char = fold_chars(query_text);
    // When the needle and its per-character fold agree, a name holding the needle also holds its characters in
    // order, so one fuzzy walk rules most names out before the substring search.
    same_folds_ = needle_ == by_char;
    append_scalars(is_pattern_ ? std::string_view(needle_) : std::string_view(by_char), pat_);
    // Every character of the text must appear in a matching name; a wildcard has no bit.
    for (const char32_t c : pat_) required_bits_ |= char_bit(c);
}

std::optional<std::int32_t> Matcher::score(std::string_view full, std::string_view by_char,
                                           std::size_t name_bytes) const {
    if (is_pattern_) {
        scratch_.clear();
        append_scalars(full, scratch_);
        if (vusk_base::text::glob_match(std::u32string_view(pat_), std::u32string_view(scratch_))) return 1000;
        return std::nullopt;
    }
    const auto substring_score = static_cast<std::int32_t>(10000 - static_cast<std::int64_t>(name_bytes));
    if (same_folds_ && (by_char.data() == full.data() || by_char == full)) {
        const auto points = fuzzy_points(full, pat_);
        if (!points) return std::nullopt;
        return full.find(needle_) != std::string_view::npos ? substring_score : 100 * *points - char_count(full);
    }
    if (full.find(needle_) != std::string_view::npos) return substring_score;
    if (const auto points = fuzzy_points(by_char, pat_)) return 100 * *points - char_count(by_char);
    return std::nullopt;
}

}  // namespace detail

namespace {

// The ids of the best `limit` matches, best first.
std::vector<std::uint32_t> ranked(const tree::Tree& tree, std::string_view query_text, std::uint64_t limit) {
    const std::string_view trimmed = detail::trim_white_space(query_text);
    if (limit == 0 || trimmed.empty()) return {};
    const detail::Matcher matcher(trimmed);
    const auto folded = detail::FoldedNames::of(tree);
    std::vector<Candidate> candidates;
    const std::uint32_t n = tree.node_count();
    const std::uint32_t required = matcher.required_bits();
    for (std::uint32_t id = 0; id < n; ++id) {
        if ((folded->char_bits(id) & required) != required) continue;
        const std::uint64_t alloc = tree.alloc(id);
        if (alloc == 0 && tree.child_count(id) == 0) continue;
        const std::string_view full = folded->full(tree, id);
        const std::string_view by_char = folded->chars_differ(id) ? folded->by_char(tree, id) : full;
        if (const auto score = matcher.score(full, by_char, tree.name(id).size()))
            candidates.push_back({*score, alloc, id});
    }

    // A cleanup empties a removed folder but leaves its former contents in the columns: they are gone from
    // disk, so they are not offered. (Cheap: `removed` answers at once while nothing was removed.)
    std::erase_if(candidates, [&](const Candidate& c) { return tree.removed(c.id); });

    // The key is total (the id breaks every tie), so a partial sort gives the stable order.
    const auto better = [](const Candidate& a, const Candidate& b) {
        if (a.score != b.score) return a.score > b.score;
        if (a.alloc != b.alloc) return a.alloc > b.alloc;
        return a.id < b.id;
    };
    const std::size_t kept = static_cast<std::size_t>(std::min<std::uint64_t>(limit, candidates.size()));
    std::partial_sort(candidates.begin(), candidates.begin() + static_cast<std::ptrdiff_t>(kept), candidates.end(),
                      better);
    std::vector<std::uint32_t> ids(kept);
    for (std::size_t i = 0; i < kept; ++i) ids[i] = candidates[i].id;
    return ids;
}

}  // namespace

std::vector<NodeRow> find(const tree::Tree& tree, std::string_view query_text, std::uint64_t limit) {
    const auto ids = ranked(tree, query_text, limit);
    std::vector<NodeRow> rows;
    rows.reserve(ids.size());
    for (const std::uint32_t id : ids) rows.push_back(node_row(tree, id));
    return rows;
}

std::vector<std::uint32_t> find_ids(const tree::Tree& tree, std::string_view query_text) {
    const auto matches = ranked(tree, query_text, FIND_IDS_LIMIT);
    if (matches.empty()) return {};
    std::vector<bool> seen(tree.node_count(), false);
    std::vector<std::uint32_t> ids;
    for (const std::uint32_t match : matches) {
        // Stops at the first node already collected: its ancestors are in too.
        for (std::uint32_t up = match; up != tree::no_node && tree.contains(up) && !seen[up]; up = tree.parent(up)) {
            seen[up] = true;
            ids.push_back(up);
        }
    }
    std::sort(ids.begin(), ids.end());
    return ids;
}

}  // namespace vusk_core::query
