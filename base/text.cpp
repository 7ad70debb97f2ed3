/*
 * String helpers that work on raw bytes and accept input that is not valid UTF-8. Two decoders
 * serve them: a strict one shared by is_utf8 and lossy_utf8, so that both agree on what is
 * well-formed, and a lenient one that feeds the glob matcher. printable passes its input through
 * lossy_utf8 first, so its escaping meets whole sequences only. Nothing is kept between calls, but
 * trim returns a view into the caller's bytes, which must outlive it.
 */
#include <vusk_base/text.hpp>

#include <algorithm>
#include <cstdint>
#include <vector>

namespace vusk_base::text {
namespace {

// The sequence at `i` (a byte of 0x80 or more): its length when well-formed, else 0 with `good` set to the bytes of
// its maximal valid prefix (at least 1), which the lossy form replaces as one.
std::size_t sequence_at(const unsigned char* p, std::size_t n, std::size_t i, std::size_t& good) {
    const unsigned char c = p[i];
    // Length and allowed range of the second byte, per the UTF-8 table of well-formed sequences.
    std::size_t len = 0;
    // The narrowed ranges refuse forms that would otherwise look complete: A0 after E0 and 90
    // after F0 bar overlong encodings, 9F after ED bars surrogates, and 8F after F4 stops at
    // U+10FFFF.
    unsigned char lo = 0x80, hi = 0xBF;
    if (c >= 0xC2 && c <= 0xDF) len = 2;
    else if (c == 0xE0) len = 3, lo = 0xA0;
    else if (c >= 0xE1 && c <= 0xEC) len = 3;
    else if (c == 0xED) len = 3, hi = 0x9F;
    else if (c >= 0xEE && c <= 0xEF) len = 3;
    else if (c == 0xF0) len = 4, lo = 0x90;
    else if (c >= 0xF1 && c <= 0xF3) len = 4;
    else if (c == 0xF4) len = 4, hi = 0x8F;
    good = 1;
    if (!len) return 0;
    // For E2 82 at the end of the input, 82 is accepted and good becomes 2, then the bound on n
    // ends the loop. As 2 is not 3, the result is 0 and both bytes count as one bad sequence.
    for (std::size_t k = 1; k < len && i + k < n; ++k) {
        const unsigned char b = p[i + k];
        const unsigned char l = k == 1 ? lo : 0x80, h = k == 1 ? hi : 0xBF;
        if (b < l || b > h) break;
        ++good;
    }
    return good == len ? len : 0;
}

// Splits UTF-8 text into scalar values; a stray byte stands for itself, so no input is refused.
std::vector<char32_t> scalars(std::string_view text) {
    std::vector<char32_t> out;
    out.reserve(text.size());
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    const std::size_t n = text.size();
    for (std::size_t i = 0; i < n;) {
        const unsigned char c = p[i];
        std::size_t len = c < 0x80 ? 1 : c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
        if (i + len > n) len = 1;
        // Setting len to 1 also ends this loop; the bytes after the lead are then decoded afresh.
        for (std::size_t k = 1; k < len; ++k)
            if ((p[i + k] & 0xC0) != 0x80) len = 1;
        // The mask strips the lead byte's length bits. For C3 A9, 7F >> 2 is 1F, which leaves 3;
        // shifted by 6 and joined with 29 that makes E9.
        char32_t value = len == 1 ? c : static_cast<char32_t>(c & (0x7F >> len));
        for (std::size_t k = 1; k < len; ++k) value = (value << 6) | (p[i + k] & 0x3F);
        out.push_back(value);
        i += len;
    }
    return out;
}

}  // namespace

std::string_view trim(std::string_view s, std::string_view blanks) {
    const auto b = s.find_first_not_of(blanks);
    // Empty or all-blank input must leave here, since substr throws when its start is npos.
    if (b == std::string_view::npos) return {};
    return s.substr(b, s.find_last_not_of(blanks) - b + 1);
}

std::vector<std::string> split_nonempty(std::string_view s, char sep) {
    std::vector<std::string> out;
    while (!s.empty()) {
        const auto at = s.find(sep);
        if (const auto part = s.substr(0, at); !part.empty()) out.emplace_back(part);
        if (at == std::string_view::npos) break;
        // The break above has to come first: npos + 1 wraps to 0, nothing would be removed and the
        // loop would not end.
        s.remove_prefix(at + 1);
    }
    return out;
}

std::string ascii_lower(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

std::string printable(std::string_view s) {
    const std::string text = lossy_utf8(s);
    std::string out;
    out.reserve(text.size());
    constexpr char HEX[] = "0123456789abcdef";
    const auto escape = [&](char32_t c) {
        out += "\\u";
        for (int shift = 12; shift >= 0; shift -= 4) out += HEX[(c >> shift) & 0xF];
    };
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const unsigned char c = p[i];
        // Bytes that fit no case are copied singly, which carries other multi-byte characters
        // through unchanged. For a C1 control the second byte equals the code point: C2 85 is
        // U+0085.
        if (c == '\n') out += "\\n";
        else if (c == '\t') out += "\\t";
        else if (c == '\r') out += "\\r";
        else if (c == 0) out += "\\0";
        else if (c < 0x20 || c == 0x7F) escape(c);
        // C1 controls (U+0080 to U+009F) and the line and paragraph separators (U+2028, U+2029).
        else if (c == 0xC2 && i + 1 < text.size() && p[i + 1] >= 0x80 && p[i + 1] <= 0x9F) escape(p[++i] & 0xFF);
        else if (c == 0xE2 && i + 2 < text.size() && p[i + 1] == 0x80 && (p[i + 2] == 0xA8 || p[i + 2] == 0xA9)) {
            escape(p[i + 2] == 0xA8 ? 0x2028 : 0x2029);
            i += 2;
        } else out += static_cast<char>(c);
    }
    return out;
}

bool is_utf8(std::string_view bytes) {
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    const std::size_t n = bytes.size();
    std::size_t i = 0;
    while (i < n) {
        if (p[i] < 0x80) {
            ++i;
            continue;
        }
        std::size_t good = 0;
        const std::size_t len = sequence_at(p, n, i, good);
        if (!len) return false;
        i += len;
    }
    return true;
}

std::string lossy_utf8(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    const auto* p = reinterpret_cast<const unsigned char*>(s.data());
    const std::size_t n = s.size();
    std::size_t i = 0;
    while (i < n) {
        if (p[i] < 0x80) {
            out.push_back(s[i]);
            ++i;
            continue;
        }
        std::size_t good = 0;
        if (const std::size_t len = sequence_at(p, n, i, good)) {
            out.append(s.data() + i, len);
            i += len;
        } else {
            out += "\xEF\xBF\xBD";
            i += good;
        }
    }
    return out;
}

bool glob_match(std::string_view pattern_text, std::string_view text_bytes) {
    const auto pattern = scalars(pattern_text);
    const auto text = scalars(text_bytes);
    return glob_match(std::u32string_view(pattern.data(), pattern.size()),
                      std::u32string_view(text.data(), text.size()));
}

// Greedy match that returns only to the latest star, giving it one more character on each
// mismatch. With a*b on aXbYb, the star first takes X and b matches, but text remains; the star
// grows to XbY and the last b ends both. Earlier stars need no retry, because the latest one can
// absorb whatever they would.
bool glob_match(std::u32string_view pattern, std::u32string_view text) {
    constexpr std::size_t none = SIZE_MAX;
    std::size_t p = 0, t = 0, star = none, mark = 0;
    while (t < text.size()) {
        // The star is tested before equality, so it stays a wildcard even where the text itself
        // holds a '*'.
        if (p < pattern.size() && pattern[p] == U'*') {
            star = p++;
            mark = t;
        } else if (p < pattern.size() && (pattern[p] == U'?' || pattern[p] == text[t])) {
            ++p;
            ++t;
        } else if (star != none) {
            p = star + 1;
            t = ++mark;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == U'*') ++p;
    return p == pattern.size();
}

}  // namespace vusk_base::text
