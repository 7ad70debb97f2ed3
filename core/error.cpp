/*
 * Turns an error into one line of text, drawing on the stored text, the node id or the system
 * code, whichever its kind uses.
 */
#include <vusk_core/error.hpp>

#include <cstring>

namespace vusk_core::error {

std::string Error::display() const {
    switch (kind_) {
        case Kind::NotFound: return "path does not exist: " + text_;
        case Kind::NotADirectory: return "not a directory: " + text_;
        case Kind::PermissionDenied: return "permission denied: " + text_;
        case Kind::Cancelled: return "scan was cancelled";
        case Kind::NoTree: return "no scan result is loaded";
        case Kind::UnknownNode: return "unknown node id: " + std::to_string(node_);
        case Kind::Refused: return "refused: " + text_;
        case Kind::Snapshot: return "snapshot: " + text_;
        case Kind::Io: return "io error: " + code_.message();
    }
    // Reached only by a value outside the kinds above, which gives an empty text.
    return {};
}

}  // namespace vusk_core::error
