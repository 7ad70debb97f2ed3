/*
 * Turns file changes below a root into growth rows, one per direct child with a net change.
 * record() compares a change with the last size kept in sizes_ and appends the signed difference
 * to the child's list in history_. rows() sums those lists into windows and spark steps; frame()
 * prunes old steps first. Pruning leaves sizes_ alone, so a long idle file is still compared with
 * its last known size.
 */
#include <vusk_core/monitor.hpp>

#include <algorithm>

#include <vusk_base/text.hpp>
#include <vusk_core/error.hpp>

namespace vusk_core::monitor {

namespace {

std::uint64_t magnitude(std::int64_t v) {
    // Negating as unsigned keeps the lowest int64 value defined: it yields 2^63, which the signed
    // type cannot hold.
    return v < 0 ? std::uint64_t{0} - static_cast<std::uint64_t>(v) : static_cast<std::uint64_t>(v);
}
// Sums wrap rather than overflow: byte differences above 8 EiB are not a case worth a failure.
void add(std::int64_t& sum, std::int64_t v) {
    sum = static_cast<std::int64_t>(static_cast<std::uint64_t>(sum) + static_cast<std::uint64_t>(v));
}
// Stops at zero, since a wrapped difference would be a huge limit that shuts out current steps.
std::uint32_t since(std::uint32_t now, std::uint32_t span) { return now < span ? 0 : now - span; }

// The first component of `path` below `root`, or empty when the path is not strictly inside it.
std::string_view child_of(std::string_view root, std::string_view path) {
    if (!path.starts_with(root)) return {};
    std::string_view rest = path.substr(root.size());
    // With root "/w", "/wx/a" passes the prefix test and leaves "x/a", so a slash must follow; a
    // root ending in one has already matched it.
    if (!root.ends_with('/')) {
        if (rest.empty() || rest.front() != '/') return {};
    }
    while (!rest.empty() && rest.front() == '/') rest.remove_prefix(1);
    return rest.substr(0, rest.find('/'));
}

}  // namespace

Growth::Growth(std::string root) : root_(std::move(root)) {}

void Growth::record(const FileChange& change) {
    const std::string_view child = child_of(root_, change.path);
    if (child.empty()) return;
    std::string key = vusk_base::text::lossy_utf8(root_);
    if (!key.ends_with('/')) key += '/';
    key += vusk_base::text::lossy_utf8(child);
    ++seen_;

    std::int64_t delta = 0;
    switch (change.change) {
        case Change::created: {
            auto [it, fresh] = sizes_.try_emplace(change.path, 0);
            // A new entry starts at 0, so the whole size counts; for a known path just the
            // difference does.
            delta = static_cast<std::int64_t>(change.size - it->second);
            it->second = change.size;
            break;
        }
        case Change::modified: {
            auto [it, fresh] = sizes_.try_emplace(change.path, change.size);
            // A file first met through a modification only sets its baseline, as its earlier size
            // is unknown.
            if (!fresh) delta = static_cast<std::int64_t>(change.size - it->second);
            it->second = change.size;
            break;
        }
        case Change::removed: {
            if (const auto it = sizes_.find(change.path); it != sizes_.end()) {
                delta = static_cast<std::int64_t>(std::uint64_t{0} - it->second);
                sizes_.erase(it);
            }
            break;
        }
    }
    if (delta != 0) history_[std::move(key)].push_back({change.at, delta});
}

void Growth::prune(std::uint32_t now) {
    const std::uint32_t limit = since(now, HOUR);
    for (auto it = history_.begin(); it != history_.end();) {
        auto& steps = it->second;
        std::erase_if(steps, [&](const Step& s) { return s.at < limit; });
        it = steps.empty() ? history_.erase(it) : std::next(it);
    }
}

std::vector<GrowthRow> Growth::rows(std::uint32_t now) const {
    std::vector<GrowthRow> out;
    for (const auto& [key, steps] : history_) {
        GrowthRow row;
        for (const auto& s : steps) {
            for (std::size_t w = 0; w < WINDOWS.size(); ++w)
                if (s.at >= since(now, WINDOWS[w])) add(row.windows[w], s.delta);
            const std::uint32_t age = s.at > now ? 0 : now - s.at;
            // A step exactly an hour old still counts in the hour window but is left out here,
            // which keeps the index from running below zero.
            if (age < HOUR) add(row.spark[row.spark.size() - 1 - age / SPARK_STEP], s.delta);
        }
        if (std::all_of(row.windows.begin(), row.windows.end(), [](std::int64_t v) { return v == 0; })) continue;
        // Counts the stored steps whatever their age, so prune() has to run first for this to mean
        // the last hour.
        row.events = static_cast<std::uint32_t>(std::min<std::size_t>(steps.size(), UINT32_MAX));
        row.path = key;
        row.name = display_name(key);
        out.push_back(std::move(row));
    }
    // Ranks by size of change whatever its sign, so a loss of 900 comes before a gain of 800.
    std::stable_sort(out.begin(), out.end(), [](const GrowthRow& a, const GrowthRow& b) {
        if (magnitude(a.windows[0]) != magnitude(b.windows[0])) return magnitude(a.windows[0]) > magnitude(b.windows[0]);
        if (magnitude(a.windows[2]) != magnitude(b.windows[2])) return magnitude(a.windows[2]) > magnitude(b.windows[2]);
        return a.name < b.name;
    });
    return out;
}

GrowthFrame Growth::frame(std::uint32_t now) {
    prune(now);
    GrowthFrame f;
    f.at = now;
    f.rows = rows(now);
    // Rows left out have zero in this window, so the total loses nothing by their absence.
    for (const auto& row : f.rows) add(f.total, row.windows[0]);
    f.seen = seen_;
    return f;
}

std::string display_name(std::string_view path) {
    const auto slash = path.rfind('/');
    const std::string_view last = slash == std::string_view::npos ? path : path.substr(slash + 1);
    // A path such as "/" has nothing after its last slash and is shown whole.
    if (last.empty() || last == "." || last == "..") return vusk_base::text::lossy_utf8(path);
    return vusk_base::text::lossy_utf8(last);
}

}  // namespace vusk_core::monitor
