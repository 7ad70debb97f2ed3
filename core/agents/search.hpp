// The byte search that gates transcript lines: a marker is looked for by two of its bytes, sixteen to sixty-four
// positions at a time, and only where both match is the whole marker compared. Two rare bytes of the marker (not its quotes,
// which JSON is full of) make candidates rare, so the bulk of a transcript is passed over at memory speed.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace vusk_core::agents::detail {

struct Marker {
    std::string_view text;
    std::size_t probe_a;  // offsets of the two bytes tested first
    std::size_t probe_b;
};

// The first candidate of `mask` (bit i: a marker starting at `at + i`) where the whole marker lies, or npos.
inline std::size_t confirm(const char* base, std::size_t at, std::uint64_t mask, std::string_view text) {
    for (; mask != 0; mask &= mask - 1) {
        const std::size_t candidate = at + static_cast<std::size_t>(__builtin_ctzll(mask));
        if (std::memcmp(base + candidate, text.data(), text.size()) == 0) return candidate;
    }
    return std::string_view::npos;
}

// The wide steps: each tests the candidate starts from `i` on whose whole marker lies inside the text, and stops
// at the first step with a candidate (`at` is then that step's first start and the answer its mask) or where the
// next step would not fit (answer 0). They call nothing and count in a local, so the loop stays in registers.
#if defined(__x86_64__)
// Sixty-four candidate starts per step where the processor has AVX-512 (byte compares into mask registers).
__attribute__((target("avx512f,avx512bw"))) inline std::uint64_t step_avx512(const char* pa, const char* pb, char a,
                                                                             char b, std::size_t& at, std::size_t end) {
    const __m512i va = _mm512_set1_epi8(a);
    const __m512i vb = _mm512_set1_epi8(b);
    std::size_t i = at;
    std::uint64_t mask = 0;
    for (; i + 63 <= end; i += 64) {
        mask = _mm512_mask_cmpeq_epi8_mask(_mm512_cmpeq_epi8_mask(_mm512_loadu_si512(pa + i), va),
                                           _mm512_loadu_si512(pb + i), vb);
        if (mask != 0) break;
    }
    at = i;
    return mask;
}

// Thirty-two candidate starts per step where the processor has AVX2.
__attribute__((target("avx2"))) inline std::uint64_t step_avx2(const char* pa, const char* pb, char a, char b,
                                                               std::size_t& at, std::size_t end) {
    const __m256i va = _mm256_set1_epi8(a);
    const __m256i vb = _mm256_set1_epi8(b);
    std::size_t i = at;
    std::uint32_t mask = 0;
    for (; i + 31 <= end; i += 32) {
        const __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(pa + i));
        const __m256i y = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(pb + i));
        mask = static_cast<std::uint32_t>(
            _mm256_movemask_epi8(_mm256_and_si256(_mm256_cmpeq_epi8(x, va), _mm256_cmpeq_epi8(y, vb))));
        if (mask != 0) break;
    }
    at = i;
    return mask;
}

inline const bool HAS_AVX2 = __builtin_cpu_supports("avx2");
inline const bool HAS_AVX512 = __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw");
#endif

#if defined(__SSE2__)
// Sixteen candidate starts per step: every x86-64 processor.
inline std::uint64_t step_sse2(const char* pa, const char* pb, char a, char b, std::size_t& at, std::size_t end) {
    const __m128i va = _mm_set1_epi8(a);
    const __m128i vb = _mm_set1_epi8(b);
    std::size_t i = at;
    std::uint32_t mask = 0;
    for (; i + 15 <= end; i += 16) {
        const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(pa + i));
        const __m128i y = _mm_loadu_si128(reinterpret_cast<const __m128i*>(pb + i));
        mask = static_cast<std::uint32_t>(_mm_movemask_epi8(_mm_and_si128(_mm_cmpeq_epi8(x, va), _mm_cmpeq_epi8(y, vb))));
        if (mask != 0) break;
    }
    at = i;
    return mask;
}
#endif

// Steps of one width from `at` on until the marker is found (its offset) or the width no longer fits (npos;
// `at` is then where a narrower width goes on).
template <std::uint64_t (*Step)(const char*, const char*, char, char, std::size_t&, std::size_t), std::size_t Width>
std::size_t find_with(std::string_view hay, const Marker& marker, std::size_t& at) {
    const std::string_view text = marker.text;
    const char* const pa = hay.data() + marker.probe_a;
    const char* const pb = hay.data() + marker.probe_b;
    const std::size_t end = hay.size() - text.size();  // the last start
    for (;;) {
        const std::uint64_t mask = Step(pa, pb, text[marker.probe_a], text[marker.probe_b], at, end);
        if (mask == 0) return std::string_view::npos;
        if (const std::size_t found = confirm(hay.data(), at, mask, text); found != std::string_view::npos) return found;
        at += Width;
    }
}

// The offset of the first `marker.text` in `hay`, or npos.
[[nodiscard]] inline std::size_t find_marker(std::string_view hay, const Marker& marker) {
    const std::size_t n = marker.text.size();
    if (hay.size() < n) return std::string_view::npos;
    std::size_t at = 0;
    std::size_t found = std::string_view::npos;
#if defined(__x86_64__)
    if (HAS_AVX512) found = find_with<step_avx512, 64>(hay, marker, at);
    if (found == std::string_view::npos && HAS_AVX2) found = find_with<step_avx2, 32>(hay, marker, at);
#endif
#if defined(__SSE2__)
    if (found == std::string_view::npos) found = find_with<step_sse2, 16>(hay, marker, at);
#endif
    if (found != std::string_view::npos) return found;
    const void* rest = ::memmem(hay.data() + at, hay.size() - at, marker.text.data(), n);
    return rest ? static_cast<std::size_t>(static_cast<const char*>(rest) - hay.data()) : std::string_view::npos;
}

}  // namespace vusk_core::agents::detail
