// Weighing junk candidates: the judgement of one candidate, measured by the shared measuring walk.
#include <vusk_base/text.hpp>
#include <vusk_core/measure.hpp>
#include <vusk_core/quickscan.hpp>

#include <algorithm>

#include <vusk_core/error.hpp>
#include <vusk_core/platform/file_actions.hpp>

namespace vusk_core::quickscan {

namespace {

// The last component as a plain name; none for "/" and for a path ending in "..".
std::optional<std::string_view> last_name(std::string_view path) {
    while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
    const auto slash = path.rfind('/');
    const auto name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    if (name.empty() || name == "." || name == "..") return std::nullopt;
    return name;
}

// A candidate's item without its sizes; none when it is never junk (an odd name, a blocked place).
std::optional<JunkItem> judged(std::string_view path, const protect::Context& context,
                               const knowledge::RunningApps& running) {
    if (!vusk_base::text::is_utf8(path)) return std::nullopt;
    const auto verdict = protect::check(path, context, {});
    if (verdict.kind == protect::Kind::block) return std::nullopt;
    const auto name = last_name(path);
    if (!name) return std::nullopt;
    const bool warned = verdict.kind == protect::Kind::warn;
    JunkItem item;
    item.path = std::string(path);
    item.name = std::string(*name);
    if (warned) item.warn = verdict.reason;
    if (auto judgement = knowledge::judge(path, context.home, running)) {
        item.why = std::move(judgement->why);
        item.open = std::move(judgement->open);
        item.safety = judgement->safety == Safety::safe && warned ? Safety::review : judgement->safety;
    } else if (warned) {
        item.why = std::string(verdict.reason.value_or(""));
        item.safety = Safety::review;
    }
    return item;
}

// The item with what measuring found at its path; false when nothing could be measured there.
bool measured_into(JunkItem& item, const measuring::Measured& found) {
    if (!found.sizes) return false;
    item.bytes = found.sizes->bytes;
    item.files = found.sizes->files;
    item.identity = found.token();
    return true;
}

}  // namespace

std::optional<JunkItem> weigh(std::string_view path, const protect::Context& context,
                              const knowledge::RunningApps& running) {
    auto item = judged(path, context, running);
    if (!item) return std::nullopt;
    const std::atomic<bool> never{false};  // one candidate is always measured whole
    if (!measured_into(*item, measuring::measure_identified({std::string(path)}, never)[0])) return std::nullopt;
    return item;
}

std::vector<JunkItem> weigh_all(const std::vector<std::string>& paths, const protect::Context& context,
                                const std::atomic<bool>& cancel, const knowledge::RunningApps& running) {
    // Judged first, then every kept candidate measured together on the walk pool; the list keeps input order.
    const std::atomic<bool> never{false};
    const auto& flag = paths.size() < 2 ? never : cancel;
    std::vector<JunkItem> items;
    std::vector<std::string> kept;
    for (const auto& path : paths) {
        if (flag.load(std::memory_order_relaxed)) break;
        if (auto item = judged(path, context, running)) {
            items.push_back(std::move(*item));
            kept.push_back(path);
        }
    }
    const auto found = measuring::measure_identified(kept, flag);
    std::vector<JunkItem> out;
    out.reserve(items.size());
    for (std::size_t i = 0; i < items.size(); ++i)
        if (measured_into(items[i], found[i])) out.push_back(std::move(items[i]));
    return out;
}

}  // namespace vusk_core::quickscan
