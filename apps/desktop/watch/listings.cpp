/*
 * Lists startup folders and the downloads folder, and reuses an earlier listing while the folder's
 * event watch reports no change. Both methods follow the same order: look for a kept listing, arm
 * the watch, list, then keep the result only if the watch was armed. Without a watch nothing is
 * kept, as a later change could go unnoticed.
 */
#include "listings.hpp"

#include <sys/stat.h>

#include <algorithm>

#include <vusk_core/platform/listing.hpp>

namespace vusk_desktop_lib::watch {

Listings::Listings(bool use_events) {
    if (!use_events) return;
    if (auto events = vusk_core::platform::FolderEvents::open()) events_.emplace(std::move(*events));
}

// Tests events_ before using it, so without events the answer is no and the caller lists again.
bool Listings::reusable(const std::string& folder, bool fresh) {
    return !fresh && events_ && events_->unchanged(folder);
}

std::vector<StartupCandidate> Listings::startup(const std::optional<std::string>& home, bool fresh) {
    std::vector<StartupCandidate> out;
    for (const auto& folder : watched_startup_folders(home)) {
        auto kept = startup_.find(folder.path);
        if (kept == startup_.end() || !reusable(folder.path, fresh)) {
            // Armed before listing, so a change during the listing shows at the next pass.
            const bool armed = events_ && events_->arm(folder.path);
            auto listed = list_candidates(folder);
            ++listed_;
            if (!armed) {
                // An older listing must go too: with no watch behind it, nothing would show when
                // it became stale.
                startup_.erase(folder.path);
                out.insert(out.end(), listed.begin(), listed.end());
                continue;
            }
            kept = startup_.insert_or_assign(folder.path, std::move(listed)).first;
        }
        out.insert(out.end(), kept->second.begin(), kept->second.end());
    }
    return out;
}

// The caller shares ownership of the list, so it stays valid after the map drops or replaces its
// entry.
SharedListing Listings::downloads(const std::string& folder, bool fresh) {
    if (auto kept = downloads_.find(folder); kept != downloads_.end() && reusable(folder, fresh)) return kept->second;
    const bool armed = events_ && events_->arm(folder);
    std::vector<std::string> bundles;
    auto shared = std::make_shared<const std::vector<DownloadEntry>>(new_downloads(folder, &bundles));
    const auto& listed = *shared;
    ++listed_;
    if (!armed) {
        downloads_.erase(folder);
        return shared;
    }
    // A bundle's own mtime moves when something is added inside it; one that moved before its watch was in
    // place leaves the listing uncached.
    bool settled = true;
    for (const auto& bundle : bundles) {
        // armed is true from here on, so events_ holds a value. The watch goes in before the time
        // is read: an earlier change shows in the time, a later one in the watch.
        events_->arm_child(folder, bundle);
        const auto entry = std::find_if(listed.begin(), listed.end(), [&](const DownloadEntry& e) { return e.real == bundle; });
        const auto st = vusk_core::platform::stat_of(bundle);
        if (!st || entry == listed.end() || st->st_mtim.tv_sec != entry->modified)
            settled = false;
    }
    if (settled)
        downloads_.insert_or_assign(folder, shared);
    else
        downloads_.erase(folder);
    // An unsettled listing is still returned; it is just not kept, so the next call lists again.
    return shared;
}

}  // namespace vusk_desktop_lib::watch
