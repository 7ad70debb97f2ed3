// The checks of an update install that need no network: the installed app's version and update key, the
// download's Ed25519 signature (libsodium, over the file mapped read-only), unpacking (zip and tar by
// libarchive, never outside the destination), and the new bundle against the installed one. Each answers its
// value or one sentence for the user; nothing here touches the installed application.
#pragma once
#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vusk_core::apps::install {

struct NewApp {
    std::string path;
    std::string version;
    std::string team;  // never empty
};

enum class ArchiveKind : unsigned char { zip, tar, disk_image, installer_package };

[[nodiscard]] std::optional<std::string> version_of(const std::string& bundle);
// CFBundleShortVersionString, else CFBundleVersion (strings only); empty when neither.
[[nodiscard]] std::string new_version_of(const std::string& bundle);
[[nodiscard]] std::optional<std::string> public_key_of(const std::string& bundle);

// None when `signature` (Base64, 64 bytes) verifies the whole file under `key` (Base64, 32 bytes).
[[nodiscard]] std::optional<std::string> verify_signature(const std::string& download, std::string_view key,
                                                          std::string_view signature);
[[nodiscard]] ArchiveKind kind_of(const std::string& archive);
// The application bundle unpacked into `destination` (made 0700 with its parents).
[[nodiscard]] std::expected<std::string, std::string> unpack(const std::string& archive, const std::string& destination);
// Unpacks a zip or tar file with libarchive: no "..", no absolute names, nothing through a link, no device nodes,
// set-id bits dropped. The message is libarchive's.
[[nodiscard]] std::optional<std::string> extract(const std::string& archive, const std::string& destination);
[[nodiscard]] std::optional<std::string> find_app(const std::string& folder, int depth);
[[nodiscard]] std::expected<NewApp, std::string> check_new_app(const std::string& new_bundle, const std::string& installed);
// Runs a tool of the table with `args` and waits: none on success, else its trimmed error output, or
// "{program} could not run ({error})." when it cannot start.
[[nodiscard]] std::optional<std::string> run(std::string_view tool, const std::vector<std::string>& args);

}  // namespace vusk_core::apps::install
