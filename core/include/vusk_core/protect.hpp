// The protection rules every removal path applies: a path is judged block, warn or allow with one fixed
// sentence. Pure text functions over a Context built once per process; nothing here reads the disk except
// Context::for_current_user.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <vusk_core/platform/places.hpp>

namespace vusk_core::protect {

inline constexpr std::string_view BUNDLE_ID = platform::places::IDENTITY;
inline constexpr std::string_view PRODUCT = "Quindle";
// Name of the per-volume Recovery folder at the top of every volume but the home folder's.
inline constexpr std::string_view VOLUME_RECOVERY = ".Quindle Recovery.noindex";

struct Context {
    std::string home;                       // no trailing "/"; empty when the home folder is "/"
    std::string app;                        // the program's own bundle or install prefix
    std::vector<std::string> own_data;      // the program's data folders and files
    std::vector<std::string> volume_roots;  // paths that are a volume itself ("/" and every mount point)

    // From HOME, the executable's location and the mounted volumes. Never fails.
    [[nodiscard]] static Context for_current_user();
    friend bool operator==(const Context&, const Context&) = default;
};

struct Facts {
    bool system = false;      // an Apple application that is part of the system
    bool running = false;     // an application bundle that runs now
    bool owner_open = false;  // data of an application that is open (read by classification only)
    // Set by the package road only, once Flatpak's own records list the path as an app of the system
    // installation: its deployment folder "/var/lib/flatpak/app/ID" then passes the /var/lib rule, nothing else.
    bool system_flatpak_app = false;
};

enum class Kind : std::uint8_t { allow, warn, block };

struct Verdict {
    Kind kind = Kind::allow;
    std::optional<std::string_view> reason;  // one of the fixed texts; absent for allow
};

[[nodiscard]] std::string_view word_of(Kind);

// The six data paths of the program under `home`, in the fixed order.
[[nodiscard]] std::vector<std::string> own_data_paths(std::string_view home);

// Canonical absolute form, purely textual: none for "", a relative path, or ".." above "/".
[[nodiscard]] std::optional<std::string> normalize(std::string_view path);
// True when `path` is `root` or lies below it at a component boundary (trailing "/" of root ignored).
[[nodiscard]] bool lies_within(std::string_view path, std::string_view root);
[[nodiscard]] std::optional<std::string_view> extension_of(std::string_view path);

// The first matching rule decides; a path that can't be normalized, or holds a ".." or a NUL byte, is blocked.
[[nodiscard]] Verdict check(std::string_view path, const Context& context, const Facts& facts);

// check for many paths under one context: the context's own places are put in their normal form once, so each
// path costs only its own normalizing and comparisons. Verdicts are those of check.
class Checker {
public:
    explicit Checker(const Context& context);
    [[nodiscard]] Verdict operator()(std::string_view path, const Facts& facts) const;

private:
    std::string home_;                        // trimmed; empty: no home rules
    std::string app_;                         // trimmed
    std::vector<std::string> volume_roots_;   // normalized
    std::vector<std::string> own_data_;       // trimmed, non-empty
    std::vector<std::string> own_data_raw_;   // as given, for the folders that hold them
    std::string keychains_, follow_up_, containers_, mail_downloads_;
    std::vector<std::string> personal_;       // home joined with each personal folder, in the table's order
    bool icloud_synced_ = false;              // brctl is here, so ~/Library/Mobile Documents is iCloud Drive itself
    [[nodiscard]] std::string_view personal_reason(std::size_t index) const;
};

// Inside the home Trash or a per-user Trash of another volume (the Trash folder itself is not in it).
[[nodiscard]] bool is_in_trash(std::string_view path, std::string_view home);

}  // namespace vusk_core::protect
