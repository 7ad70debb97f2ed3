#include <vusk_core/engine/admin.hpp>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <sys/file.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <memory>
#include <thread>

#include <vusk_base/json/codec.hpp>
#include <vusk_base/path.hpp>
#include <vusk_base/text.hpp>
#include <vusk_core/apps/running.hpp>
#include <vusk_core/engine/actions.hpp>
#include <vusk_core/engine/classify.hpp>
#include <vusk_core/engine/manifests.hpp>
#include <vusk_core/engine/upkeep.hpp>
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
    VUSK_TRY(platform::write_all(fd.get(), bytes));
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

std::optional<Action> action_named(std::string_view word) {
    if (word == "hold") return Action::hold;
    if (word == "undo") return Action::undo;
    if (word == "purge") return Action::purge;
    return std::nullopt;
}

namespace {

// A held leftover in root's place for this transaction and item: only root's helper may touch it.
bool in_root_place(const TxItem& item, std::string_view tx_id, std::size_t i) {
    return item.held_at && names_system_leftover(item.path) &&
           held_place(Recovery::for_system(), *item.held_at, tx_id, i, item.path).has_value();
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

std::string word_of(Action action) {
    switch (action) {
        case Action::hold: return "hold";
        case Action::undo: return "undo";
        case Action::purge: return "purge";
    }
    return {};
}

// One session with root's helper for one run, undo or purge: started at the first step that needs root (one
// prompt for the whole set), its record sealed on the helper's standard input, then one request a step over a
// socket on the helper's standard output, each answered before the next (RootStep). A helper that cannot start,
// refuses the record or ends early leaves its failure for every later step.
class Session {
public:
    // `hold_prompt` says why a hold asks (it names the app); undo and purge say it with their own sentence.
    Session(std::string record, std::string hold_prompt, Note note)
        : record_(std::move(record)), hold_prompt_(std::move(hold_prompt)), note_(std::move(note)) {}
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;
    ~Session() { close(); }

    // Root's answer for item `index`, or the failure that keeps root from giving one. The first request starts
    // the helper on `action` (one prompt), which every later one shares.
    std::expected<RootStep, platform::AdminFailure> ask(Action action, std::size_t index) {
        if (!started_) start(action);
        if (failure_) return std::unexpected(*failure_);
        const std::string line = std::to_string(index) + "\n";
        if (!send_all(line) || !read_line()) {
            end();
            return std::unexpected(failure_.value_or(ended_early()));
        }
        auto step = vusk_base::json::decode_text<RootStep>(line_);
        if (!step || step->index != index) {
            end();
            return std::unexpected(failure_.value_or(ended_early()));
        }
        return std::move(*step);
    }
    // Ends the requests and waits for root to write its record and end.
    void close() {
        if (started_ && !closed_) end();
        closed_ = true;
    }
    // Root could write no record (its own, for want of room): it moved nothing more.
    [[nodiscard]] bool unrecorded() const { return failure_ && failure_->status == platform::HELPER_UNRECORDED; }

private:
    static platform::AdminFailure ended_early() {
        return {std::string(platform::ADMIN_FAILED), "root's helper ended before it answered", 0};
    }

    void start(Action action) {
        started_ = true;
        const std::string prompt = action == Action::hold   ? hold_prompt_
                                   : action == Action::undo ? std::string(UNDO_PROMPT)
                                                            : std::string(PURGE_PROMPT);
        auto record = sealed_record(record_);
        if (!record) {
            failure_ = platform::AdminFailure{std::string(platform::ADMIN_FAILED), std::string(NOT_RECORDED),
                                              platform::HELPER_UNRECORDED};
            return;
        }
        int pair[2] = {-1, -1};
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) {
            failure_ = platform::AdminFailure{std::string(platform::ADMIN_NOT_STARTED), last_error().message(), 0};
            return;
        }
        ours_ = Fd(pair[0]);
        if (note_) note_("asking for administrator rights: " + prompt);
        // The helper runs as long as the session; its end closes its socket, which ends any read here.
        runner_ = std::thread([this, action, prompt, theirs = Fd(pair[1]), input = std::move(*record)]() mutable {
            const std::vector<std::string> args{word_of(action)};
            result_ = platform::run_helper(args, prompt, input.get(), theirs.get());
        });
        if (!read_line() || line_ != READY) end();
    }

    // Ends the session: no more requests, root's own end awaited.
    void end() {
        if (ours_) (void)::shutdown(ours_.get(), SHUT_WR);
        while (ours_ && read_line()) {
        }
        if (runner_.joinable()) runner_.join();
        ours_.reset();
        if (!failure_ && result_) {
            failure_ = result_;
            if (note_) note_("root's helper ended: " + sentence_of(*result_));
        }
        if (!failure_) failure_ = ended_early();  // nothing more is asked of a session that ended
    }

    bool send_all(std::string_view bytes) {
        for (std::size_t done = 0; done < bytes.size();) {
            const auto n = ::send(ours_.get(), bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return false;
            done += static_cast<std::size_t>(n);
        }
        return true;
    }

    // The next line root wrote, without its line feed; false at the end of the socket.
    bool read_line() {
        for (;;) {
            if (const auto nl = buffer_.find('\n'); nl != std::string::npos) {
                line_ = buffer_.substr(0, nl);
                buffer_.erase(0, nl + 1);
                return true;
            }
            char chunk[4096];
            const auto n = ::read(ours_.get(), chunk, sizeof chunk);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return false;
            buffer_.append(chunk, static_cast<std::size_t>(n));
        }
    }

    std::string record_, hold_prompt_;
    Note note_;
    bool started_ = false, closed_ = false;
    Fd ours_;
    std::thread runner_;
    std::optional<platform::AdminFailure> result_;
    std::optional<platform::AdminFailure> failure_;
    std::string buffer_, line_;
};

// The sentence of a step root could not take.
std::string step_sentence(const RootStep& step) {
    if (step.done == RootDone::mounted) return std::string(MOUNT_INSIDE);
    if (step.error != 0) return sentence_for(std::error_code(step.error, std::generic_category()));
    return "The system refused the move: " + step.why;
}

}  // namespace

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
    std::optional<Session> session;
    bool any_held = false;
    hooks.actor.place = [](const TxItem& item, std::string_view tx_id, std::size_t index) {
        return held_place_for(item.path, tx_id, index);
    };
    // Root writes its own record beside the held items, before its first move and at its end.
    hooks.actor.manifests = false;
    hooks.actor.hold = [&](Transaction& tx, std::size_t index) -> std::optional<Identity> {
        auto& item = tx.items[index];
        const auto fail = [&](std::string sentence) -> std::optional<Identity> {
            item.outcome = Outcome::failed;
            item.held_at.reset();
            item.error = std::move(sentence);
            return std::nullopt;
        };
        if (!item.held_at) return fail(std::string(DID_NOT_MOVE));
        // The first hold opens the session on the record as it stands: the whole plan, recorded.
        if (!session)
            session.emplace(manifest_text(tx, recovery.owner),
                            "Quindle wants to move " + std::string(name) + "'s leftovers into Recovery.", note);
        const auto step = session->ask(Action::hold, index);
        if (!step) return fail(session->unrecorded() ? std::string(STOPPED_UNRECORDED) : sentence_of(step.error()));
        if (step->done != RootDone::done) return fail(step_sentence(*step));
        item.outcome = Outcome::held;
        item.bytes_done = step->bytes;
        any_held = true;
        return std::nullopt;
    };
    hooks.actor.close = [&] {
        if (session) session->close();
    };
    hooks.actor.finish = [&](Transaction& tx) { tx.cancelled = tx.cancelled || (session && session->unrecorded() && any_held); };
    auto ran = run_cleanup(request, inputs, recovery, hooks);
    if (!ran) return std::unexpected(ran.error());
    if (session && session->unrecorded() && !any_held) return std::unexpected(error::Error::refused(std::string(NOT_RECORDED)));
    if (!ran->recorded) {
        if (note) note("the final record of " + ran->tx.id + " could not be saved");
        return std::unexpected(error::Error::refused(std::string(FINAL_RECORD_UNSAVED)));
    }
    return std::move(ran->tx);
}

bool holds_system_items(const Transaction& tx) {
    for (std::size_t i = 0; i < tx.items.size(); ++i)
        if (tx.items[i].outcome == Outcome::held && in_root_place(tx.items[i], tx.id, i)) return true;
    return false;
}

Actor root_actor(const Transaction& tx, const Recovery& recovery, const Note& note) {
    const auto session = std::make_shared<Session>(manifest_text(tx, recovery.owner), std::string(), note);
    // A copy an older version kept in the user's own layout is the user's plain step: the user could have changed
    // it there, so root never puts it where the user cannot write.
    const auto folders = std::make_shared<TxFolders>();
    const auto own = [id = tx.id](const TxItem& item, std::size_t index) { return !in_root_place(item, id, index); };
    Actor actor;
    actor.put_back = [=](const TxItem& item, std::size_t index, const HeldPlace& place) -> PutBack {
        if (own(item, index)) return put_back_one(*folders, recovery, item, place);
        // Looked at first: nothing gone is worth a prompt.
        if (gone(*item.held_at)) return {PutBack::Done::absent, {}, {}};
        const auto step = session->ask(Action::undo, index);
        if (!step) return {PutBack::Done::failed, {}, sentence_of(step.error())};
        if (step->done == RootDone::absent) return {PutBack::Done::absent, {}, {}};
        if (step->done != RootDone::done) return {PutBack::Done::failed, {}, step_sentence(*step)};
        return {PutBack::Done::back, step->name, {}};
    };
    actor.purge = [=](const TxItem& item, std::size_t index, const HeldPlace& place) -> PurgeDone {
        if (own(item, index)) return delete_one(*folders, recovery, place);
        if (gone(*item.held_at)) return PurgeDone::absent;
        const auto step = session->ask(Action::purge, index);
        if (!step) return PurgeDone::kept;
        if (step->done == RootDone::absent) return PurgeDone::absent;
        return step->done == RootDone::done ? PurgeDone::deleted : PurgeDone::kept;
    };
    actor.close = [session] { session->close(); };
    return actor;
}

RestoreResult undo(Transaction& tx, const Recovery& recovery, const Note& note) {
    return restore(tx, recovery, {}, root_actor(tx, recovery, note));
}

std::uint64_t purge(Transaction& tx, const Recovery& recovery, const Note& note) {
    return engine::purge(tx, recovery, {}, root_actor(tx, recovery, note));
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
