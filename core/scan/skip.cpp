#include <vusk_core/scan/skip.hpp>

#include <cstdint>
#include <vector>

#include <vusk_base/path.hpp>

namespace vusk_core::scan::skip {
namespace {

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
        for (std::size_t k = 1; k < len; ++k)
            if ((p[i + k] & 0xC0) != 0x80) len = 1;
        char32_t value = len == 1 ? c : static_cast<char32_t>(c & (0x7F >> len));
        for (std::size_t k = 1; k < len; ++k) value = (value << 6) | (p[i + k] & 0x3F);
        out.push_back(value);
        i += len;
    }
    return out;
}

}  // namespace

bool glob_match(std::string_view pattern_text, std::string_view text_bytes) {
    const auto pattern = scalars(pattern_text);
    const auto text = scalars(text_bytes);
    return glob_match(std::u32string_view(pattern.data(), pattern.size()),
                      std::u32string_view(text.data(), text.size()));
}

bool glob_match(std::u32string_view pattern, std::u32string_view text) {
    constexpr std::size_t none = SIZE_MAX;
    std::size_t p = 0, t = 0, star = none, mark = 0;
    while (t < text.size()) {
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

bool should_skip(std::string_view path, bool skip_system, std::span<const std::string> exclusions) {
    if (skip_system)
        for (const auto system : SYSTEM_SKIPS)
            if (vusk_base::path::is_under(path, system)) return true;
    const auto slash = path.rfind('/');
    const auto name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    for (const auto& exclusion : exclusions) {
        if (exclusion.find_first_of("*?") != std::string::npos) {
            if (glob_match(exclusion, path) || glob_match(exclusion, name)) return true;
        } else if (vusk_base::path::is_under(path, exclusion)) {
            return true;
        }
    }
    return false;
}

}  // namespace vusk_core::scan::skip
