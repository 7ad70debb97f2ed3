// Which plug-in operations a page may call: a set of windows, a set of granted (service, operation) pairs and the
// address scope of the opener. Consulted before every plug-in call; the program's own commands are not governed.
#pragma once
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <quindle_fw/host.hpp>

namespace quindle_fw {

struct Grant {
    std::string_view service;
    std::string_view op;
};

struct Capability {
    std::vector<std::string> windows;       // exact labels
    std::vector<Grant> grants;              // nothing is denied explicitly: what is not here is refused
    std::vector<std::string> open_scope;    // patterns for opener/open_url, '*' any run; first match wins
    std::string_view scoped_service = "opener";
    std::string_view scoped_op = "open_url";
};

class Authority {
public:
    explicit Authority(Capability capability) : cap_(std::move(capability)) {}

    // Whether the page in `window` may call `service`/`op`; a page that is not our embedded one gets nothing.
    // For the scoped operation, `address` must match the scope too.
    [[nodiscard]] bool allows(std::string_view window, bool embedded_page, std::string_view service,
                              std::string_view op, std::string_view address = {}) const;

    [[nodiscard]] const Capability& capability() const { return cap_; }

private:
    Capability cap_;
};

// The capability check of the page's plug-in calls (the program's own commands are not governed): the window's
// label, the granted operations and, for opening an address, its scope. Our own web views only ever call in.
[[nodiscard]] CapabilityCheck authority_check(std::shared_ptr<const Authority> authority);

// '*' matches any run of characters, everything else itself; the whole text must match.
[[nodiscard]] bool scope_match(std::string_view pattern, std::string_view text);

}  // namespace quindle_fw
