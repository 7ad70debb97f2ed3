/*
 * Small text and path helpers for the security code. Functions that return a string_view, or a
 * list of them, hand back parts of the caller's text, so that text must outlive the result.
 */
#include "common.hpp"

#include <cstdlib>

#include <vusk_core/platform/places.hpp>

#include "query/folded_names.hpp"

namespace vusk_core::security::detail {

std::string home_folder() { return platform::places::home_variable().value_or("/"); }


// Makes spellings of one path equal: "/a//./b/" becomes "/a/b". A "." that is the first named
// component stays, and ".." is not resolved.
std::string component_key(std::string_view path) {
    std::string out;
    if (path.starts_with('/')) out = "/";
    bool first = true;
    std::size_t i = 0;
    // Reaching i == size after a trailing slash is allowed: it yields one empty part, which is
    // skipped.
    while (i <= path.size()) {
        const auto slash = path.find('/', i);
        const auto part = path.substr(i, slash == std::string_view::npos ? std::string_view::npos : slash - i);
        if (!part.empty() && !(part == "." && !first)) {
            if (!out.empty() && out.back() != '/') out += '/';
            out += part;
        }
        if (!part.empty()) first = false;
        if (slash == std::string_view::npos) break;
        i = slash + 1;
    }
    return out;
}

// Blank lines are kept, but a final newline adds no extra one. A carriage return goes only when a
// newline follows it.
std::vector<std::string_view> lines_of(std::string_view text) {
    std::vector<std::string_view> out;
    while (!text.empty()) {
        const auto nl = text.find('\n');
        std::string_view line = text.substr(0, nl);
        if (nl != std::string_view::npos && !line.empty() && line.back() == '\r') line.remove_suffix(1);
        out.push_back(line);
        if (nl == std::string_view::npos) break;
        text.remove_prefix(nl + 1);
    }
    return out;
}

std::string_view trim(std::string_view text) { return query::detail::trim_white_space(text); }

std::string lower(std::string_view text) { return query::detail::fold_full(text); }

bool contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

// Expects a bare name: a leading dot is no extension, so ".profile" gives nothing and "a.tar.gz"
// gives "gz".
std::string_view extension_of(std::string_view name) {
    const auto dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0) return {};
    return name.substr(dot + 1);
}

std::string_view file_name(std::string_view path) {
    while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
    // Trailing slashes are gone by now, so "/usr/lib/" gives "lib"; "/" alone gives an empty name.
    const auto slash = path.rfind('/');
    if (slash == std::string_view::npos) return path;
    return path.substr(slash + 1);
}

std::string_view stem_of(std::string_view name) {
    const auto dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0) return name;
    return name.substr(0, dot);
}

}  // namespace vusk_core::security::detail
