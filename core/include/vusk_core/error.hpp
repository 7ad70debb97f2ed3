// The core library's error: a kind plus what it carries, with fixed display texts. Every core operation that can
// fail returns it as a Result; the command layer turns it into the application's error.
#pragma once
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <system_error>

#include <vusk_base/try.hpp>

namespace vusk_core::error {

enum class Kind : std::uint8_t {
    NotFound,
    NotADirectory,
    PermissionDenied,
    Cancelled,
    NoTree,
    UnknownNode,
    Refused,
    Snapshot,
    Io,
};

class Error {
public:
    [[nodiscard]] static Error not_found(std::string path) { return {Kind::NotFound, std::move(path)}; }
    [[nodiscard]] static Error not_a_directory(std::string path) { return {Kind::NotADirectory, std::move(path)}; }
    [[nodiscard]] static Error permission_denied(std::string path) { return {Kind::PermissionDenied, std::move(path)}; }
    [[nodiscard]] static Error cancelled() { return {Kind::Cancelled, {}}; }
    [[nodiscard]] static Error no_tree() { return {Kind::NoTree, {}}; }
    [[nodiscard]] static Error unknown_node(std::uint32_t id) { return {Kind::UnknownNode, {}, id}; }
    [[nodiscard]] static Error refused(std::string text) { return {Kind::Refused, std::move(text)}; }
    [[nodiscard]] static Error snapshot(std::string text) { return {Kind::Snapshot, std::move(text)}; }
    [[nodiscard]] static Error io(std::error_code code) { return {Kind::Io, {}, 0, code}; }
    [[nodiscard]] static Error from_errno(int err) { return io({err, std::generic_category()}); }

    [[nodiscard]] Kind kind() const { return kind_; }
    // The path (NotFound, NotADirectory, PermissionDenied, already valid UTF-8) or text (Refused, Snapshot).
    [[nodiscard]] const std::string& text() const { return text_; }
    [[nodiscard]] std::uint32_t node() const { return node_; }
    [[nodiscard]] std::error_code code() const { return code_; }

    // "path does not exist: /x", "scan was cancelled", "io error: No such file or directory", ...
    [[nodiscard]] std::string display() const;

private:
    Error(Kind kind, std::string text, std::uint32_t node = 0, std::error_code code = {})
        : kind_(kind), text_(std::move(text)), node_(node), code_(code) {}

    Kind kind_;
    std::string text_;
    std::uint32_t node_;
    std::error_code code_;
};

template <class T>
using Result = std::expected<T, Error>;

}  // namespace vusk_core::error

namespace vusk_core {
using error::Error;
using error::Result;
}  // namespace vusk_core
