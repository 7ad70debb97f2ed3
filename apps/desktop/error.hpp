// The error every command answers with: a machine-readable code and one sentence for the user, sent as
// {"code","message"}. Core errors become it through the one converting constructor.
#pragma once
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include <vusk_base/json/writer.hpp>
#include <vusk_core/error.hpp>

namespace vusk_desktop_lib::error {

inline constexpr std::string_view NO_TREE_TEXT = "Nothing has been scanned yet.";
inline constexpr std::string_view UNKNOWN_NODE_TEXT = "That item is no longer part of the current scan.";

class AppError {
public:
    enum class Kind : std::uint8_t { NoTree, UnknownNode, Engine, Io };

    // The fixed conversion of the core's errors; the three path errors become user sentences.
    AppError(const vusk_core::error::Error& core);  // NOLINT: implicit on purpose, so VUSK_TRY converts

    [[nodiscard]] static AppError no_tree() { return AppError(Kind::NoTree, {}); }
    [[nodiscard]] static AppError unknown_node() { return AppError(Kind::UnknownNode, {}); }
    [[nodiscard]] static AppError engine(std::string message) { return AppError(Kind::Engine, std::move(message)); }
    [[nodiscard]] static AppError io(std::string message) { return AppError(Kind::Io, std::move(message)); }

    [[nodiscard]] Kind kind() const { return kind_; }
    [[nodiscard]] std::string_view code() const;
    // The display text: the fixed sentence, or the carried message unchanged.
    [[nodiscard]] std::string_view message() const;

private:
    AppError(Kind kind, std::string message) : kind_(kind), message_(std::move(message)) {}
    Kind kind_;
    std::string message_;
};

// {"code": ..., "message": ...}
void write_json(vusk_base::json::Writer& w, const AppError& e);

template <class T>
using AppResult = std::expected<T, AppError>;

}  // namespace vusk_desktop_lib::error

namespace vusk_desktop_lib {
using error::AppError;
using error::AppResult;
}  // namespace vusk_desktop_lib
