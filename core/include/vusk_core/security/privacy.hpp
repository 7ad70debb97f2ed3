// Which applications hold which privacy permission: the two permission databases (TCC.db, system then user)
// read read-only where they are, else the Flatpak permission store (`flatpak permissions`, the portals' tables of
// camera, microphone, location, notifications, background and screenshots), grouped by service and ordered for
// display. Never fails: what cannot be read leaves `readable` false with the sentence that says why.
#pragma once
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <vusk_base/json/codec.hpp>

namespace vusk_core::security::privacy {

namespace json = vusk_base::json;

struct Grant {
    std::string client;
    bool by_path = false;
    bool limited = false;
    std::optional<std::string> target;
    std::optional<std::int64_t> modified;
    bool missing = false;
    std::optional<std::string> path;
};
constexpr auto json_fields(std::type_identity<Grant>) {
    return std::tuple{json::field("client", &Grant::client),   json::field("byPath", &Grant::by_path),
                      json::field("limited", &Grant::limited), json::field("target", &Grant::target),
                      json::field("modified", &Grant::modified), json::field("missing", &Grant::missing),
                      json::field("path", &Grant::path)};
}

struct Permission {
    std::string service;
    std::string title;
    std::string what;
    bool sensitive = false;
    std::vector<Grant> grants;
};
constexpr auto json_fields(std::type_identity<Permission>) {
    return std::tuple{json::field("service", &Permission::service), json::field("title", &Permission::title),
                      json::field("what", &Permission::what), json::field("sensitive", &Permission::sensitive),
                      json::field("grants", &Permission::grants)};
}

struct PermissionReport {
    bool readable = false;
    std::vector<Permission> permissions;
    // Why nothing could be read, where the reason is not the missing Full Disk Access (null otherwise).
    std::optional<std::string> note;
};
constexpr auto json_fields(std::type_identity<PermissionReport>) {
    return std::tuple{json::field("readable", &PermissionReport::readable),
                      json::field("permissions", &PermissionReport::permissions),
                      json::field("note", &PermissionReport::note)};
}


struct AccessRow {
    std::string service;
    std::string client;
    std::int64_t client_type = 0;
    std::int64_t auth_value = 0;
    std::optional<std::string> target;
    std::optional<std::int64_t> modified;
};

inline constexpr std::string_view NO_FLATPAK =
    "This computer has no Flatpak, which keeps what apps are allowed to use, so no app has asked for a permission.";
inline constexpr std::string_view STORE_UNREADABLE = "Flatpak's permission store could not be read.";

// A portal's table and object as the permission store names them, and the service they stand for here
// ("devices"/"camera" is "kTCCServiceCamera"; "location"/"location" is "location"), both ways.
struct PortalEntry {
    std::string_view table, object, service;
};
[[nodiscard]] std::optional<PortalEntry> portal_of_service(std::string_view service);
// The granting rows of `flatpak permissions` (its tab- or space-separated columns Table, Object, App,
// Permissions), as the rows of the permission databases: "yes" grants, a location's accuracy below EXACT grants
// in part, its time is when it was given.
[[nodiscard]] std::vector<AccessRow> parse_flatpak_permissions(std::string_view text);

// One database's granting rows, or the database's error text.
[[nodiscard]] std::expected<std::vector<AccessRow>, std::string> read_access(const std::string& path, bool immutable);
// The rows grouped by service, deduplicated (the first read wins) and ordered.
[[nodiscard]] std::vector<Permission> group(const std::vector<AccessRow>& rows);
// A service's title from its identifier when the table has none ("kTCCServiceUserTracking" gives "User tracking").
[[nodiscard]] std::string derived_title(std::string_view service);
// Both databases: "/Library/Application Support/com.apple.TCC/TCC.db" (below the "system" root) and HOME's; when
// neither is readable, Flatpak's store.
[[nodiscard]] PermissionReport read();

}  // namespace vusk_core::security::privacy
