// What a command answers: an encoded JSON result (or the one binary result) or an AppError, and the wrapper that
// runs a command's long work on the runtime's blocking pool. Command files include this, never the dispatcher.
#pragma once
#include <cstdint>
#include <exception>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include <vusk_base/json/codec.hpp>
#include <vusk_base/try.hpp>

#include "app.hpp"
#include "error.hpp"

namespace vusk_desktop_lib::dispatch {

struct Json {
    std::string text;
};
struct Bytes {
    std::vector<std::uint8_t> data;
};
using Reply = AppResult<Json>;
using BytesReply = AppResult<Bytes>;

template <class T>
[[nodiscard]] Json reply(const T& value) {
    return Json{vusk_base::json::encode(value)};
}
[[nodiscard]] inline Json null_reply() { return Json{"null"}; }

// How a job that ended without an answer is told: `error` of opening + the runtime's description (`unknown`
// when it has none) + closing.
struct PoolFailure {
    std::string opening;
    std::string closing;
    AppError (*error)(std::string) = &AppError::engine;
    std::string_view unknown = "an unknown failure";

    [[nodiscard]] AppError of(std::string_view cause) const { return error(opening + std::string(cause) + closing); }
};

// Runs `work` on the blocking pool and waits for it; a job that ends by an exception becomes `failure`.
template <class F>
[[nodiscard]] auto on_pool(App& app, const PoolFailure& failure, F&& work) -> AppResult<std::invoke_result_t<F&>> {
    try {
        if constexpr (std::is_void_v<std::invoke_result_t<F&>>) {
            app.runtime.block_on_pool(std::forward<F>(work));
            return {};
        } else {
            return app.runtime.block_on_pool(std::forward<F>(work));
        }
    } catch (const std::exception& e) {
        return std::unexpected(failure.of(e.what()));
    } catch (...) {
        return std::unexpected(failure.of(failure.unknown));
    }
}

}  // namespace vusk_desktop_lib::dispatch
