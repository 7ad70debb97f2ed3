#include "dupe_hashes.hpp"

#include <algorithm>
#include <limits>
#include <span>
#include <system_error>
#include <thread>
#include <utility>

namespace vusk_desktop_lib::tables {

namespace {

constexpr const char* SELECT_HASH = "SELECT hash FROM dupe_hashes WHERE path = ?1 AND size = ?2 AND mtime = ?3";
constexpr const char* UPSERT_HASH =
    "INSERT INTO dupe_hashes (path, size, mtime, hash, seen)\n"
    "VALUES (?1, ?2, ?3, ?4, ?5)\n"
    "ON CONFLICT(path) DO UPDATE SET\n"
    "size = excluded.size, mtime = excluded.mtime,\n"
    "hash = excluded.hash, seen = excluded.seen";

constexpr std::uint64_t MAX_BINDABLE = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());

}  // namespace

SqliteHashes::~SqliteHashes() {
    {
        const std::lock_guard hold(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    want_.notify_all();
    if (look_thread_.joinable()) look_thread_.join();
    if (write_thread_.joinable()) write_thread_.join();
    store();
    auto session = db_.lock();
    select_.reset();
    upsert_.reset();
}

std::optional<core::Digest> SqliteHashes::select(db::Session& session, const core::CacheKey& key) {
    if (key.size > MAX_BINDABLE) return std::nullopt;
    if (!select_) {
        auto made = session.prepare(SELECT_HASH);
        if (!made) return std::nullopt;
        select_.emplace(std::move(*made));
    }
    db::Statement& stmt = *select_;
    std::optional<core::Digest> out;
    if (stmt.bind(1, key.path) && stmt.bind(2, static_cast<std::int64_t>(key.size)) &&
        stmt.bind(3, static_cast<std::int64_t>(key.mtime))) {
        const auto row = stmt.step();
        if (row && *row)
            if (const auto blob = stmt.blob(0); blob && blob->size() == core::Digest{}.size()) {
                out.emplace();
                std::copy(blob->begin(), blob->end(), out->begin());
            }
    }
    stmt.reset();  // ends the statement's read of the table, so the next user of the database starts clean
    return out;
}

bool SqliteHashes::look_ahead() {
    std::unique_lock hold(mutex_);
    if (next_expected_ >= expected_count_locked()) return false;
    const auto batch = claim_locked();
    look_up_locked(hold, batch, generation_);
    return true;
}

std::size_t SqliteHashes::expected_count_locked() const {
    return expected_.empty() ? candidates_.size() : expected_.size();
}

std::vector<core::CacheKey> SqliteHashes::claim_locked() {
    const std::size_t count = std::min(LOOKUP_BATCH, expected_count_locked() - next_expected_);
    std::vector<core::CacheKey> batch;
    batch.reserve(count);
    for (std::size_t i = next_expected_; i < next_expected_ + count; ++i)
        if (expected_.empty()) batch.push_back({candidates_[i].path, candidates_[i].logical, candidates_[i].mtime});
        else batch.push_back(expected_[i]);
    next_expected_ += count;
    return batch;
}

void SqliteHashes::look_up_locked(std::unique_lock<std::mutex>& hold, std::span<const core::CacheKey> batch,
                                  std::uint64_t generation) {
    // In path order, so the batch walks the table's index forwards; a file passed over is not asked for.
    std::vector<const core::CacheKey*> sorted;
    sorted.reserve(batch.size());
    for (const auto& key : batch)
        if (!take_passed_locked(key.path)) sorted.push_back(&key);
    hold.unlock();
    std::sort(sorted.begin(), sorted.end(), [](const auto* a, const auto* b) { return a->path < b->path; });
    std::vector<std::optional<core::Digest>> answers;
    answers.reserve(sorted.size());
    {
        lookup_waits_.fetch_add(1);
        auto session = db_.lock();
        lookup_waits_.fetch_sub(1);
        const bool in_transaction = static_cast<bool>(session.exec("BEGIN"));
        for (const auto* key : sorted) answers.push_back(select(session, *key));
        if (in_transaction && !session.exec("COMMIT")) (void)session.exec("ROLLBACK");
    }
    hold.lock();
    if (generation != generation_) return;  // told other keys meanwhile: these are no longer asked for
    for (std::size_t i = 0; i < sorted.size(); ++i)
        if (!take_passed_locked(sorted[i]->path))
            found_.insert_or_assign(sorted[i]->path, Found{sorted[i]->size, sorted[i]->mtime, answers[i]});
}

bool SqliteHashes::lookup_pending_locked() const {
    return in_flight_ || (next_expected_ < expected_count_locked() && found_.size() + LOOKUP_BATCH <= LOOKUP_AHEAD);
}

void SqliteHashes::look_behind() {
    std::unique_lock hold(mutex_);
    while (!stopping_) {
        if (next_expected_ >= expected_count_locked() || found_.size() + LOOKUP_BATCH > LOOKUP_AHEAD) {
            want_.wait(hold);
            continue;
        }
        const auto batch = claim_locked();
        in_flight_ = true;
        look_up_locked(hold, batch, generation_);
        in_flight_ = false;
        looked_.notify_all();
    }
}

std::optional<std::optional<core::Digest>> SqliteHashes::take_found_locked(std::string_view path, std::uint64_t size,
                                                                          std::uint32_t mtime, bool& other_key) {
    const auto it = found_.find(path);
    if (it == found_.end()) return std::nullopt;
    const Found found = it->second;
    found_.erase(it);
    if (found_.size() + LOOKUP_BATCH <= LOOKUP_AHEAD) want_.notify_one();  // room for a batch
    if (found.size == size && found.mtime == mtime) return found.digest;
    other_key = true;  // asked under another key than it was expected with: the table answers
    return std::nullopt;
}

std::optional<core::Digest> SqliteHashes::get(std::string_view path, std::uint64_t size, std::uint32_t mtime) {
    if (size > MAX_BINDABLE) return std::nullopt;
    bool other_key = false;
    bool looking = false;
    {
        std::unique_lock hold(mutex_);
        // A store not yet written decides for its path, the newest first.
        for (const Rows* rows : {&waiting_, &writing_})
            if (const auto it = rows->find(path); it != rows->end()) {
                if (it->second.size == size && it->second.mtime == mtime) return it->second.digest;
                return std::nullopt;
            }
        // Not looked up yet: wait for the look-ahead thread while it may still answer it.
        looking = looking_;
        for (;;) {
            if (auto found = take_found_locked(path, size, mtime, other_key)) return *found;
            if (!looking || other_key || !lookup_pending_locked()) {
                // Asked of the table below: an answer the look-ahead filed later would never be taken, and
                // would keep its room.
                if (looking && !other_key) passed_.emplace(path);
                break;
            }
            looked_.wait(hold);
        }
    }
    // Without that thread one asker looks ahead while the others go on with what is found and with their stores.
    if (!looking && !other_key) {
        const std::lock_guard fetching(fetcher_);
        for (;;) {
            {
                const std::lock_guard hold(mutex_);
                if (auto found = take_found_locked(path, size, mtime, other_key)) return *found;
                if (other_key) break;
            }
            if (!look_ahead()) break;
        }
    }
    auto session = db_.lock();
    return select(session, {path, size, mtime});
}

void SqliteHashes::expect(std::span<const core::CacheKey> keys) { expect_these(keys, {}); }

bool SqliteHashes::expect_candidates(std::span<const core::Candidate> files) {
    expect_these({}, files);
    return true;
}

void SqliteHashes::expect_these(std::span<const core::CacheKey> keys, std::span<const core::Candidate> files) {
    std::unique_lock hold(mutex_);
    ++generation_;
    found_.clear();
    passed_.clear();
    // No further batch of the keys told before; one being looked up still reads them, and the caller may free
    // them once this returns.
    expected_ = {};
    candidates_ = {};
    next_expected_ = 0;
    looked_.wait(hold, [this] { return !in_flight_; });
    expected_ = keys;
    candidates_ = files;
    next_expected_ = 0;
    if (keys.empty() && files.empty()) return;
    if (!look_thread_.joinable() && !no_look_thread_) {
        try {
            look_thread_ = std::thread([this] { look_behind(); });
            looking_ = true;
        } catch (const std::system_error&) {
            no_look_thread_ = true;
        }
    }
    want_.notify_one();
}

void SqliteHashes::pass(std::string_view path) {
    const std::lock_guard hold(mutex_);
    if (found_.erase(path) != 0) {
        if (found_.size() + LOOKUP_BATCH <= LOOKUP_AHEAD) want_.notify_one();  // room for a batch
        return;
    }
    passed_.emplace(path);
}

bool SqliteHashes::take_passed_locked(std::string_view path) {
    const auto it = passed_.find(path);
    if (it == passed_.end()) return false;
    passed_.erase(it);
    return true;
}

void SqliteHashes::put(std::string_view path, std::uint64_t size, std::uint32_t mtime, const core::Digest& digest) {
    if (size > MAX_BINDABLE) return;
    bool write_here = false;
    {
        const std::lock_guard hold(mutex_);
        waiting_.insert_or_assign(std::string(path), Row{size, mtime, digest});
        // Looked up before this store: once the store is written it would answer stale.
        if (found_.erase(path) != 0 && found_.size() + LOOKUP_BATCH <= LOOKUP_AHEAD) want_.notify_one();
        const bool first = stored_ == std::chrono::steady_clock::time_point{};
        if (!first && !write_thread_.joinable() && !no_thread_) {
            try {
                write_thread_ = std::thread([this] { write_behind(); });
            } catch (const std::system_error&) {
                no_thread_ = true;
            }
        }
        if (first || no_thread_) {
            write_here = due_locked();
        } else if (waiting_.size() >= STORE_AT) {
            wake_.notify_one();
        }
    }
    if (!write_here) return;
    // While another thread writes, these rows wait for the next batch or the last store.
    const std::unique_lock writer(writer_, std::try_to_lock);
    if (writer) write_waiting();
}

bool SqliteHashes::due_locked() const {
    return !waiting_.empty() &&
           (waiting_.size() >= STORE_AT || std::chrono::steady_clock::now() - stored_ >= STORE_EVERY);
}

void SqliteHashes::write_behind() {
    std::unique_lock hold(mutex_);
    while (!stopping_) {
        if (!due_locked()) {
            wake_.wait_for(hold, STORE_EVERY);
            continue;
        }
        hold.unlock();
        {
            const std::lock_guard writer(writer_);
            write_waiting();
        }
        hold.lock();
    }
}

void SqliteHashes::store() {
    const std::lock_guard writer(writer_);
    write_waiting();
}

void SqliteHashes::write_waiting() {
    {
        const std::lock_guard hold(mutex_);
        stored_ = std::chrono::steady_clock::now();
        if (waiting_.empty()) return;
        writing_ = std::exchange(waiting_, {});
    }
    // Lookups go on meanwhile and still find these rows in writing_, which only this thread changes.
    std::vector<const Rows::value_type*> order;
    order.reserve(writing_.size());
    for (const auto& entry : writing_) order.push_back(&entry);
    std::sort(order.begin(), order.end(), [](const auto* a, const auto* b) { return a->first < b->first; });
    for (std::size_t from = 0; from < order.size(); from += STORE_BATCH) {
        const auto batch = std::span(order).subspan(from, std::min(STORE_BATCH, order.size() - from));
        // The hashing threads wait for lookups, never for stores: a lookup waiting gets the database first.
        while (lookup_waits_.load() > 0) std::this_thread::yield();
        auto session = db_.lock();
        // A digest can always be computed again, so its commit skips the disk flush (WAL keeps the file sound);
        // the next commit of anything else flushes it with its own. Back to FULL before the lock goes.
        if (!session.exec("PRAGMA synchronous = NORMAL")) break;
        if (session.exec("BEGIN")) {
            if (!upsert_)
                if (auto made = session.prepare(UPSERT_HASH)) upsert_.emplace(std::move(*made));
            if (upsert_) {
                db::Statement& stmt = *upsert_;
                for (const auto* entry : batch) {
                    const auto& [path, row] = *entry;
                    if (stmt.bind(1, path) && stmt.bind(2, static_cast<std::int64_t>(row.size)) &&
                        stmt.bind(3, static_cast<std::int64_t>(row.mtime)) && stmt.bind_blob(4, row.digest) &&
                        stmt.bind(5, seen_))
                        (void)stmt.step();
                    stmt.reset();
                }
            }
            if (!session.exec("COMMIT")) (void)session.exec("ROLLBACK");
        }
        (void)session.exec("PRAGMA synchronous = FULL");
    }
    const std::lock_guard hold(mutex_);
    writing_.clear();
}

}  // namespace vusk_desktop_lib::tables
