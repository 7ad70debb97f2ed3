// A failed system call as a value: the call's name and its errno. Feature code never reads errno itself.
#pragma once
#include <cerrno>
#include <expected>
#include <string>
#include <string_view>

#include <vusk_core/error.hpp>

namespace vusk_core::platform {

struct CallError {
    std::string_view call;  // "openat", "getdents64", "statx", ...
    int code = 0;           // the errno value

    // "statx: No such file or directory"
    [[nodiscard]] std::string describe() const;
    [[nodiscard]] Error to_error() const { return Error::from_errno(code); }
};

template <class T>
using CallResult = std::expected<T, CallError>;

// The error of the call just made, from errno (read once, right after the call).
[[nodiscard]] inline std::unexpected<CallError> last_call_error(std::string_view call) {
    return std::unexpected(CallError{call, errno});
}

}  // namespace vusk_core::platform
