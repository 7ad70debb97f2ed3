/*
 * Writes the device and inode numbers of an object as a text token, such as 2049:131, and reads
 * such a token back. The path functions build on lstat_path and give nothing when it fails.
 */
#include <vusk_core/platform/identity.hpp>

#include <charconv>

#include <vusk_core/platform/file_actions.hpp>

namespace vusk_core::platform {

std::string identity_token(const Identity& id) {
    return std::to_string(static_cast<unsigned long long>(id.dev)) + ":" +
           std::to_string(static_cast<unsigned long long>(id.ino));
}

std::optional<Identity> identity_from_token(std::string_view token) {
    const auto colon = token.find(':');
    if (colon == std::string_view::npos) return std::nullopt;
    const auto number = [](std::string_view text, auto& out) {
        if (text.empty() || text.front() < '0' || text.front() > '9') return false;  // from_chars takes a '-'
        // from_chars stops at the first character that is no digit, so the end must be reached:
        // 2049:131: leaves a colon over and is refused. A number too large for the field sets the
        // error.
        const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), out);
        return error == std::errc{} && end == text.data() + text.size();
    };
    Identity id;
    if (!number(token.substr(0, colon), id.dev) || !number(token.substr(colon + 1), id.ino)) return std::nullopt;
    return id;
}

std::optional<Identity> identity_of(std::string_view absolute) {
    const auto st = lstat_path(absolute);
    if (!st) return std::nullopt;
    return Identity{st->st_dev, st->st_ino};
}

std::optional<std::string> identity_token_of(std::string_view absolute) {
    const auto id = identity_of(absolute);
    if (!id) return std::nullopt;
    return identity_token(*id);
}

}  // namespace vusk_core::platform
