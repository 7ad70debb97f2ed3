// Whether a folder may have changed since it was last listed, from flat inotify watches (one per folder, never
// recursive, never through a link). A folder that cannot be watched always counts as changed, as does every
// folder once the event queue overflowed; a folder that did not exist counts as unchanged while it still does
// not. One descriptor and a few entries per folder; one thread uses it.
#pragma once
#include <sys/types.h>

#include <expected>
#include <string>
#include <unordered_map>
#include <vector>

#include <vusk_base/fd.hpp>
#include <vusk_core/platform/file_actions.hpp>

namespace vusk_core::platform {

class FolderEvents {
public:
    [[nodiscard]] static std::expected<FolderEvents, std::string> open();

    // Just before listing `folder`: watches it (again) and starts counting its events afresh. False when it cannot
    // be watched (not a folder, a link, no watch left); unchanged() then stays false for it.
    bool arm(const std::string& folder);
    // A subfolder whose own changes count as changes of `owner` (an application bundle in Downloads); call it
    // after arm(owner), while listing.
    void arm_child(const std::string& owner, const std::string& child);
    // True when `folder` was armed and nothing happened to it since: no event, the same folder at the same path,
    // no overflow. Reads the pending events first.
    [[nodiscard]] bool unchanged(const std::string& folder);

private:
    struct Entry {
        int wd = -1;
        bool absent = false;  // it did not exist when armed
        bool dirty = true;
        dev_t dev = 0;
        ino_t ino = 0;
        std::vector<int> children;
    };

    explicit FolderEvents(vusk_base::Fd fd) : fd_(std::move(fd)) {}
    void drain();
    void drop_children(Entry& entry);

    vusk_base::Fd fd_;
    std::unordered_map<std::string, Entry> folders_;
    std::unordered_map<int, std::string> owners_;  // watch descriptor -> the folder it counts for
};

}  // namespace vusk_core::platform
