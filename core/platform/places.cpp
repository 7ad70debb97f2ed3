/*
 * Works out where the user's home, the XDG base folders and the program's own data, logs and cache
 * folders are. Lookups read a mutex-guarded copy of the environment rather than the live
 * variables, and an Override swaps that copy for the length of a scope. An absolute XDG variable
 * wins, then a default below the home. The program's own folders get an identity suffix and are
 * finally resolved to their real place; the plain base folders are returned unresolved.
 */
#include <vusk_core/platform/places.hpp>

#include <cstdlib>
#include <mutex>
#include <pwd.h>
#include <unistd.h>
#include <vector>

#include <vusk_base/text.hpp>
#include <vusk_core/error.hpp>

namespace vusk_core::platform::places {

namespace {

// Keeps unset (nullopt) apart from set but empty; the string is a copy, independent of later
// environment changes.
std::optional<std::string> variable(const char* name) {
    if (const char* value = std::getenv(name)) return std::string(value);
    return std::nullopt;
}

struct Current {
    std::mutex lock;
    // Filled once, when current() first runs; variables changed in the process afterwards are not
    // seen here.
    Environment env = Environment::of_process();
};

Current& current() {
    static Current c;
    return c;
}

Environment snapshot() {
    auto& c = current();
    std::lock_guard guard(c.lock);
    // Returns a copy made under the lock, so callers can go on reading it after another thread has
    // swapped the environment.
    return c.env;
}

Environment exchange(Environment env) {
    auto& c = current();
    std::lock_guard guard(c.lock);
    std::swap(c.env, env);
    return env;
}

std::optional<std::string> absolute(const std::optional<std::string>& path) {
    if (path && path->starts_with('/')) return path;
    return std::nullopt;
}

// The file actions refuse a link anywhere on a path, but a home is often reached through one the system made (a
// linked /home), and our own folder may be a link the user made (moved to a second disk): our own folders are
// their real place, resolved as far as it exists.
std::string real_place(std::string path) {
    // Collects the trailing parts that do not resolve. If /home links to /var/home and .local does
    // not exist, "/home/ann/.local/x" is cut to "/home/ann" while this grows to "/.local/x",
    // giving "/var/home/ann/.local/x".
    std::string missing;
    while (!path.empty()) {
        if (char* real = ::realpath(path.c_str(), nullptr)) {
            std::string found(real);
            std::free(real);
            // A result of "/" is dropped because `missing` brings its own leading slash; otherwise
            // the path would start with two.
            return (found == "/" ? std::string() : found) + missing;
        }
        const auto slash = path.rfind('/');
        if (slash == std::string::npos) break;
        // Prepends from the slash to the end, so parts removed last to first keep their order.
        missing.insert(0, path, slash);
        path.resize(slash);
    }
    // Reached when no part resolved; the pieces join to the path as given.
    return path + missing;
}

std::optional<std::string> own(std::optional<std::string> base, std::string_view tail) {
    if (!base) return std::nullopt;
    *base += '/';
    *base += IDENTITY;
    *base += tail;
    // Resolved only after the suffix is added, so a link at the program's own folder is followed
    // too.
    return real_place(std::move(*base));
}

}  // namespace

Environment Environment::of_process() {
    // The values are matched by position, so their order must be that of the members of
    // Environment.
    return {variable("HOME"), variable("XDG_DATA_HOME"), variable("XDG_STATE_HOME"), variable("XDG_CACHE_HOME"),
            variable("XDG_CONFIG_HOME"), variable("XDG_DATA_DIRS"), variable("XDG_CONFIG_DIRS"),
            variable("XDG_CURRENT_DESKTOP")};
}

// The swap is process-wide, so other threads see it too. Nested overrides must end in reverse
// order, as scopes do, for each to put back what it found.
Override::Override(Environment env) : saved_(exchange(std::move(env))) {}
Override::~Override() { exchange(std::move(saved_)); }

std::optional<std::string> home_variable() { return snapshot().home; }

// Checks the encoding only: a relative or empty HOME still comes back, unlike from home().
std::optional<std::string> home_text() {
    auto home = home_variable();
    if (home && !vusk_base::text::is_utf8(*home)) return std::nullopt;
    return home;
}

std::optional<std::string> home() {
    if (auto home = absolute(home_variable())) return home;
    std::vector<char> buf(16384);
    passwd pw{};
    passwd* found = nullptr;
    // getpwuid_r also returns 0 when the user has no entry, leaving `found` null, so both are
    // tested. The name points into `buf` and must be copied before returning.
    if (::getpwuid_r(::getuid(), &pw, buf.data(), buf.size(), &found) == 0 && found && found->pw_dir &&
        *found->pw_dir)
        return std::string(found->pw_dir);
    return std::nullopt;
}

std::optional<std::string> xdg_variable(Base base) {
    const auto env = snapshot();
    switch (base) {
        case Base::data: return absolute(env.data_home);
        case Base::state: return absolute(env.state_home);
        case Base::cache: return absolute(env.cache_home);
        case Base::config: return absolute(env.config_home);
    }
    return std::nullopt;
}

std::string base_folder(Base base, std::string_view home) {
    // The variable takes precedence even over a home the caller passes in.
    if (auto set = xdg_variable(base)) return std::move(*set);
    std::string folder(home);
    // Ensures one separator, so "/home/ann" and "/home/ann/" both give "/home/ann/.cache".
    if (folder.empty() || folder.back() != '/') folder += '/';
    switch (base) {
        case Base::data: folder += ".local/share"; break;
        case Base::state: folder += ".local/state"; break;
        case Base::cache: folder += ".cache"; break;
        case Base::config: folder += ".config"; break;
    }
    return folder;
}

std::optional<std::string> base_folder(Base base) {
    if (auto set = xdg_variable(base)) return set;
    auto folder = home();
    if (!folder) return std::nullopt;
    return base_folder(base, *folder);
}

std::string data_dirs() {
    auto dirs = snapshot().data_dirs;
    // An empty variable counts as unset. A set list is passed on whole, without checking its
    // entries.
    return dirs && !dirs->empty() ? std::move(*dirs) : std::string("/usr/local/share:/usr/share");
}

std::string config_dirs() {
    auto dirs = snapshot().config_dirs;
    return dirs && !dirs->empty() ? std::move(*dirs) : std::string("/etc/xdg");
}

std::vector<std::string> current_desktops() {
    const auto value = snapshot().current_desktop;
    return value ? vusk_base::text::split_nonempty(*value, ':') : std::vector<std::string>{};
}

std::optional<std::string> data_folder() { return own(base_folder(Base::data), ""); }
std::optional<std::string> logs_folder() { return own(base_folder(Base::state), "/logs"); }
std::optional<std::string> cache_folder() { return own(base_folder(Base::cache), ""); }

}  // namespace vusk_core::platform::places
