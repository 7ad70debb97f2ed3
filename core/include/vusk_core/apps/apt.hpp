// What apt already knows offline: Debian version comparison by dpkg's rules, and the newest version of installed
// packages that apt's own downloaded lists (/var/lib/apt/lists/*_Packages, plain or compressed) offer. Reads
// files only: nothing is fetched and no list is refreshed. The lists folder is read through the "system" root.
#pragma once
#include <compare>
#include <map>
#include <set>
#include <string>
#include <string_view>

namespace vusk_core::apps::apt {

// a against b as dpkg compares versions: the epoch as a number, then the upstream version and the revision
// (after the last "-"), each in alternating runs of non-digits (letters before other characters, "~" before
// everything, even the end) and numbers by value.
[[nodiscard]] std::strong_ordering compare_versions(std::string_view a, std::string_view b);

// Installed packages asked about: name -> architecture.
using Wanted = std::map<std::string, std::string, std::less<>>;
// The newest version of each wanted package in one Packages text, merged into `newest` (name -> version). A
// stanza counts when its Architecture is the package's own or "all".
void read_packages(std::string_view text, const Wanted& wanted, std::map<std::string, std::string>& newest);
// The same over every *_Packages file of the lists folder (plain, or .gz, .xz, .lz4, .zst as apt keeps them).
[[nodiscard]] std::map<std::string, std::string> newest_versions(const Wanted& wanted);
[[nodiscard]] std::map<std::string, std::string> newest_versions(const std::string& lists_folder, const Wanted& wanted);

// The Section each named package has in the lists (name -> "graphics"; an archive area's prefix such as
// "contrib/" removed), the first stanza naming it deciding; a package no list offers is missing.
void read_sections(std::string_view text, const std::set<std::string, std::less<>>& names,
                   std::map<std::string, std::string>& sections);
[[nodiscard]] std::map<std::string, std::string> sections(const std::set<std::string, std::less<>>& names);
[[nodiscard]] std::map<std::string, std::string> sections(const std::string& lists_folder,
                                                          const std::set<std::string, std::less<>>& names);

}  // namespace vusk_core::apps::apt
