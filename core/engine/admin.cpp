#include <vusk_core/engine/admin.hpp>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <sys/file.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>

#include <vusk_base/json/codec.hpp>
#include <vusk_base/path.hpp>
#include <vusk_base/text.hpp>
#include <vusk_core/apps/running.hpp>
#include <vusk_core/engine/actions.hpp>
#include <vusk_core/engine/classify.hpp>
#include <vusk_core/engine/manifests.hpp>
#include <vusk_core/platform/places.hpp>
#include <vusk_core/platform/roots.hpp>
#include <vusk_core/protect.hpp>

namespace vusk_core::engine::admin {
namespace {

using vusk_base::Fd;

std::error_code last_error() { return {errno, std::generic_category()}; }

constexpr unsigned SEALS = F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL;

// Root's place on the volume of `dev` for the item at `path`.
std::optional<std::string> place_on(std::string_view path, std::string_view tx_id, std::size_t index, dev_t dev) {
    const auto slash = path.rfind('/');
    const auto name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    if (name.empty() || name == "." || name == ".." || !is_tx_id(tx_id)) return std::nullopt;
    // The top-most folder on the item's device, never above the folder standing for "/".
    const auto floor = protect::normalize(platform::rooted("system", "/")).value_or("/");
    std::string top(vusk_base::path::parent_of(path));
    while (top != "/" && top != floor) {
        const std::string up(vusk_base::path::parent_of(top));
        struct stat st{};
        if (::stat(up.c_str(), &st) != 0 || st.st_dev != dev) break;
        top = up;
    }
    std::string base = top == "/" ? "" : top;
    base += "/" + std::string(protect::VOLUME_RECOVERY) + "/0/" + std::string(tx_id) + "/" + std::to_string(index) +
            "/" + std::string(name);
    return vusk_base::text::lossy_utf8(base);
}

struct UidMark {
    std::optional<std::uint32_t> uid;
};
constexpr auto json_fields(std::type_identity<UidMark>) {
    return std::tuple{vusk_base::json::optional("uid", &UidMark::uid)};
}

}  // namespace

bool names_system_leftover(std::string_view path) {
    if (path.find("/../") != std::string_view::npos || path.ends_with("/..")) return false;
    const std::string root = platform::rooted("system", "/Library");
    for (const auto folder : LEFTOVER_FOLDERS) {
        const std::string prefix = root + "/" + std::string(folder) + "/";
        if (path.size() <= prefix.size() || !path.starts_with(prefix)) continue;
        // Below the folder: real names only ("Caches//", "Caches/." and "Caches/x/../y" are refused).
        for (std::string_view rest = path.substr(prefix.size());;) {
            const auto slash = rest.find('/');
            const auto piece = rest.substr(0, slash);
            if (piece.empty() || piece == "." || piece == "..") return false;
            if (slash == std::string_view::npos) break;
            rest.remove_prefix(slash + 1);
        }
        return true;
    }
    return false;
}

bool is_system_leftover(std::string_view path) {
    if (!names_system_leftover(path)) return false;
    struct stat st{};
    return !(::lstat(std::string(path).c_str(), &st) == 0 && S_ISLNK(st.st_mode));
}

std::optional<std::string> held_place_for(std::string_view path, std::string_view tx_id, std::size_t index) {
    struct stat item{};
    if (::lstat(std::string(path).c_str(), &item) != 0) return std::nullopt;
    return place_on(path, tx_id, index, item.st_dev);
}

std::optional<std::string> held_place_of_absent(std::string_view path, std::string_view tx_id, std::size_t index) {
    struct stat parent{};
    if (::stat(std::string(vusk_base::path::parent_of(path)).c_str(), &parent) != 0) return std::nullopt;
    return place_on(path, tx_id, index, parent.st_dev);
}

platform::SysResult<Fd> sealed_record(std::string_view bytes) {
    Fd fd(::memfd_create("quindle-admin-record", MFD_CLOEXEC | MFD_ALLOW_SEALING));
    if (!fd) return std::unexpected(last_error());
    for (std::size_t done = 0; done < bytes.size();) {
        const auto n = ::write(fd.get(), bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return std::unexpected(n < 0 ? last_error() : std::make_error_code(std::errc::no_space_on_device));
        done += static_cast<std::size_t>(n);
    }
    if (::fcntl(fd.get(), F_ADD_SEALS, SEALS) != 0) return std::unexpected(last_error());
    // Written by anyone else before the seals held: refused.
    auto back = read_sealed(fd.get());
    if (!back || *back != bytes) return std::unexpected(std::make_error_code(std::errc::operation_not_permitted));
    return fd;
}

std::expected<std::string, std::string> read_sealed(int fd) {
    const int seals = ::fcntl(fd, F_GET_SEALS);
    if (seals < 0 || (static_cast<unsigned>(seals) & SEALS) != SEALS)
        return std::unexpected("the record must come sealed on standard input");
    struct stat st{};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return std::unexpected("the record could not be examined");
    if (static_cast<std::uint64_t>(st.st_size) > MANIFEST_MAX_BYTES) return std::unexpected("the record is too large");
    std::string out(static_cast<std::size_t>(st.st_size), '\0');
    for (std::size_t done = 0; done < out.size();) {
        const auto n = ::pread(fd, out.data() + done, out.size() - done, static_cast<off_t>(done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return std::unexpected("the record could not be read");
        done += static_cast<std::size_t>(n);
    }
    return out;
}

std::string root_manifest_text(const Transaction& tx, std::string_view owner, std::uint32_t uid) {
    std::string out = manifest_text(tx, owner);
    if (out.size() < 2 || !out.ends_with("\n}")) return out;
    out.insert(out.size() - 2, ",\n  \"uid\": " + std::to_string(uid));
    return out;
}

std::optional<std::uint32_t> uid_mark(std::string_view manifest) {
    const auto mark = vusk_base::json::decode_text<UidMark>(manifest);
    return mark ? mark->uid : std::nullopt;
}

std::optional<Action> action_named(std::string_view word) {
    if (word == "hold") return Action::hold;
    if (word == "undo") return Action::undo;
    if (word == "purge") return Action::purge;
    return std::nullopt;
}

namespace {

// Found: it exists, or examining it fails for another reason than its absence.
bool found(std::string_view path) { return !gone(path); }

// A held copy in root's place for this transaction and item.
bool in_root_place(const Transaction& tx, std::size_t i) {
    const auto& item = tx.items[i];
    return item.held_at && held_place(Recovery::for_system(), *item.held_at, tx.id, i, item.path).has_value();
}

// A held copy in the user's own Recovery layout (older records, made before root's place).
bool in_user_place(const Transaction& tx, std::size_t i, const Recovery& recovery) {
    const auto& item = tx.items[i];
    return item.held_at && held_place(recovery, *item.held_at, tx.id, i, item.path).has_value();
}

void sum_held(Transaction& tx) {
    tx.bytes_held = 0;
    for (const auto& item : tx.items)
        if (item.outcome == Outcome::held) tx.bytes_held += item.bytes_done;
}

// ".admin-{tx}.json" as older versions named the record for root, or its temporary file.
bool is_old_record(std::string_view name) {
    constexpr std::string_view prefix = ".admin-tx-";
    if (!name.starts_with(prefix)) return false;
    name.remove_prefix(prefix.size());
    if (name.ends_with(".tmp")) name.remove_suffix(4);
    if (!name.ends_with(".json")) return false;
    name.remove_suffix(5);
    return !name.empty() && std::all_of(name.begin(), name.end(), [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
    });
}

}  // namespace

std::optional<platform::AdminFailure> ask_root(std::string_view action, const Transaction& tx, std::string_view owner,
                                               std::string_view prompt, bool* unrecorded, const Note& note) {
    if (unrecorded) *unrecorded = false;
    const auto record = sealed_record(manifest_text(tx, owner));
    if (!record) {
        if (unrecorded) *unrecorded = true;
        return platform::AdminFailure{std::string(platform::ADMIN_FAILED), std::string(NOT_RECORDED),
                                      platform::HELPER_UNRECORDED};
    }
    if (note) note("asking for administrator rights: " + std::string(prompt));
    const std::vector<std::string> args{std::string(action)};
    auto failure = platform::run_helper(args, prompt, record->get());
    if (failure && failure->status == platform::HELPER_UNRECORDED && unrecorded) *unrecorded = true;
    return failure;
}

std::string sentence_of(const platform::AdminFailure& failure) {
    if (failure.code == platform::ADMIN_NOT_STARTED)
        return "The password prompt could not open (" + failure.message + ").";
    if (failure.code == platform::ADMIN_CANCELLED) return std::string(NOT_GIVEN);
    return "The system refused the move: " + failure.message;
}

error::Result<Transaction> remove(std::string_view name, const std::vector<PlanItem>& items,
                                  const protect::Context& context, const Recovery& recovery, RunHooks hooks,
                                  const Note& note) {
    const auto roots = apps::AppRoots::for_current_user();
    const auto bundles = apps::running_bundles(roots);
    const auto running = apps::running_apps(roots, bundles);
    const PlanOptions options{true, false};
    const PlanInputs inputs{context, options, bundles, running, platform::places::home_text()};
    const RunRequest request{"applications", std::string(name) + "'s leftovers in /Library", items, options};
    bool unrecorded = false, any_held = false;
    hooks.actor.place = [](const TxItem& item, std::string_view tx_id, std::size_t index) {
        return held_place_for(item.path, tx_id, index);
    };
    // Root writes its own record beside the held items, before its first move and after each.
    hooks.actor.manifests = false;
    hooks.actor.act_all = [&](Transaction& tx, std::vector<std::optional<Identity>>&) {
        bool moves = false;
        std::vector<std::uint64_t> sizes;
        sizes.reserve(tx.items.size());
        for (auto& item : tx.items) {
            if (item.disposition != Disposition::hold) item.outcome = Outcome::skipped;
            else moves = moves || item.held_at.has_value();
            sizes.push_back(measure(item.path));
        }
        std::optional<std::string> failure;
        if (moves) {
            const auto prompt = "Quindle wants to move " + std::string(name) + "'s leftovers into Recovery.";
            if (const auto failed = ask_root("hold", tx, recovery.owner, prompt, &unrecorded, note))
                failure = sentence_of(*failed);
        }
        // Root's place is root's alone: what is there is what root moved.
        for (std::size_t i = 0; i < tx.items.size(); ++i) {
            auto& item = tx.items[i];
            if (item.disposition != Disposition::hold) continue;
            if (item.held_at && found(*item.held_at)) {
                item.outcome = Outcome::held;
                item.bytes_done = sizes[i];
                any_held = true;
            } else {
                item.outcome = Outcome::failed;
                item.held_at.reset();
                item.error = unrecorded ? std::string(STOPPED_UNRECORDED) : failure.value_or(std::string(DID_NOT_MOVE));
            }
        }
        tx.cancelled = unrecorded && any_held;
    };
    auto ran = run_cleanup(request, inputs, recovery, hooks);
    if (ran && unrecorded && !any_held) return std::unexpected(error::Error::refused(std::string(NOT_RECORDED)));
    return ran;
}

bool holds_system_items(const Transaction& tx) {
    for (std::size_t i = 0; i < tx.items.size(); ++i)
        if (tx.items[i].outcome == Outcome::held && in_root_place(tx, i)) return true;
    return false;
}

RestoreResult undo(Transaction& tx, const Recovery& recovery, const Note& note) {
    RestoreResult result;
    bool waiting = false, for_root = false;
    for (std::size_t i = 0; i < tx.items.size(); ++i) {
        const auto& item = tx.items[i];
        // Only a held copy in one of our own layouts is moved.
        if (item.outcome != Outcome::held || !(in_root_place(tx, i) || in_user_place(tx, i, recovery))) continue;
        if (!found(*item.held_at) || !gone(item.path)) continue;
        waiting = true;
        for_root = for_root || in_root_place(tx, i);
    }
    if (!waiting) {
        result.problems.emplace_back(NOTHING_WAITING);
        return result;
    }
    // A copy that an older version kept in the user's own layout could have been changed by the user: it goes
    // back with the user's own rights only, never root's, so nothing of theirs lands where they cannot write.
    std::vector<std::optional<std::string>> own_failure(tx.items.size());
    for (std::size_t i = 0; i < tx.items.size(); ++i) {
        const auto& item = tx.items[i];
        if (item.outcome != Outcome::held || in_root_place(tx, i) || !in_user_place(tx, i, recovery) ||
            !found(*item.held_at) || !gone(item.path))
            continue;
        if (const auto moved = rename_no_replace(*item.held_at, item.path); !moved)
            own_failure[i] = sentence_for(moved.error());
        else if (const auto place = held_place(recovery, *item.held_at, tx.id, i, item.path))
            (void)platform::remove_empty_dir(place->item_folder);
    }
    std::optional<std::string> failure;
    if (for_root)
        if (const auto failed = ask_root("undo", tx, recovery.owner, UNDO_PROMPT, nullptr, note))
            failure = sentence_of(*failed);
    for (std::size_t i = 0; i < tx.items.size(); ++i) {
        auto& item = tx.items[i];
        if (item.outcome != Outcome::held) continue;
        if (item.held_at && found(item.path) && gone(*item.held_at)) {
            item.outcome = Outcome::restored;
            ++result.restored;
        } else {
            const auto why = own_failure[i] ? *own_failure[i]
                             : failure && (in_root_place(tx, i) || !in_user_place(tx, i, recovery))
                                 ? *failure
                                 : std::string(DID_NOT_GO_BACK);
            result.problems.push_back(item.path + ": " + why);
        }
    }
    if (result.restored > 0 && result.problems.empty()) tx.status = TxStatus::restored;
    sum_held(tx);
    settle_manifests(tx, recovery);
    return result;
}

std::uint64_t purge(Transaction& tx, const Recovery& recovery, const Note& note) {
    if (!holds_system_items(tx)) return 0;
    if (const auto failure = ask_root("purge", tx, recovery.owner, PURGE_PROMPT, nullptr, note)) {
        if (note) note("the held leftovers of " + tx.id + " may stay in Recovery: " + sentence_of(*failure));
        // Not started or cancelled: nothing was touched.
        if (failure->code != platform::ADMIN_FAILED) return 0;
    }
    // What the disk says: root goes on after a failure. A copy on a drive that is away is not purged.
    std::uint64_t purged = 0;
    for (std::size_t i = 0; i < tx.items.size(); ++i) {
        auto& item = tx.items[i];
        if (item.outcome != Outcome::held || !in_root_place(tx, i) || !gone(*item.held_at)) continue;
        const auto place = held_place(Recovery::for_system(), *item.held_at, tx.id, i, item.path);
        if (!place || gone(place->base)) continue;
        item.outcome = Outcome::purged;
        purged += item.bytes_done;
    }
    sum_held(tx);
    return purged;
}

void sweep_records(const std::string& data_folder) {
    const auto data = platform::open_dir(data_folder);
    if (!data) return;
    std::vector<std::string> names;
    std::error_code ec;
    for (std::filesystem::directory_iterator it(data_folder, ec), end; !ec && it != end; it.increment(ec))
        if (auto name = it->path().filename().string(); is_old_record(name)) names.push_back(std::move(name));
    // Each acted on through the folder's own descriptor.
    for (const auto& name : names) {
        // A regular file nobody holds locked: the run that wrote it is gone.
        const auto file = platform::open_at(data->get(), name, O_RDONLY | O_NONBLOCK);
        struct stat st{};
        if (!file || ::fstat(file->get(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
        if (::flock(file->get(), LOCK_EX | LOCK_NB) != 0) continue;
        (void)::unlinkat(data->get(), name.c_str(), 0);
    }
}

}  // namespace vusk_core::engine::admin
