#include "watch_state.hpp"

#include <sys/stat.h>

#include <atomic>
#include <filesystem>

#include <vusk_base/fs/atomic_write.hpp>
#include <vusk_base/text.hpp>
#include <vusk_core/error.hpp>
#include <vusk_core/platform/listing.hpp>

namespace vusk_desktop_lib::watch {

namespace {
constexpr std::size_t MAX_STATE_BYTES = 4u << 20;

// Saves made by this process: a rewrite inside one tick of the file clock, onto a reused inode, still shows.
std::atomic<std::uint64_t> g_saves{0};

std::int64_t nanoseconds(const struct timespec& t) { return static_cast<std::int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_nsec; }
}  // namespace

std::optional<WatchState> parse_watch_state(std::string_view text) {
    if (!vusk_base::text::is_utf8(text)) return std::nullopt;  // not UTF-8
    auto state = json::decode_text<WatchState>(text);
    if (!state) return std::nullopt;
    return std::move(*state);
}

WatchState load_watch_state(const std::optional<std::string>& folder) {
    if (!folder) return {};
    // Anything but a regular file of sane size is the unreadable state: a FIFO there must not hang the caller.
    auto text = vusk_base::fs::read_regular_file(*folder + "/watch.json", MAX_STATE_BYTES);
    if (!text) return {};
    return parse_watch_state(*text).value_or(WatchState{});
}

void save_watch_state(const std::optional<std::string>& folder, const WatchState& state) {
    if (!folder) return;
    std::error_code ignored;  // a folder that cannot be made makes the write below fail
    std::filesystem::create_directories(*folder, ignored);
    (void)vusk_base::fs::write_atomic(*folder + "/watch.json", *folder + "/watch.json.tmp", json::encode(state));
    g_saves.fetch_add(1);
}

std::shared_ptr<const WatchState> StateCache::load(const std::optional<std::string>& folder) {
    // Counted and stated before the read: a change racing the read gives a stamp that no longer matches.
    const std::uint64_t saves = g_saves.load();
    namespace platform = vusk_core::platform;
    const auto own = folder ? platform::stat_of(*folder + "/watch.json", platform::FinalLinkStat::follow) : std::nullopt;
    if (!own || !S_ISREG(own->st_mode)) {
        stamp_.reset();
        state_ = std::make_shared<const WatchState>(load_watch_state(folder));
        return state_;
    }
    const struct stat& st = *own;
    const Stamp stamp{saves, st.st_dev, st.st_ino, st.st_size, nanoseconds(st.st_mtim), nanoseconds(st.st_ctim)};
    if (stamp_ != stamp || !state_) {
        state_ = std::make_shared<const WatchState>(load_watch_state(folder));
        stamp_ = stamp;
    }
    return state_;
}

void dismiss(WatchState& state, std::string_view what) {
    if (what == "junk") {
        state.junk_bytes.reset();
        state.junk_announced.reset();
    } else if (what == "startup") {
        state.new_startup.clear();
    } else if (what == "threats") {
        state.threats.clear();
    } else if (what == "updates") {
        state.updates.clear();
    }
}

std::mutex& state_lock() {
    static std::mutex lock;
    return lock;
}

}  // namespace vusk_desktop_lib::watch
