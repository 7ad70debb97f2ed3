// The application database quindle.db: one SQLite connection behind one mutex, its settings and its schema
// migrations. Users lock it for their statements only and bind every value as a parameter.
#pragma once
#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

namespace vusk_desktop_lib::db {

// SQLite's error, as its message ("no such table: last_scan"), and its primary result code (SQLITE_CORRUPT,
// SQLITE_FULL, ...; 0 when the error is ours, not SQLite's).
struct DbError {
    std::string message;
    int code = 0;
};

// The disk had no room for a write (SQLITE_FULL, or the system's ENOSPC under another code).
[[nodiscard]] bool is_full(const DbError& e);

template <class T>
using DbResult = std::expected<T, DbError>;

// One migration: a batch of plain CREATE statements; `version` is what user_version reads once it completed.
struct Migration {
    int version;
    std::string_view sql;
};

// Migrations 1 to 7, in order.
[[nodiscard]] std::span<const Migration> migrations();

// A prepared statement; finalised when it goes out of scope. Parameters are numbered from 1, columns from 0.
class Statement {
public:
    Statement(Statement&& other) noexcept : stmt_(std::exchange(other.stmt_, nullptr)), conn_(other.conn_) {}
    Statement& operator=(Statement&&) = delete;
    Statement(const Statement&) = delete;
    ~Statement();

    [[nodiscard]] DbResult<void> bind(int index, std::int64_t value);
    [[nodiscard]] DbResult<void> bind(int index, std::string_view text);
    [[nodiscard]] DbResult<void> bind_blob(int index, std::span<const std::uint8_t> bytes);
    [[nodiscard]] DbResult<void> bind_null(int index);
    // true: a row is ready; false: the statement is done.
    [[nodiscard]] DbResult<bool> step();
    // Ready to run again with new parameters (the old ones cleared).
    void reset();

    [[nodiscard]] bool is_null(int column) const;
    // The column as the type asked for; a value of another storage type is an error (no silent conversion).
    [[nodiscard]] DbResult<std::int64_t> int64(int column) const;
    [[nodiscard]] DbResult<std::string> text(int column) const;
    [[nodiscard]] DbResult<std::optional<std::string>> optional_text(int column) const;
    [[nodiscard]] DbResult<std::vector<std::uint8_t>> blob(int column) const;

private:
    friend class Session;
    Statement(sqlite3_stmt* stmt, sqlite3* conn) : stmt_(stmt), conn_(conn) {}
    [[nodiscard]] DbError error() const;
    sqlite3_stmt* stmt_;
    sqlite3* conn_;
};

// The connection while the Db mutex is held.
class Session {
public:
    [[nodiscard]] DbResult<Statement> prepare(std::string_view sql);
    // Runs fixed SQL text without parameters (pragmas, migrations).
    [[nodiscard]] DbResult<void> exec(const char* sql);

private:
    friend class Db;
    Session(std::unique_lock<std::mutex> lock, sqlite3* conn) : lock_(std::move(lock)), conn_(conn) {}
    std::unique_lock<std::mutex> lock_;
    sqlite3* conn_;
};

class Db {
public:
    // Creates the parent folders (errors ignored), opens read-write/create without URI names, sets WAL and
    // foreign keys, and applies the missing migrations, each in one transaction with its user_version step.
    [[nodiscard]] static DbResult<std::unique_ptr<Db>> open(const std::string& path);
    // The same, but a database that does not open as one or fails its quick integrity check is first moved
    // aside (kept as "<path>.damaged-<seconds>", its journal files with it) and a fresh one made; `set_aside`
    // then names where the old one went. The history is rebuilt from the manifests by the start-up repair.
    // A file whose version does not match its tables (a migration that cannot apply, one of our tables missing)
    // is set aside the same way: it cannot keep the history. Nothing else moves it: a file that cannot be opened
    // for another reason (a full disk, no permission) is left as it is and the error returned, so the next start
    // finds it whole.
    [[nodiscard]] static DbResult<std::unique_ptr<Db>> open_sound(const std::string& path,
                                                                  std::optional<std::string>* set_aside);
    // The same with another migration list (tests use it to make a batch fail).
    [[nodiscard]] static DbResult<std::unique_ptr<Db>> open(const std::string& path,
                                                            std::span<const Migration> list);
    Db(const Db&) = delete;
    Db& operator=(const Db&) = delete;
    ~Db();

    // Takes the mutex; release it by dropping the session, never across a wait for anything else.
    [[nodiscard]] Session lock() { return Session(std::unique_lock(mutex_), conn_); }

private:
    explicit Db(sqlite3* conn) : conn_(conn) {}
    std::mutex mutex_;
    sqlite3* conn_;
};

}  // namespace vusk_desktop_lib::db
