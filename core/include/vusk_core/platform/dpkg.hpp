// dpkg's database of installed packages, read below the "dpkg" root (tests point it at a fixture tree): the
// status file, each package's file list (info/<package>.list) and recorded checksums (info/<package>.md5sums),
// and the archive each package came from (apt-cache policy, through the tool runner). Only reads, each file of
// bounded size. The path index costs one read of every file list (about 10 MB on a desktop); it is kept until
// the info folder or the status file changes. Safe from any thread.
#pragma once
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vusk_core::platform::dpkg {

// One package of the status file.
struct Package {
    std::string name;                             // "at-spi2-core"
    std::string arch;                             // "amd64", "all"; empty when not given
    std::string version;                          // "2.46.0-5"
    std::optional<std::uint64_t> installed_size;  // bytes (the file gives KiB)
    std::string maintainer;                       // "Debian Accessibility Team <pkg-a11y-devel@...>"
    std::string source;                           // the source package, when it differs from the name
    std::string origin;                           // the status file's own Origin field, when a package set one
    bool installed = false;                       // its Status is "install ok installed"
    bool essential = false;                       // "Essential: yes"
    std::string priority;                         // "required", "important", "standard", "optional", ...
};

// The packages of a status file's text, in its order (continuation lines and unknown fields skipped).
[[nodiscard]] std::vector<Package> parse_status(std::string_view text);
// A .md5sums file's text: path (made absolute, as the file list names it) to the lower-case hex checksum.
[[nodiscard]] std::map<std::string, std::string> parse_md5sums(std::string_view text);
// A maintainer field's name without its address ("Debian X Team <x@debian.org>" gives "Debian X Team").
[[nodiscard]] std::string maintainer_name(std::string_view maintainer);

// The database folder: /var/lib/dpkg below the "dpkg" root. Whether this system has one at all.
[[nodiscard]] std::string database();
[[nodiscard]] bool present();

// The installed packages of the status file (none when it cannot be read).
[[nodiscard]] std::vector<Package> installed();
// One package by its name, or "name:arch" as its info files are called.
[[nodiscard]] std::optional<Package> package(std::string_view name);
// The package whose file list names `path` exactly, as its info files are called ("libc6:amd64" for a
// package of several architectures); none when no list names it or the lists cannot be read.
[[nodiscard]] std::optional<std::string> owner_of(std::string_view path);
// The package whose file list names `path` and the spelling it uses: the path itself, else its other spelling on a
// merged-/usr system ("/lib/x" for "/usr/lib/x" and back, as lists made before the merge name them).
struct Listing {
    std::string package;
    std::string path;
};
[[nodiscard]] std::optional<Listing> listing_of(std::string_view path);
// The paths a package's file list names, in its order; none when there is no readable list.
[[nodiscard]] std::optional<std::vector<std::string>> files_of(std::string_view package);
// The checksums its package recorded; none when there is no readable .md5sums file.
[[nodiscard]] std::optional<std::map<std::string, std::string>> md5sums_of(std::string_view package);

// Where the installed version of each named package came from: the archive's origin ("Debian", "Google LLC"),
// from `apt-cache policy` (its releases' "o=" and each package's version table). A package whose installed
// version no archive offers is missing from the map; no apt-cache: an empty map.
[[nodiscard]] std::map<std::string, std::string> origins(const std::vector<std::string>& packages);
// Both answers of one `apt-cache policy` run: the installed version's archive, and the archive of the first
// version its table lists (the package is offered there, though perhaps no longer in the installed version).
struct Archives {
    std::map<std::string, std::string> installed;
    std::map<std::string, std::string> offered;
};
[[nodiscard]] Archives archives(const std::vector<std::string>& packages);
// The parsers behind it: the releases of `apt-cache policy` (source line to origin), and one package's
// installed version's source lines from `apt-cache policy NAME...` (package to its first origin).
[[nodiscard]] std::map<std::string, std::string> parse_policy_releases(std::string_view text);
[[nodiscard]] std::map<std::string, std::string> parse_policy_packages(std::string_view text,
                                                                       const std::map<std::string, std::string>& releases);
[[nodiscard]] Archives parse_policy_archives(std::string_view text, const std::map<std::string, std::string>& releases);

}  // namespace vusk_core::platform::dpkg
