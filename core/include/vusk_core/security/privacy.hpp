// Which applications hold which privacy permission: the two permission databases (TCC.db, system then user)
// read read-only, grouped by service and ordered for display. On this system the databases do not exist, so
// the answer is {readable: false}; the reader works on any database of that layout. Never fails.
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
};
constexpr auto json_fields(std::type_identity<PermissionReport>) {
    return std::tuple{json::field("readable", &PermissionReport::readable),
                      json::field("permissions", &PermissionReport::permissions)};
}

struct AccessRow {
    std::string service;
    std::string client;
    std::int64_t client_type = 0;
    std::int64_t auth_value = 0;
    std::optional<std::string> target;
    std::optional<std::int64_t> modified;
};

// One database's granting rows, or the database's error text.
[[nodiscard]] std::expected<std::vector<AccessRow>, std::string> read_access(const std::string& path, bool immutable);
// The rows grouped by service, deduplicated (the first read wins) and ordered.
[[nodiscard]] std::vector<Permission> group(const std::vector<AccessRow>& rows);
// A service's title from its identifier when the table has none ("kTCCServiceUserTracking" gives "User tracking").
[[nodiscard]] std::string derived_title(std::string_view service);
// Both databases: "/Library/Application Support/com.apple.TCC/TCC.db" (below the "system" root) and HOME's.
[[nodiscard]] PermissionReport read();

}  // namespace vusk_core::security::privacy
