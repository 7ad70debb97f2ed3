#include <vusk_core/engine/run.hpp>

#include <algorithm>
#include <functional>

#include <vusk_base/json/message.hpp>

#include <vusk_base/clock.hpp>
#include <vusk_base/text.hpp>
#include <vusk_core/engine/actions.hpp>
#include <vusk_core/engine/cleanup_log.hpp>
#include <vusk_core/engine/manifests.hpp>
#include <vusk_core/platform/file_actions.hpp>
#include <vusk_core/platform/places.hpp>
#include <vusk_core/protect.hpp>

#include <sys/statvfs.h>

namespace vusk_core::engine {
namespace json = vusk_base::json;

namespace {
struct Started {
    std::uint32_t total = 0;
};
constexpr auto json_fields(std::type_identity<Started>) { return std::tuple{json::field("total", &Started::total)}; }

struct ItemProgress {
    std::uint32_t index = 0;
    std::reference_wrapper<const TxItem> item;
};
constexpr auto json_fields(std::type_identity<ItemProgress>) {
    return std::tuple{json::field("index", &ItemProgress::index), json::field("item", &ItemProgress::item)};
}

// The tree's revision after the run, beside "done"'s data.
struct DoneTail {
    std::optional<std::uint64_t> revision;
};
constexpr auto json_fields(std::type_identity<DoneTail>) {
    return std::tuple{json::omit_empty("revision", &DoneTail::revision)};
}
}  // namespace

std::string started_message(std::uint32_t total) { return json::message("started", Started{total}); }
std::string item_message(std::uint32_t index, const TxItem& item) {
    return json::message("item", ItemProgress{index, std::cref(item)});
}
std::string verifying_message() { return json::message("verifying"); }
std::string done_message(const Transaction& tx) { return json::message("done", tx); }
std::string done_message(const Transaction& tx, std::optional<std::uint64_t> revision) {
    return json::message("done", tx, DoneTail{revision});
}

std::string unreadable_path_text(std::string_view path) {
    return "Nothing was removed: " + vusk_base::text::lossy_utf8(path) +
           " has a name that is not valid text, so Quindle cannot be sure which file it names.";
}

// A path whose bytes are not valid UTF-8 travels lossily, and one that already holds U+FFFD may be such a
// lossy copy: acting on it could name another file, and its record could not be read back.
bool is_unreadable_path(std::string_view path) {
    return !vusk_base::text::is_utf8(path) || path.find("\xEF\xBF\xBD") != std::string_view::npos;
}

namespace {

std::string fresh_id(const RunHooks& hooks) {
    std::string id = IdSource::now();
    while (hooks.store->has(id)) id = IdSource::now();
    return id;
}

// A held item is confirmed by its held copy alone: the object that moved is at heldAt. What is at the old path
// afterwards (an application writing the file again) does not make the hold fail.
bool hold_confirmed(const TxItem& item, const std::optional<Identity>& moved) {
    if (!item.held_at) return false;
    const auto held = platform::lstat_path(*item.held_at);
    if (!held) return !platform::is_absent(held.error());
    return !moved || Identity{held->st_dev, held->st_ino} == *moved;
}

// Whether the item that `index` goes with stays where it was: not acted on, refused or failed. One that was
// already gone leaves nothing for its companion to describe.
bool left_in_place(const std::vector<TxItem>& items, std::optional<std::size_t> with, std::size_t index) {
    if (!with || *with >= index) return false;
    const TxItem& other = items[*with];
    return other.outcome == Outcome::failed || other.outcome == Outcome::pending ||
           (other.outcome == Outcome::skipped && other.disposition == Disposition::skip);
}

std::optional<Identity> listed_identity(const PlanItem& item) {
    return item.identity ? platform::identity_from_token(*item.identity) : std::nullopt;
}

}  // namespace

std::string_view no_history_refusal() {
    // Below a mebibyte SQLite cannot make the files it opens with; a disk that full is the likely cause.
    constexpr unsigned long long ROOM = 1ull << 20;
    const auto folder = platform::places::data_folder();
    struct statvfs fs{};
    if (folder && ::statvfs(folder->c_str(), &fs) == 0 &&
        static_cast<unsigned long long>(fs.f_bavail) * fs.f_frsize < ROOM)
        return NOT_RECORDED;
    return NO_HISTORY_STORE;
}

error::Result<RunResult> run_cleanup(const RunRequest& request, const PlanInputs& inputs, const Recovery& recovery,
                                     const RunHooks& hooks) {
    for (const auto& item : request.items)
        if (is_unreadable_path(item.path)) return std::unexpected(error::Error::refused(unreadable_path_text(item.path)));
    if (!hooks.store) return std::unexpected(error::Error::refused(std::string(no_history_refusal())));
    const auto send = [&](const std::string& m) {
        if (hooks.send) hooks.send(m);
    };
    Transaction tx;
    tx.id = fresh_id(hooks);
    if (hooks.begun) hooks.begun(tx.id);
    tx.module = request.module;
    tx.label = request.label;
    tx.items = plan(request.items, inputs);
    auto& items = tx.items;
    // A clean of nothing but what protection never lets go ("/", the home folder, Quindle's own data) would do
    // nothing and answer "completed": it is refused with the reason instead.
    const auto never_let_go = [&](const TxItem& item) {
        const auto path = protect::normalize(item.path);
        const auto& own = inputs.context.own_data;
        return item.disposition == Disposition::skip && path &&
               (*path == "/" || *path == inputs.context.home || std::find(own.begin(), own.end(), *path) != own.end());
    };
    if (!items.empty() && std::all_of(items.begin(), items.end(), never_let_go))
        return std::unexpected(error::Error::refused("Nothing was removed: " + items.front().reason));
    for (std::size_t i = 0; i < items.size(); ++i)
        if (items[i].disposition == Disposition::hold)
            items[i].held_at = hooks.actor.place ? hooks.actor.place(items[i], tx.id, i)
                                                 : held_path(recovery, items[i].path, tx.id, i);

    const auto mounts = mounts_of(items);

    tx.started_at = vusk_base::clock::unix_seconds();
    for (const auto& item : items) tx.bytes_planned += item.bytes_planned;
    tx.free_before = free_of(mounts);
    tx.status = TxStatus::cleaning;

    // Until verification each item changes once, when it is acted on, and in order: after the first whole
    // record each save appends only the items acted on since the last one.
    std::size_t saved_upto = 0;  // the items before it are stored as they stand
    const auto save_upto = [&](std::size_t upto) {
        if (!hooks.store->save_items(tx, saved_upto, upto)) return false;
        saved_upto = upto;
        return true;
    };

    // Every transaction folder exists with a manifest naming the whole plan, and the record is stored, before
    // anything moves; without both, nothing does.
    const bool manifests = !hooks.actor.manifests || write_manifests_in(tx, recovery, true);
    if (!manifests || !hooks.store->save(tx)) {
        settle_manifests(tx, recovery);  // holds nothing: takes away what was made
        // The manifests lie in Recovery beside the items, on their own disk; the record on the data disk.
        return std::unexpected(error::Error::refused(std::string(manifests ? NOT_RECORDED : NOT_RECORDED_BESIDE)));
    }
    send(started_message(static_cast<std::uint32_t>(items.size())));

    std::vector<std::optional<Identity>> moved(items.size());
    TxFolders folders;
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (hooks.cancel && hooks.cancel->load()) {
            tx.cancelled = true;
            break;
        }
        if (left_in_place(items, request.items[i].goes_with, i)) {
            items[i].outcome = Outcome::skipped;
            items[i].error = std::string(STAYS_WITH_ITS_ITEM);
        } else {
            moved[i] = hooks.actor.hold && items[i].disposition == Disposition::hold
                           ? hooks.actor.hold(tx, i)
                           : act(items[i], recovery, tx.id, i, &folders, listed_identity(request.items[i]));
        }
        send(item_message(static_cast<std::uint32_t>(i), items[i]));
        if ((i + 1) % SAVE_EVERY == 0 && !save_upto(i + 1)) {
            // What was held so far is named by the manifests; going on would hold more than any record does.
            tx.cancelled = true;
            for (std::size_t rest = i + 1; rest < items.size(); ++rest)
                items[rest].error = std::string(STOPPED_UNRECORDED);
            break;
        }
    }
    if (hooks.actor.close) hooks.actor.close();

    tx.status = TxStatus::verifying;
    (void)save_upto(items.size());
    send(verifying_message());

    for (std::size_t i = 0; i < items.size(); ++i) {
        auto& item = items[i];
        if (item.outcome == Outcome::removed) {
            verify_removed(item);
        } else if (item.outcome == Outcome::held && !hold_confirmed(item, moved[i])) {
            item.outcome = Outcome::failed;
            item.error = "Recovery could not confirm it moved.";
        }
    }

    std::size_t done = 0;
    bool unfinished = false;
    for (const auto& item : items) {
        switch (item.outcome) {
            case Outcome::removed: tx.bytes_removed += item.bytes_done; ++done; break;
            case Outcome::held: tx.bytes_held += item.bytes_done; ++done; break;
            case Outcome::failed:
                if (item.disposition == Disposition::remove) tx.bytes_removed += item.bytes_done;
                tx.bytes_failed += measure(item.path);
                unfinished = true;
                break;
            case Outcome::pending: tx.bytes_failed += item.bytes_planned; unfinished = true; break;
            default: break;
        }
    }
    if (unfinished) tx.status = done > 0 ? TxStatus::partial : TxStatus::failed;
    else tx.status = tx.cancelled ? TxStatus::partial : TxStatus::completed;
    for (auto& item : items)
        if (item.outcome != Outcome::held) item.held_at.reset();
    if (hooks.actor.finish) hooks.actor.finish(tx);
    tx.free_after = free_of(mounts);
    tx.completed_at = vusk_base::clock::unix_seconds();
    if (hooks.actor.manifests) (void)write_manifests_in(tx, recovery, false);
    const bool recorded = hooks.store->save(tx);

    for (const auto& item : items) {
        if (item.outcome == Outcome::pending) continue;
        if (!hooks.logs_folder.empty())
            log_line(hooks.logs_folder, item.path, item.bytes_done, word_of(item.outcome));
        if (hooks.taken_out && (item.outcome == Outcome::removed || item.outcome == Outcome::held))
            hooks.taken_out(item.path);
    }
    send(done_message(tx, hooks.revision ? hooks.revision() : std::nullopt));
    return RunResult{std::move(tx), recorded};
}

}  // namespace vusk_core::engine
