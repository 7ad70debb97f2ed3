// The folder listings of the watcher's passes, kept between passes: a folder whose event watch saw nothing since
// its last listing is not listed again and gives what that listing gave. Owned by the watcher thread.
#pragma once
#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <vusk_core/platform/folder_events.hpp>

#include "downloads.hpp"
#include "startup.hpp"

namespace vusk_desktop_lib::watch {

class Listings {
public:
    // Without inotify (`use_events` false, or it cannot start) every call lists.
    explicit Listings(bool use_events = true);

    // The candidates of every startup folder of `home`, in folder order. `fresh`: list each folder anyway.
    [[nodiscard]] std::vector<StartupCandidate> startup(const std::optional<std::string>& home, bool fresh);
    // A kept listing comes back as the same shared list.
    [[nodiscard]] SharedListing downloads(const std::string& folder, bool fresh);

    // Folder listings made so far.
    [[nodiscard]] std::size_t listed() const { return listed_; }

private:
    [[nodiscard]] bool reusable(const std::string& folder, bool fresh);

    std::optional<vusk_core::platform::FolderEvents> events_;
    std::map<std::string, std::vector<StartupCandidate>> startup_;
    std::map<std::string, SharedListing> downloads_;
    std::size_t listed_ = 0;
};

}  // namespace vusk_desktop_lib::watch
