/*
 * Turns core errors into AppError and writes an AppError as JSON. The constructor runs two
 * separate switches over the core kind, one for the AppError kind and one for the text, so a new
 * case usually belongs in both.
 */
#include "error.hpp"

namespace vusk_desktop_lib::error {

using CoreKind = vusk_core::error::Kind;

namespace {
AppError::Kind kind_of(const vusk_core::error::Error& core) {
    switch (core.kind()) {
        case CoreKind::NotFound:
        case CoreKind::NotADirectory:
        case CoreKind::PermissionDenied: return AppError::Kind::Io;
        case CoreKind::NoTree: return AppError::Kind::NoTree;
        case CoreKind::UnknownNode: return AppError::Kind::UnknownNode;
        // Core kinds without a case here become engine errors, and message_of passes on their
        // display text.
        default: return AppError::Kind::Engine;
    }
}

std::string message_of(const vusk_core::error::Error& core) {
    switch (core.kind()) {
        case CoreKind::NotFound: return "Quindle could not find " + core.text() + ".";
        case CoreKind::NotADirectory: return core.text() + " is not a folder.";
        case CoreKind::PermissionDenied:
            return "Quindle could not read " + core.text() + ". Its permissions do not allow it.";
        // Left empty because message() answers these two with fixed sentences.
        case CoreKind::NoTree:
        case CoreKind::UnknownNode: return {};
        default: return core.display();
    }
}
}  // namespace

AppError::AppError(const vusk_core::error::Error& core) : kind_(kind_of(core)), message_(message_of(core)) {}

std::string_view AppError::code() const {
    switch (kind_) {
        case Kind::NoTree: return "no_tree";
        case Kind::UnknownNode: return "unknown_node";
        case Kind::Engine: return "engine";
        case Kind::Io: return "io";
    }
    // Reached only by a value outside the enumerators.
    return "engine";
}

// The view may point into message_, so it must not outlive the error.
std::string_view AppError::message() const {
    switch (kind_) {
        case Kind::NoTree: return NO_TREE_TEXT;
        case Kind::UnknownNode: return UNKNOWN_NODE_TEXT;
        default: return message_;
    }
}

void write_json(vusk_base::json::Writer& w, const AppError& e) {
    w.begin_object();
    w.key("code");
    w.string(e.code());
    w.key("message");
    w.string(e.message());
    w.end_object();
}

}  // namespace vusk_desktop_lib::error
