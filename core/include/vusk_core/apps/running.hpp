// Which applications run: the bundle of every running process, read from /proc (the "proc" root), and the
// bundle an executable belongs to. Reads only; a process that goes away while it is read is skipped.
#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <vusk_core/apps/installed.hpp>
#include <vusk_core/knowledge.hpp>

namespace vusk_core::apps {

// The bundle paths of running processes, sorted byte-wise without duplicates: for each /proc/PID/exe the bundle
// `bundle_of` finds (a ".app" whose first ".app/" is followed by "Contents/MacOS/", an AppImage, an /opt
// folder; never a simulator runtime's), and the installed Flatpak app a process's .flatpak-info names.
[[nodiscard]] std::vector<std::string> running_bundles();
[[nodiscard]] std::vector<std::string> running_bundles(const AppRoots& roots);

// The outermost bundle of an executable: the text through the first ".app" followed by "/", an AppImage file
// itself, or the /opt folder it lies in; none otherwise.
[[nodiscard]] std::optional<std::string> bundle_of(std::string_view exe);
[[nodiscard]] std::optional<std::string> bundle_of(const AppRoots& roots, std::string_view exe);

// The running applications of `bundles`, with this system's forms known by their installed identity (an
// AppImage or /opt folder by its desktop entry, a Flatpak app by its id) and .app bundles as the knowledge reads
// them.
[[nodiscard]] knowledge::RunningApps running_apps(const AppRoots& roots, const std::vector<std::string>& bundles);

}  // namespace vusk_core::apps
