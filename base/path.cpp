/*
 * Path helpers that work on slash-separated text alone, without consulting the file system.
 * trim_slashes, parent_of and last_component return views into their argument, so its characters
 * must outlive the result.
 */
#include <vusk_base/path.hpp>

namespace vusk_base::path {

std::string_view trim_slashes(std::string_view path) {
    while (!path.empty() && path.back() == '/') path.remove_suffix(1);
    return path;
}

std::string join(std::string_view base, std::string_view rest) {
    while (!rest.empty() && rest.front() == '/') rest.remove_prefix(1);
    std::string out(base);
    if (out.empty() || out.back() != '/') out += '/';
    out += rest;
    return out;
}

std::string_view parent_of(std::string_view path) {
    const auto trimmed = trim_slashes(path);
    const auto slash = trimmed.rfind('/');
    if (slash == std::string_view::npos) return {};
    const auto folder = trim_slashes(trimmed.substr(0, slash));
    // An empty folder means only slashes came before the last component, so the path starts with
    // one and that character is returned as the root: "//a" gives "/".
    return folder.empty() ? path.substr(0, 1) : folder;
}

std::string_view last_component(std::string_view path) {
    const auto trimmed = trim_slashes(path);
    const auto slash = trimmed.rfind('/');
    return slash == std::string_view::npos ? trimmed : trimmed.substr(slash + 1);
}

bool is_under(std::string_view path, std::string_view folder) {
    folder = trim_slashes(folder);
    if (folder.empty()) return true;
    // The byte after the prefix must be a slash, which keeps "/ab" out of "/a".
    return path.starts_with(folder) && (path.size() == folder.size() || path[folder.size()] == '/');
}

}  // namespace vusk_base::path
