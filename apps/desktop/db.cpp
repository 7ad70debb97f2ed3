#include "db.hpp"

#include <array>
#include <cerrno>
#include <ctime>
#include <filesystem>

#include <sqlite3.h>

#include <vusk_base/try.hpp>
#include <vusk_core/platform/file_actions.hpp>
#include <vusk_core/platform/listing.hpp>

namespace vusk_desktop_lib::db {

namespace {

constexpr std::array MIGRATIONS{
    Migration{1, R"sql(
CREATE TABLE snapshots (
    id          INTEGER PRIMARY KEY AUTOINCREMENT,
    root_path   TEXT    NOT NULL,
    root_name   TEXT    NOT NULL,
    scanned_at  INTEGER NOT NULL,
    created_at  INTEGER NOT NULL,
    total_alloc INTEGER NOT NULL,
    total_files INTEGER NOT NULL,
    total_dirs  INTEGER NOT NULL,
    entry_count INTEGER NOT NULL,
    pinned      INTEGER NOT NULL DEFAULT 0,
    blob        BLOB    NOT NULL
);
CREATE INDEX snapshots_by_root ON snapshots (root_path, scanned_at DESC);
PRAGMA user_version = 1;
)sql"},
    Migration{2, R"sql(
CREATE TABLE dupe_hashes (
    path  TEXT    PRIMARY KEY,
    size  INTEGER NOT NULL,
    mtime INTEGER NOT NULL,
    hash  BLOB    NOT NULL,
    seen  INTEGER NOT NULL
);
PRAGMA user_version = 2;
)sql"},
    Migration{3, R"sql(
CREATE TABLE free_space (
    at     INTEGER NOT NULL,
    volume TEXT    NOT NULL,
    free   INTEGER NOT NULL,
    total  INTEGER NOT NULL,
    PRIMARY KEY (volume, at)
);
PRAGMA user_version = 3;
)sql"},
    Migration{4, R"sql(
CREATE TABLE last_scan (
    root_path  TEXT    PRIMARY KEY,
    scanned_at INTEGER NOT NULL,
    saved_at   INTEGER NOT NULL,
    summary    TEXT    NOT NULL,
    findings   TEXT
);
PRAGMA user_version = 4;
)sql"},
    Migration{5, R"sql(
CREATE TABLE agent_transcript (
    path     TEXT    PRIMARY KEY,
    size     INTEGER NOT NULL,
    modified INTEGER NOT NULL,
    read_at  INTEGER NOT NULL,
    reading  TEXT    NOT NULL
);
PRAGMA user_version = 5;
)sql"},
    Migration{6, R"sql(
CREATE TABLE transactions (
    id            TEXT    PRIMARY KEY,
    started_at    INTEGER NOT NULL,
    module        TEXT    NOT NULL,
    status        TEXT    NOT NULL,
    bytes_removed INTEGER NOT NULL,
    bytes_held    INTEGER NOT NULL,
    body          TEXT    NOT NULL
);
CREATE INDEX transactions_started ON transactions (started_at);
PRAGMA user_version = 6;
)sql"},
    // What a record's saves appended since its body was last written whole, in order (seq from 1).
    Migration{7, R"sql(
CREATE TABLE transaction_changes (
    id   TEXT    NOT NULL,
    seq  INTEGER NOT NULL,
    body TEXT    NOT NULL,
    PRIMARY KEY (id, seq)
) WITHOUT ROWID;
PRAGMA user_version = 7;
)sql"},
    // A change extends the body it was appended to: a body written again whole drops the changes before it,
    // whoever writes it (a program from before the changes table replaces the row and knows nothing of them).
    Migration{8, R"sql(
CREATE TRIGGER transaction_body_written AFTER INSERT ON transactions
BEGIN
    DELETE FROM transaction_changes WHERE id = NEW.id;
END;
CREATE TRIGGER transaction_body_rewritten AFTER UPDATE OF body ON transactions
BEGIN
    DELETE FROM transaction_changes WHERE id = NEW.id;
END;
PRAGMA user_version = 8;
)sql"},
};

// SQLite's primary code, or SQLITE_FULL when the system's own error was a full disk: SQLite says so only of
// a failed write, while growing its shared-memory file on a full disk is an I/O error with ENOSPC beneath.
int code_of(sqlite3* conn, int rc) {
    if ((rc & 0xff) == SQLITE_IOERR && sqlite3_system_errno(conn) == ENOSPC) return SQLITE_FULL;
    return rc & 0xff;
}

DbError error_of(sqlite3* conn) {
    if (!conn) return {"out of memory", SQLITE_NOMEM};
    return {sqlite3_errmsg(conn), code_of(conn, sqlite3_extended_errcode(conn))};
}

DbResult<void> exec_on(sqlite3* conn, const char* sql) {
    char* message = nullptr;
    const int rc = sqlite3_exec(conn, sql, nullptr, nullptr, &message);
    if (rc == SQLITE_OK) return {};
    DbError err{message ? message : sqlite3_errmsg(conn), code_of(conn, rc)};
    sqlite3_free(message);
    return std::unexpected(std::move(err));
}

DbResult<std::int64_t> user_version(sqlite3* conn) {
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(conn, "PRAGMA user_version", -1, &stmt, nullptr) != SQLITE_OK)
        return std::unexpected(error_of(conn));
    const int rc = sqlite3_step(stmt);
    const std::int64_t version = rc == SQLITE_ROW ? sqlite3_column_int64(stmt, 0) : 0;
    sqlite3_finalize(stmt);
    if (rc != SQLITE_ROW) return std::unexpected(error_of(conn));
    return version;
}

// One batch and its user_version step commit together, so a failed batch leaves the previous version whole.
DbResult<void> apply(sqlite3* conn, const Migration& m) {
    VUSK_TRY(exec_on(conn, "BEGIN IMMEDIATE"));
    if (auto r = exec_on(conn, std::string(m.sql).c_str()); !r) {
        (void)exec_on(conn, "ROLLBACK");
        return r;
    }
    if (auto r = exec_on(conn, "COMMIT"); !r) {
        (void)exec_on(conn, "ROLLBACK");
        return r;
    }
    return {};
}

}  // namespace

std::span<const Migration> migrations() { return MIGRATIONS; }

bool is_full(const DbError& e) { return e.code == SQLITE_FULL; }

DbResult<std::unique_ptr<Db>> Db::open(const std::string& path) { return open(path, MIGRATIONS); }

DbResult<std::unique_ptr<Db>> Db::open(const std::string& path, std::span<const Migration> list) {
    const auto parent = std::filesystem::path(path).parent_path();
    if (!parent.empty()) {
        std::error_code ignored;  // the open below reports the real problem
        std::filesystem::create_directories(parent, ignored);
    }
    sqlite3* conn = nullptr;
    // No SQLITE_OPEN_URI: a file name is a file name. No per-connection mutex: Db's mutex serialises all use.
    const int rc = sqlite3_open_v2(path.c_str(), &conn, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE |
                                                            SQLITE_OPEN_NOMUTEX, nullptr);
    std::unique_ptr<Db> db(conn ? new Db(conn) : nullptr);
    if (rc != SQLITE_OK) return std::unexpected(error_of(conn));
    VUSK_TRY(exec_on(conn, "PRAGMA journal_mode = WAL"));
    VUSK_TRY(exec_on(conn, "PRAGMA foreign_keys = ON"));
    const std::int64_t version = VUSK_TRY(user_version(conn));
    for (const auto& m : list)
        if (m.version > version) VUSK_TRY(apply(conn, m));
    return db;
}

namespace {

// What SQLite says when the file itself is bad, as opposed to the disk or the rights around it.
bool is_damage(const DbError& e) { return e.code == SQLITE_CORRUPT || e.code == SQLITE_NOTADB; }

// A migration our fixed statements cannot apply (its tables are there while its version says they are not) is
// a plain SQL error; a full disk, the rights or a lock are codes of their own.
bool is_unusable(const DbError& e) { return is_damage(e) || e.code == SQLITE_ERROR; }

// The tables the migrations make, by name: the word after each "CREATE TABLE".
std::vector<std::string> our_tables() {
    std::vector<std::string> out;
    constexpr std::string_view CREATE = "CREATE TABLE ";
    for (const auto& m : MIGRATIONS)
        for (auto at = m.sql.find(CREATE); at != std::string_view::npos; at = m.sql.find(CREATE, at + 1)) {
            const auto name = m.sql.substr(at + CREATE.size());
            out.emplace_back(name.substr(0, name.find_first_of(" (\n")));
        }
    return out;
}

// A file at our version or below that lacks one of our tables: its version does not say what it holds. A newer
// program's file (a version above ours) is its business.
bool lacks_a_table(Db& db) {
    auto session = db.lock();
    auto version = session.prepare("PRAGMA user_version");
    if (!version) return false;
    auto row = version->step();
    if (!row || !*row || version->int64(0).value_or(0) > MIGRATIONS.back().version) return false;
    auto stmt = session.prepare("SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = ?1");
    if (!stmt) return false;
    for (const auto& name : our_tables()) {
        stmt->reset();
        if (!stmt->bind(1, std::string_view(name))) return false;
        auto found = stmt->step();
        if (found && !*found) return true;
    }
    return false;
}

// A quick check of the whole file: true unless it reports damage (a truncated or overwritten file does). A check
// that cannot run for another reason (the disk) says nothing about the file.
bool damaged(Db& db) {
    auto session = db.lock();
    auto stmt = session.prepare("PRAGMA quick_check");
    if (!stmt) return is_damage(stmt.error());
    auto row = stmt->step();
    if (!row) return is_damage(row.error());
    if (!*row) return true;
    auto text = stmt->text(0);
    return !text || *text != "ok";
}

}  // namespace

DbResult<std::unique_ptr<Db>> Db::open_sound(const std::string& path, std::optional<std::string>* set_aside) {
    auto opened = open(path);
    if (opened ? !damaged(**opened) && !lacks_a_table(**opened) : !is_unusable(opened.error())) return opened;
    // Only a file that is there but not a sound database is moved: a folder we cannot write stays an error.
    if (!vusk_core::platform::is_file_following(path)) return opened;
    opened = DbResult<std::unique_ptr<Db>>(std::unexpected(DbError{}));  // closes the damaged connection
    const std::string aside = path + ".damaged-" + std::to_string(std::time(nullptr));
    if (!vusk_core::platform::rename_path(path, aside)) return open(path);
    for (const char* suffix : {"-wal", "-shm"}) (void)vusk_core::platform::rename_path(path + suffix, aside + suffix);
    if (set_aside) *set_aside = aside;
    return open(path);
}

Db::~Db() { sqlite3_close_v2(conn_); }

DbResult<Statement> Session::prepare(std::string_view sql) {
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(conn_, sql.data(), static_cast<int>(sql.size()), &stmt, nullptr) != SQLITE_OK)
        return std::unexpected(error_of(conn_));
    return Statement(stmt, conn_);
}

DbResult<void> Session::exec(const char* sql) { return exec_on(conn_, sql); }

Statement::~Statement() {
    if (stmt_) sqlite3_finalize(stmt_);
}

DbError Statement::error() const { return error_of(conn_); }

DbResult<void> Statement::bind(int index, std::int64_t value) {
    if (sqlite3_bind_int64(stmt_, index, value) != SQLITE_OK) return std::unexpected(error());
    return {};
}

DbResult<void> Statement::bind(int index, std::string_view text) {
    if (sqlite3_bind_text64(stmt_, index, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8) != SQLITE_OK)
        return std::unexpected(error());
    return {};
}

DbResult<void> Statement::bind_blob(int index, std::span<const std::uint8_t> bytes) {
    if (sqlite3_bind_blob64(stmt_, index, bytes.data(), bytes.size(), SQLITE_TRANSIENT) != SQLITE_OK)
        return std::unexpected(error());
    return {};
}

DbResult<void> Statement::bind_null(int index) {
    if (sqlite3_bind_null(stmt_, index) != SQLITE_OK) return std::unexpected(error());
    return {};
}

DbResult<bool> Statement::step() {
    switch (sqlite3_step(stmt_)) {
        case SQLITE_ROW: return true;
        case SQLITE_DONE: return false;
        default: return std::unexpected(error());
    }
}

void Statement::reset() {
    sqlite3_reset(stmt_);
    sqlite3_clear_bindings(stmt_);
}

bool Statement::is_null(int column) const { return sqlite3_column_type(stmt_, column) == SQLITE_NULL; }

namespace {
DbError wrong_type(sqlite3_stmt* stmt, int column, std::string_view wanted) {
    static constexpr std::array NAMES{"", "Integer", "Real", "Text", "Blob", "Null"};
    const int t = sqlite3_column_type(stmt, column);
    const char* name = sqlite3_column_name(stmt, column);
    return {"Invalid column type " + std::string(t >= 1 && t <= 5 ? NAMES[t] : "?") + " at index: " +
            std::to_string(column) + ", name: " + (name ? name : "") + ", expected " + std::string(wanted)};
}
}  // namespace

DbResult<std::int64_t> Statement::int64(int column) const {
    if (sqlite3_column_type(stmt_, column) != SQLITE_INTEGER)
        return std::unexpected(wrong_type(stmt_, column, "Integer"));
    return sqlite3_column_int64(stmt_, column);
}

DbResult<std::string> Statement::text(int column) const {
    if (sqlite3_column_type(stmt_, column) != SQLITE_TEXT) return std::unexpected(wrong_type(stmt_, column, "Text"));
    const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, column));
    return std::string(p ? p : "", static_cast<std::size_t>(sqlite3_column_bytes(stmt_, column)));
}

DbResult<std::optional<std::string>> Statement::optional_text(int column) const {
    if (is_null(column)) return std::optional<std::string>{};
    return VUSK_TRY(text(column));
}

DbResult<std::vector<std::uint8_t>> Statement::blob(int column) const {
    if (sqlite3_column_type(stmt_, column) != SQLITE_BLOB) return std::unexpected(wrong_type(stmt_, column, "Blob"));
    const auto* p = static_cast<const std::uint8_t*>(sqlite3_column_blob(stmt_, column));
    return std::vector<std::uint8_t>(p, p + sqlite3_column_bytes(stmt_, column));
}

}  // namespace vusk_desktop_lib::db
