// The one early-return helper for std::expected (g++ 12's libstdc++ has no and_then/transform).
#pragma once
#include <expected>
#include <utility>

// Returns the error of EXPR from the enclosing function, else yields its value (move-only values are fine; an
// expected<void, E> yields nothing).
#define VUSK_TRY(expr)                                                   \
    __extension__({                                                      \
        auto&& vusk_try_result_ = (expr);                                \
        if (!vusk_try_result_)                                           \
            return std::unexpected(std::move(vusk_try_result_).error()); \
        std::move(vusk_try_result_).value();                             \
    })
