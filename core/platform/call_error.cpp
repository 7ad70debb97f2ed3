#include <vusk_core/platform/call_error.hpp>

#include <system_error>

namespace vusk_core::platform {

// Renders a failed system call as its name and the errno message.
std::string CallError::describe() const {
    return std::string(call) + ": " + std::generic_category().message(code);
}

}  // namespace vusk_core::platform
