/*
 * The tests open database files in throwaway folders through Db::open or Db::open_sound, then
 * check the version, the schema and the rows they find. A starting state comes from Db itself,
 * from raw_exec or from bytes written straight to the file, and whatever wrote it is closed before
 * the next open. scalar and schema each take the Db mutex for one query, so a test calls them only
 * while it holds no session of its own; otherwise the thread would lock the same mutex twice.
 */
#include "db.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>

#include <sqlite3.h>
#include <sys/mount.h>
#include <unistd.h>

using vusk_desktop_lib::db::Db;
using vusk_desktop_lib::db::Migration;
namespace fs = std::filesystem;

namespace {

// Tests declare it before any Db on a file inside it, so it is destroyed after them and the folder
// goes only once the connections are closed.
struct TempDir {
    fs::path path;
    TempDir() {
        // mkdtemp replaces the X characters in place, so the template has to be a writable array
        // and not a pointer to a literal.
        char tmpl[] = "/tmp/desktop_db_XXXXXX";
        path = mkdtemp(tmpl);
    }
    ~TempDir() { fs::remove_all(path); }
};

// Runs a query and returns the first column of its first row. A value that is not stored as an
// integer comes back as -999, which no test expects.
std::int64_t scalar(Db& db, const char* sql) {
    auto session = db.lock();
    auto stmt = session.prepare(sql);
    EXPECT_TRUE(stmt) << sql;
    EXPECT_TRUE(stmt->step().value_or(false)) << sql;
    return stmt->int64(0).value_or(-999);
}

// Joins the whole catalogue into one string, a semicolon after each entry. Sorting by name makes
// the result independent of the order in which the migrations created the objects.
std::string schema(Db& db) {
    auto session = db.lock();
    auto stmt = session.prepare("SELECT type || ' ' || name FROM sqlite_master ORDER BY name");
    std::string out;
    while (stmt->step().value_or(false)) out += stmt->text(0).value_or("?") + ";";
    return out;
}

// Writes a file by hand (raw SQLite) so a test can start from any version.
void raw_exec(const fs::path& file, const char* sql) {
    // The ASSERT macros leave a function with a plain return, so this helper has to stay void.
    sqlite3* conn = nullptr;
    ASSERT_EQ(sqlite3_open(file.c_str(), &conn), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(conn, sql, nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(conn);
    sqlite3_close(conn);
}

// What schema() must return once every migration ran, sorted by name and not by kind. SQLite adds
// the sqlite_autoindex entries for key constraints and sqlite_sequence for AUTOINCREMENT, so they
// belong in the list too. A migration that adds an object needs its entry here at the sorted
// place, with the closing semicolon.
constexpr const char* ALL_OBJECTS =
    "table agent_transcript;table dupe_hashes;table free_space;table last_scan;table snapshots;index "
    "snapshots_by_root;index sqlite_autoindex_agent_transcript_1;index sqlite_autoindex_dupe_hashes_1;index "
    "sqlite_autoindex_free_space_1;index sqlite_autoindex_last_scan_1;index sqlite_autoindex_transactions_1;table "
    "sqlite_sequence;trigger transaction_body_rewritten;trigger transaction_body_written;table transaction_changes;table transactions;index transactions_started;";

}  // namespace

TEST(Db, NewFileInAMissingFolderGetsEveryMigrationAndSurvivesReopening) {
    TempDir dir;
    const auto file = dir.path / "a" / "b" / "quindle.db";
    {
        auto db = Db::open(file.string());
        ASSERT_TRUE(db) << db.error().message;
        EXPECT_EQ(scalar(**db, "PRAGMA user_version"), 8);
        // SQLite keeps this setting per connection and not in the file, so every open has to set
        // it again.
        EXPECT_EQ(scalar(**db, "PRAGMA foreign_keys"), 1);
        auto session = (*db)->lock();
        auto mode = session.prepare("PRAGMA journal_mode");
        ASSERT_TRUE(mode->step().value_or(false));
        EXPECT_EQ(mode->text(0).value_or(""), "wal");
        // The column pinned is left out on purpose: its default is read back after the reopening.
        auto insert = session.prepare("INSERT INTO snapshots (root_path, root_name, scanned_at, created_at, "
                                      "total_alloc, total_files, total_dirs, entry_count, blob) "
                                      "VALUES (?1, 'r', 1, 2, 3, 4, 5, 6, x'00')");
        ASSERT_TRUE(insert->bind(1, std::string_view("/r")));
        ASSERT_TRUE(insert->step());
    }
    // The block above has ended, so its statements, session and connection are gone in that order.
    // This open finds version 8 and must neither run a migration again nor lose the row.
    auto again = Db::open(file.string());
    ASSERT_TRUE(again);
    EXPECT_EQ(scalar(**again, "PRAGMA user_version"), 8);
    EXPECT_EQ(schema(**again), ALL_OBJECTS);
    EXPECT_EQ(scalar(**again, "SELECT pinned FROM snapshots WHERE root_path = '/r'"), 0);
}

TEST(Db, RunsOnlyTheMissingMigrationsAndKeepsExistingRows) {
    TempDir dir;
    const auto file = dir.path / "quindle.db";
    // Version 3 from an older program, with a row that must survive. A negative version counts as 0.
    raw_exec(file, "CREATE TABLE snapshots (id INTEGER PRIMARY KEY AUTOINCREMENT, root_path TEXT NOT NULL, "
                   "root_name TEXT NOT NULL, scanned_at INTEGER NOT NULL, created_at INTEGER NOT NULL, total_alloc "
                   "INTEGER NOT NULL, total_files INTEGER NOT NULL, total_dirs INTEGER NOT NULL, entry_count INTEGER "
                   "NOT NULL, pinned INTEGER NOT NULL DEFAULT 0, blob BLOB NOT NULL);"
                   "CREATE INDEX snapshots_by_root ON snapshots (root_path, scanned_at DESC);"
                   "CREATE TABLE dupe_hashes (path TEXT PRIMARY KEY, size INTEGER NOT NULL, mtime INTEGER NOT NULL, "
                   "hash BLOB NOT NULL, seen INTEGER NOT NULL);"
                   "CREATE TABLE free_space (at INTEGER NOT NULL, volume TEXT NOT NULL, free INTEGER NOT NULL, total "
                   "INTEGER NOT NULL, PRIMARY KEY (volume, at));"
                   "INSERT INTO free_space VALUES (1, '/', 2, 3); PRAGMA user_version = 3;");
    auto db = Db::open(file.string());
    ASSERT_TRUE(db) << db.error().message;
    // Migrations 4 to 8 ran. Had 1 to 3 run again, their plain CREATE statements would have failed
    // on the tables already there.
    EXPECT_EQ(scalar(**db, "PRAGMA user_version"), 8);
    EXPECT_EQ(scalar(**db, "SELECT count(*) FROM free_space"), 1);
    EXPECT_EQ(schema(**db), ALL_OBJECTS);

    TempDir other;
    const auto negative = other.path / "quindle.db";
    // The file has a negative version but no tables, so the full list can apply from the first
    // migration.
    raw_exec(negative, "PRAGMA user_version = -4;");
    auto fresh = Db::open(negative.string());
    ASSERT_TRUE(fresh);
    EXPECT_EQ(schema(**fresh), ALL_OBJECTS);
}

TEST(Db, AFailingBatchRollsBackWholeAndTheNextOpenRetriesIt) {
    TempDir dir;
    const auto file = dir.path / "quindle.db";
    // Version 5 where an index already holds the name migration 6 needs: its CREATE TABLE succeeds, its CREATE
    // INDEX fails. Without the transaction the table would stay and wedge every later start.
    raw_exec(file, "CREATE TABLE other (x INTEGER); CREATE INDEX transactions_started ON other (x);"
                   "PRAGMA user_version = 5;");
    {
        auto db = Db::open(file.string());
        ASSERT_FALSE(db);
        EXPECT_EQ(db.error().message, "index transactions_started already exists");
    }
    {
        // Nothing of the failed batch is left: version 5, no transactions table.
        sqlite3* conn = nullptr;
        // A raw connection is used because Db::open would try the failed migration again before
        // anything could be looked at.
        ASSERT_EQ(sqlite3_open(file.c_str(), &conn), SQLITE_OK);
        sqlite3_stmt* stmt = nullptr;
        sqlite3_prepare_v2(conn, "SELECT (SELECT count(*) FROM sqlite_master WHERE name = 'transactions'), "
                                 "(SELECT user_version FROM pragma_user_version)", -1, &stmt, nullptr);
        ASSERT_EQ(sqlite3_step(stmt), SQLITE_ROW);
        EXPECT_EQ(sqlite3_column_int(stmt, 0), 0);
        EXPECT_EQ(sqlite3_column_int(stmt, 1), 5);
        // The statement is finalised first: a pending SELECT would make the DROP INDEX below fail
        // as locked, and sqlite3_close would refuse to close.
        sqlite3_finalize(stmt);
        // This frees the name that migration 6 needs, so the next open can go on from version 5.
        ASSERT_EQ(sqlite3_exec(conn, "DROP INDEX transactions_started", nullptr, nullptr, nullptr), SQLITE_OK);
        sqlite3_close(conn);
    }
    auto repaired = Db::open(file.string());
    ASSERT_TRUE(repaired) << repaired.error().message;
    EXPECT_EQ(scalar(**repaired, "PRAGMA user_version"), 8);
}

TEST(Db, AVersionAboveSixIsLeftAsItIs) {
    TempDir dir;
    const auto file = dir.path / "quindle.db";
    // 9 is one above the newest version the other tests expect, so no migration is due. The empty
    // schema below shows that none ran.
    raw_exec(file, "PRAGMA user_version = 9;");
    auto db = Db::open(file.string());
    ASSERT_TRUE(db);
    EXPECT_EQ(scalar(**db, "PRAGMA user_version"), 9);
    EXPECT_EQ(schema(**db), "");
}

TEST(Db, FileNamesAreNeverReadAsUris) {
    TempDir dir;
    const auto file = dir.path / "file:quindle.db?mode=ro";
    auto db = Db::open(file.string());
    ASSERT_TRUE(db) << db.error().message;
    // The file must exist under this literal name, with "?mode=ro" as part of the name and not as
    // an option.
    EXPECT_TRUE(fs::exists(file));
}

TEST(Db, ReadingAColumnOfAnotherTypeIsAnError) {
    TempDir dir;
    auto db = Db::open((dir.path / "q.db").string());
    ASSERT_TRUE(db);
    auto session = (*db)->lock();
    auto stmt = session.prepare("SELECT 'text', 5");
    ASSERT_TRUE(stmt->step().value_or(false));
    // SQLite's own column functions would convert here, giving 0 for 'text' and "5" for 5. The
    // accessors have to compare the storage type first.
    EXPECT_FALSE(stmt->int64(0));
    EXPECT_FALSE(stmt->text(1));
    // A refused read leaves the row usable, so the right accessor still gets the value.
    EXPECT_EQ(stmt->text(0).value_or(""), "text");
}

TEST(Db, ADamagedDatabaseIsSetAsideAndAFreshOneMade) {
    TempDir dir;
    const auto file = dir.path / "quindle.db";
    {
        auto db = Db::open(file.string());
        ASSERT_TRUE(db);
    }
    // Read only after the Db above is closed: closing the last connection moves the WAL content
    // into the main file, so these bytes are the complete database.
    const std::string whole = [&] {
        std::ifstream in(file, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }();
    struct Case { const char* name; std::string bytes; };
    // The garbage has no SQLite header at all, while the truncated file keeps a valid header but
    // lacks half its pages. SQLite takes a file of zero bytes for a new database, so that case
    // must not count as damage.
    for (const auto& c : {Case{"garbage", std::string(8192, 'x')}, Case{"empty", ""},
                          Case{"truncated", whole.substr(0, whole.size() / 2)}}) {
        // The stream is a temporary, closed at the end of this statement, so the bytes are in the
        // file before open_sound reads it.
        std::ofstream(file, std::ios::binary | std::ios::trunc) << c.bytes;
        std::optional<std::string> aside;
        auto db = Db::open_sound(file.string(), &aside);
        ASSERT_TRUE(db) << c.name << ": " << db.error().message;
        EXPECT_EQ(scalar(**db, "PRAGMA user_version"), 8) << c.name;
        if (c.bytes.empty()) {
            EXPECT_FALSE(aside) << "an empty file is simply a new database";
        } else {
            ASSERT_TRUE(aside) << c.name;
            EXPECT_TRUE(fs::exists(*aside)) << c.name;  // kept for whoever wants to look at it
        }
        // Closes the connection before its file is removed, so that the next case does not meet an
        // open database or its journal files.
        db->reset();
        fs::remove(file);
    }
    // A sound one is left where it is.
    { ASSERT_TRUE(Db::open(file.string())); }
    std::optional<std::string> aside;
    ASSERT_TRUE(Db::open_sound(file.string(), &aside));
    EXPECT_FALSE(aside);
}

// A file that opens but whose version does not match its tables (0 or negative with the tables there, or a table
// missing) cannot keep the history: it is set aside like a damaged one and a fresh one made, so the start-up
// repair rebuilds the records from the manifests. A newer program's file (a version above ours) is left alone.
TEST(Db, AFileWhoseVersionDoesNotMatchItsTablesIsSetAside) {
    struct Case {
        const char* name;
        const char* sql;  // run on a file at the current version
        bool set_aside;
    };
    // Dropping a table leaves user_version at 8, so those three cases can be told from a sound
    // file only by looking at the tables. The last case changes nothing and is the control.
    const Case cases[] = {
        {"version 0", "PRAGMA user_version = 0;", true},
        {"negative version", "PRAGMA user_version = -3;", true},
        {"no transactions table", "DROP TABLE transactions;", true},
        {"no changes table", "DROP TABLE transaction_changes;", true},
        {"no snapshots table", "DROP TABLE snapshots;", true},
        {"a newer program's", "PRAGMA user_version = 40;", false},
        {"sound", "SELECT 1;", false},
    };
    for (const auto& c : cases) {
        TempDir dir;
        const auto file = dir.path / "quindle.db";
        {
            auto db = Db::open(file.string());
            ASSERT_TRUE(db) << c.name;
            auto session = (*db)->lock();
            // This row is the marker: a count of 1 at the end means the old file was kept, 0 means
            // a fresh one took its place.
            ASSERT_TRUE(session.exec("INSERT INTO free_space VALUES (1, '/', 2, 3)")) << c.name;
        }
        raw_exec(file, c.sql);
        std::optional<std::string> aside;
        auto db = Db::open_sound(file.string(), &aside);
        ASSERT_TRUE(db) << c.name << ": " << db.error().message;
        EXPECT_EQ(aside.has_value(), c.set_aside) << c.name;
        if (c.set_aside) {
            EXPECT_TRUE(fs::exists(*aside)) << c.name;
            EXPECT_EQ(scalar(**db, "PRAGMA user_version"), 8) << c.name;
            EXPECT_EQ(schema(**db), ALL_OBJECTS) << c.name;
            EXPECT_EQ(scalar(**db, "SELECT count(*) FROM free_space"), 0) << c.name;
        } else {
            EXPECT_EQ(scalar(**db, "SELECT count(*) FROM free_space"), 1) << c.name;
        }
    }
}

// Needs root: a small tmpfs holds the data folder, filled to the last block.
TEST(Db, AFullDiskIsNotDamageTheDatabaseStaysWhereItIs) {
    if (::geteuid() != 0) GTEST_SKIP() << "mounting a small file system needs root";
    TempDir dir;
    // 1m is 1048576 bytes, or 256 blocks of 4096, so the fill loop below ends quickly.
    ASSERT_EQ(::mount("tmpfs", dir.path.c_str(), "tmpfs", 0, "size=1m"), 0);
    // Declared after the TempDir and so destroyed before it: the folder cannot be removed while it
    // is a mount point. MNT_DETACH lets the unmount go through even if a file on it is still open.
    struct Unmount {
        const fs::path& at;
        ~Unmount() { ::umount2(at.c_str(), MNT_DETACH); }
    } unmount{dir.path};
    const auto file = dir.path / "quindle.db";
    {
        auto db = Db::open(file.string());
        ASSERT_TRUE(db);
        auto session = (*db)->lock();
        ASSERT_TRUE(session.exec("INSERT INTO free_space VALUES (1, '/', 2, 3)"));
    }
    {
        std::ofstream fill(dir.path / "fill", std::ios::binary);
        const std::string block(4096, '\0');
        // The loop ends when a write fails, which puts the stream in a failed state.
        while (fill.write(block.data(), block.size())) {}
    }
    std::optional<std::string> aside;
    auto full = Db::open_sound(file.string(), &aside);
    EXPECT_FALSE(full) << "a WAL database cannot open without room for its index";
    EXPECT_FALSE(aside);
    EXPECT_TRUE(fs::exists(file));
    // Looks at the folder itself as well, so a file moved aside without being reported in aside
    // would still be noticed.
    for (const auto& e : fs::directory_iterator(dir.path))
        EXPECT_EQ(e.path().filename().string().find("damaged"), std::string::npos) << e.path();

    // Gives the space back. The same file must now open with the row written before the disk
    // filled up.
    fs::remove(dir.path / "fill");
    auto again = Db::open_sound(file.string(), &aside);
    ASSERT_TRUE(again) << again.error().message;
    EXPECT_FALSE(aside);
    EXPECT_EQ(scalar(**again, "SELECT count(*) FROM free_space"), 1);
}
