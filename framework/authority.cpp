/*
 * Decides whether a window may call an operation of a service. The function made by
 * authority_check takes the address out of the JSON arguments when the call is the scoped one,
 * then asks Authority::allows, which refuses at the first condition that fails. Arguments that
 * can't be read give an empty address, which must match a pattern like any other.
 */
#include <quindle_fw/authority.hpp>

#include <algorithm>

#include <vusk_base/json/reader.hpp>

namespace quindle_fw {

// '*' stands for any run of characters, also none, and the whole text must match. For "a*b" and
// "abxb" the first 'b' matches, 'x' does not, so the star takes over "b" and then "x" until the
// last 'b' ends both.
bool scope_match(std::string_view p, std::string_view t) {
    // Iterative matcher with one backtrack point: linear in practice, no recursion.
    std::size_t pi = 0, ti = 0, star = std::string_view::npos, mark = 0;
    while (ti < t.size()) {
        if (pi < p.size() && p[pi] == '*') {
            star = pi++;
            mark = ti;
        } else if (pi < p.size() && p[pi] == t[ti]) {
            ++pi;
            ++ti;
        } else if (star != std::string_view::npos) {
            // Let the last star swallow one more character and try the rest of the pattern again
            // from there.
            pi = star + 1;
            ti = ++mark;
        } else {
            return false;
        }
    }
    while (pi < p.size() && p[pi] == '*') ++pi;
    // Text is used up here, so pattern left over after trailing stars means no match.
    return pi == p.size();
}

bool Authority::allows(std::string_view window, bool embedded_page, std::string_view service, std::string_view op,
                       std::string_view address) const {
    if (!embedded_page) return false;
    if (std::find(cap_.windows.begin(), cap_.windows.end(), window) == cap_.windows.end()) return false;
    const bool granted = std::any_of(cap_.grants.begin(), cap_.grants.end(),
                                     [&](const Grant& g) { return g.service == service && g.op == op; });
    if (!granted) return false;
    // The address matters for this one service and operation; other grants pass whatever address
    // they are given.
    if (service == cap_.scoped_service && op == cap_.scoped_op)
        return std::any_of(cap_.open_scope.begin(), cap_.open_scope.end(),
                           [&](const std::string& pattern) { return scope_match(pattern, address); });
    return true;
}

namespace {
// The "url" text of the call's argument object, or nothing.
std::string url_of(const std::optional<std::string>& args) {
    if (!args) return {};
    auto doc = vusk_base::json::parse(*args);
    if (!doc || !doc->root().IsObject()) return {};
    auto it = doc->root().FindMember("url");
    if (it == doc->root().MemberEnd() || !it->value.IsString()) return {};
    return std::string(vusk_base::json::text_of(it->value));
}
}  // namespace

CapabilityCheck authority_check(std::shared_ptr<const Authority> authority) {
    // The shared pointer is captured, so the Authority lives as long as the check does.
    return [authority = std::move(authority)](const CapabilityQuery& q) {
        if (q.service.empty()) return true;  // the program's own commands are open to every window of ours
        std::string address;
        if (q.service == authority->capability().scoped_service && q.op == authority->capability().scoped_op)
            address = url_of(q.args);
        // `true` says that the caller is the embedded page. Nothing here tests that, so it has to
        // be settled before the query is made, as serve_ipc in the GTK host does.
        return authority->allows(q.window, true, q.service, q.op, address);
    };
}

}  // namespace quindle_fw
