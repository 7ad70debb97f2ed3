// What the fuzz targets share: a check that stops the run with a message (libFuzzer keeps the input that did
// it), and a cursor that takes the leading selector byte off an input.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

// An invariant of the reader under test; a failed one is a finding, like a crash.
#define FUZZ_CHECK(cond)                                                                           \
    do {                                                                                           \
        if (!(cond)) {                                                                             \
            std::fprintf(stderr, "fuzz check failed: %s (%s:%d)\n", #cond, __FILE__, __LINE__);    \
            std::abort();                                                                          \
        }                                                                                          \
    } while (0)

namespace quindle_fuzz {

// The input's first byte picks one of `ways` readers ('0' the first, '1' the next, ..., so seed files stay
// readable), and the rest is that reader's input.
struct Picked {
    unsigned way = 0;
    std::string_view rest;
};

[[nodiscard]] inline std::string_view text_of(const std::uint8_t* data, std::size_t size) {
    return {reinterpret_cast<const char*>(data), size};
}

[[nodiscard]] inline Picked pick(const std::uint8_t* data, std::size_t size, unsigned ways) {
    if (size == 0) return {0, {}};
    return {static_cast<unsigned char>(data[0] - '0') % ways, text_of(data + 1, size - 1)};
}

}  // namespace quindle_fuzz
