// The one early-return helper for std::expected (g++ 12's libstdc++ has no and_then/transform).
#pragma once
#include <expected>
#include <utility>

// Returns the error of EXPR from the enclosing function, else yields its value (move-only values are fine).
#define VUSK_TRY(expr)                                                   \
    __extension__({                                                      \
        auto&& vusk_try_result_ = (expr);                                \
        if (!vusk_try_result_)                                           \
            return std::unexpected(std::move(vusk_try_result_).error()); \
        std::move(vusk_try_result_).value();                             \
    })

// The same for an expected<void, E>: returns its error, yields nothing.
#define VUSK_TRY_VOID(expr)                                              \
    do {                                                                 \
        auto&& vusk_try_result_ = (expr);                                \
        if (!vusk_try_result_)                                           \
            return std::unexpected(std::move(vusk_try_result_).error()); \
    } while (0)
