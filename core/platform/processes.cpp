#include <vusk_core/platform/processes.hpp>

#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <climits>

#include <vusk_core/platform/roots.hpp>

namespace vusk_core::platform::processes {

std::string proc_root() { return rooted("proc", "/proc"); }

std::vector<std::int32_t> list_pids(std::string_view proc_root) {
    std::vector<std::int32_t> out;
    const std::string root(proc_root);
    DIR* dir = ::opendir(root.c_str());
    if (!dir) return out;
    while (const dirent* e = ::readdir(dir)) {
        const std::string_view name = e->d_name;
        if (name.empty() || !std::all_of(name.begin(), name.end(), [](char c) { return c >= '0' && c <= '9'; }))
            continue;
        std::uint64_t v = 0;
        const auto r = std::from_chars(name.data(), name.data() + name.size(), v);
        if (r.ec == std::errc{} && v <= static_cast<std::uint64_t>(INT32_MAX)) out.push_back(static_cast<std::int32_t>(v));
    }
    ::closedir(dir);
    return out;
}

std::string folder_of(std::string_view proc_root, std::int32_t pid) {
    std::string out(proc_root);
    out += '/';
    out += std::to_string(pid);
    return out;
}

std::optional<std::string> executable(std::string_view proc_root, std::int32_t pid) {
    char buf[4096];
    const auto n = ::readlink((folder_of(proc_root, pid) + "/exe").c_str(), buf, sizeof buf - 1);
    if (n <= 0) return std::nullopt;
    return std::string(buf, static_cast<std::size_t>(n));
}

}  // namespace vusk_core::platform::processes
