// The byte search that gates transcript lines: a marker is looked for by two of its bytes, sixteen positions at
// a time, and only where both match is the whole marker compared. Two rare bytes of the marker (not its quotes,
// which JSON is full of) make candidates rare, so the bulk of a transcript is passed over at memory speed.
#pragma once
#include <cstddef>
#include <cstring>
#include <string_view>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace vusk_core::agents::detail {

struct Marker {
    std::string_view text;
    std::size_t probe_a;  // offsets of the two bytes tested first
    std::size_t probe_b;
};

// The offset of the first `marker.text` in `hay`, or npos.
[[nodiscard]] inline std::size_t find_marker(std::string_view hay, const Marker& marker) {
    const std::size_t n = marker.text.size();
    if (hay.size() < n) return std::string_view::npos;
    std::size_t at = 0;
#if defined(__SSE2__)
    const __m128i a = _mm_set1_epi8(marker.text[marker.probe_a]);
    const __m128i b = _mm_set1_epi8(marker.text[marker.probe_b]);
    const char* base = hay.data();
    // Sixteen candidate starts per step; every byte a candidate's marker would cover lies inside `hay`.
    for (; at + 15 + n <= hay.size(); at += 16) {
        const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(base + at + marker.probe_a));
        const __m128i y = _mm_loadu_si128(reinterpret_cast<const __m128i*>(base + at + marker.probe_b));
        unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(_mm_and_si128(_mm_cmpeq_epi8(x, a), _mm_cmpeq_epi8(y, b))));
        while (mask != 0) {
            const std::size_t candidate = at + static_cast<std::size_t>(__builtin_ctz(mask));
            if (std::memcmp(base + candidate, marker.text.data(), n) == 0) return candidate;
            mask &= mask - 1;
        }
    }
#endif
    const void* found = ::memmem(hay.data() + at, hay.size() - at, marker.text.data(), n);
    return found ? static_cast<std::size_t>(static_cast<const char*>(found) - hay.data()) : std::string_view::npos;
}

}  // namespace vusk_core::agents::detail
