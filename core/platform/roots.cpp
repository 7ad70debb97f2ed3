/*
 * Keeps a process-wide table of replacement roots by place name, and prefixes paths with them.
 * Both entry points hold the same mutex while they touch the table, and rooted returns a copy, so
 * its result outlives later changes.
 */
#include <vusk_core/platform/roots.hpp>

#include <map>
#include <mutex>

namespace vusk_core::platform {

namespace {

std::mutex& roots_lock() {
    static std::mutex lock;
    return lock;
}

std::map<std::string, std::string, std::less<>>& roots() {
    static std::map<std::string, std::string, std::less<>> table;
    return table;
}

}  // namespace

std::string rooted(std::string_view place, std::string_view path) {
    std::lock_guard lock(roots_lock());
    const auto it = roots().find(place);
    if (it == roots().end()) return std::string(path);
    std::string out = it->second;
    while (!out.empty() && out.back() == '/') out.pop_back();
    // Exactly one slash joins the parts: "/srv/" with "/proc" gives "/srv/proc".
    if (path.empty() || path.front() != '/') out += '/';
    out += path;
    return out;
}

void set_root(std::string_view place, std::string root) {
    std::lock_guard lock(roots_lock());
    if (root.empty())
        roots().erase(std::string(place));
    else
        roots().insert_or_assign(std::string(place), std::move(root));
}

}  // namespace vusk_core::platform
