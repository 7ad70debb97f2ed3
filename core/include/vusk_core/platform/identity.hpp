// Which object a path names: its device and inode. A finding carries the identity it had when it was listed, so
// acting on its path later can tell that object from anything put in its place since: another file renamed over
// it, or a disk mounted over one of the folders on its way.
#pragma once
#include <optional>
#include <string>
#include <string_view>

#include <sys/types.h>

namespace vusk_core::platform {

struct Identity {
    dev_t dev = 0;
    ino_t ino = 0;
    friend bool operator==(const Identity&, const Identity&) = default;
};

// "DEV:INO" in decimal: opaque to the page, exact at 64 bits where a JSON number is not.
[[nodiscard]] std::string identity_token(const Identity& id);
// The identity a token names; none for anything that is not exactly two decimal numbers joined by ':'.
[[nodiscard]] std::optional<Identity> identity_from_token(std::string_view token);

// The object at the path now, examined as the file actions reach it (no link followed, never onto another mount);
// none when it cannot be examined.
[[nodiscard]] std::optional<Identity> identity_of(std::string_view absolute);
// The same as a token, for a finding's record.
[[nodiscard]] std::optional<std::string> identity_token_of(std::string_view absolute);

}  // namespace vusk_core::platform
