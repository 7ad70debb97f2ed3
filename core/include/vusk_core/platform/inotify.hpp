// A recursive file-event watcher over inotify: one watch per folder below the root, added at once for a folder
// created or moved in, dropped when the kernel drops it. Events come per entry with their absolute path, rebuilt
// from the watch table. Links are never followed, so the watch never leaves the root. Holds one descriptor and a
// path per watched folder; one thread uses it.
#pragma once
#include <chrono>
#include <cstdint>
#include <expected>
#include <string>
#include <unordered_map>
#include <vector>

#include <vusk_base/fd.hpp>
#include <vusk_core/platform/file_actions.hpp>

namespace vusk_core::platform::inotify {

enum class Kind : std::uint8_t { created, removed, modified };

// An event for one path, or an error of the watcher (overflow, a failed read, a folder that could not be added).
struct Item {
    std::string path;
    Kind kind = Kind::modified;
    std::string error;  // non-empty for an error item

    [[nodiscard]] bool is_error() const { return !error.empty(); }
};

struct Batch {
    std::vector<Item> items;
    bool closed = false;  // the root's watch is gone: nothing more will come
};

class Watcher {
public:
    // Watches `root` (absolute, used as given) and every folder below it. Any watch that cannot be added now,
    // the system's limit of watches among the causes, fails the whole start with a sentence naming the cause.
    [[nodiscard]] static std::expected<Watcher, std::string> open(std::string root);

    Watcher(Watcher&&) noexcept = default;
    Watcher& operator=(Watcher&&) noexcept = default;

    // Waits at most `timeout` for events and returns what arrived (possibly nothing).
    [[nodiscard]] Batch wait(std::chrono::milliseconds timeout);

    [[nodiscard]] std::size_t watch_count() const { return paths_.size(); }

private:
    explicit Watcher(vusk_base::Fd fd) : fd_(std::move(fd)) {}
    // Adds `folder` and the folders below it; the first failure's text, or empty.
    std::string add_tree(const std::string& folder, std::vector<Item>* found);
    void read_events(Batch& batch);

    vusk_base::Fd fd_;
    int root_wd_ = -1;
    std::unordered_map<int, std::string> paths_;
    std::vector<char> buffer_;
};

}  // namespace vusk_core::platform::inotify
