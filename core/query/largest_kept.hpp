// The largest (size, id) pairs offered, at most `limit` of them, in a min-heap: memory grows with the limit,
// never with the number offered. Shared by the largest items and the stale files.
#pragma once
#include <algorithm>
#include <cstdint>
#include <functional>
#include <queue>
#include <utility>
#include <vector>

namespace vusk_core::query::detail {

class LargestKept {
public:
    using Entry = std::pair<std::uint64_t, std::uint32_t>;  // (size, node id)

    explicit LargestKept(std::uint64_t limit) : limit_(limit) {}

    // Kept while there is room; once full, only a size strictly above the smallest kept one gets in (it goes
    // out), so of equal sizes at the boundary the ones offered first stay.
    void offer(std::uint64_t size, std::uint32_t id) {
        if (heap_.size() < limit_) {
            heap_.emplace(size, id);
        } else if (limit_ > 0 && size > heap_.top().first) {
            heap_.pop();
            heap_.emplace(size, id);
        }
    }

    // The kept ids, largest first; equal sizes by lower id, so answers repeat exactly.
    [[nodiscard]] std::vector<std::uint32_t> take_ids() {
        std::vector<Entry> kept;
        kept.reserve(heap_.size());
        while (!heap_.empty()) {
            kept.push_back(heap_.top());
            heap_.pop();
        }
        std::sort(kept.begin(), kept.end(), [](const Entry& a, const Entry& b) {
            return a.first != b.first ? a.first > b.first : a.second < b.second;
        });
        std::vector<std::uint32_t> ids(kept.size());
        for (std::size_t i = 0; i < kept.size(); ++i) ids[i] = kept[i].second;
        return ids;
    }

private:
    std::uint64_t limit_;
    std::priority_queue<Entry, std::vector<Entry>, std::greater<>> heap_;
};

}  // namespace vusk_core::query::detail
