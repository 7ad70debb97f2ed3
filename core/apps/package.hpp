// Private to core/apps: what the package manager knows of an application's files, through the dpkg database
// reader of core/platform under the "system" root. Reads the database once per instance.
#pragma once
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <vusk_core/apps/installed.hpp>

namespace vusk_core::apps::detail {

// One installed package, as far as the applications need it.
struct Package {
    std::string name;
    std::string architecture;
    std::string version;
    std::string maintainer;
    std::string origin;
    std::uint64_t installed_bytes = 0;  // Installed-Size
    bool base_system = false;           // Essential, or of Priority required, important or standard
    std::vector<std::string> files;   // its file list, below the "system" root
};

class Packages {
public:
    explicit Packages(const AppRoots& roots);
    ~Packages();
    Packages(const Packages&) = delete;
    Packages& operator=(const Packages&) = delete;

    // The installed package that owns `path` (a file it installed, below the "system" root); none when no
    // package does.
    [[nodiscard]] const Package* owner_of(std::string_view path) const;

private:
    struct Data;
    std::unique_ptr<Data> data_;
};

// Whether a package of the status file is part of the base system the distribution installs: Essential, or of
// Priority required, important or standard.
[[nodiscard]] bool is_base_system(bool essential, std::string_view priority);

// Where a listed file of a package also lies with /usr merged: /bin/x, /sbin/x, /lib/x and /lib64/x under /usr
// (below the "system" root); none for any other file.
[[nodiscard]] std::optional<std::string> usr_merged(std::string_view file);

// Allocated bytes of a package's regular files (each counted once, links and folders 0); Installed-Size in
// bytes when none of them can be examined.
[[nodiscard]] std::uint64_t package_bytes(const Package& package);

}  // namespace vusk_core::apps::detail
