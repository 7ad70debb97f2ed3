/*
 * Checks the permission report end to end and in its parts: title derivation, TCC databases, and
 * Flatpak's listing. The databases are real SQLite files built by make_db() under temporary
 * folders, which the system root and home override point read() at. Flatpak is replaced by a fake
 * tool or made absent, so the results do not depend on the computer running the tests. Several
 * expectations depend on which row is inserted first and on the order of the service table.
 */
#include <vusk_core/security/privacy.hpp>

#include <vusk_core/platform/places.hpp>
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <vusk_core/platform/roots.hpp>

#include "test_tools.hpp"

namespace privacy = vusk_core::security::privacy;
using vusk_test::TempDir;

namespace {

// Creates the parent folders and a database whose access table has the columns the reader selects,
// then runs the given inserts. The path must be new, since CREATE TABLE fails if the table is
// already there.
void make_db(const std::string& path, std::string_view rows) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    sqlite3* db = nullptr;
    sqlite3_open(path.c_str(), &db);
    const std::string sql = "CREATE TABLE access (service TEXT, client TEXT, client_type INTEGER, auth_value INTEGER,"
                            " indirect_object_identifier TEXT, last_modified INTEGER);" + std::string(rows);
    char* err = nullptr;
    EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &err), SQLITE_OK) << (err ? err : "");
    sqlite3_free(err);
    sqlite3_close(db);
}

}  // namespace

// Covers an id that is only the prefix, which leaves nothing to show, and one without the prefix,
// which is still split at its capitals.
TEST(Privacy, DerivesTitlesOfUnknownServices) {
    EXPECT_EQ(privacy::derived_title("kTCCServiceUserTracking"), "User tracking");
    EXPECT_EQ(privacy::derived_title("kTCCServiceWebBrowserPublicKeyCredential"), "Web browser public key credential");
    EXPECT_EQ(privacy::derived_title("kTCCService"), "");
    EXPECT_EQ(privacy::derived_title("OtherThing"), "Other thing");
}

// Starts with no source at all, then adds both databases and follows the merged rows through to
// the final order.
TEST(Privacy, ReadsBothDatabasesGroupedAndOrdered) {
    TempDir system, home;
    vusk_core::platform::set_root("system", system.path);
    const vusk_core::platform::places::Override env({.home = home.path});
    // Without this, a flatpak installed on the test computer could answer in place of the
    // databases.
    vusk_test::absent_tool("flatpak");
    auto report = privacy::read();
    EXPECT_FALSE(report.readable);
    EXPECT_TRUE(report.permissions.empty());
    EXPECT_EQ(report.note, std::string(privacy::NO_FLATPAK));

    make_db(system / "Library/Application Support/com.apple.TCC/TCC.db",
            "INSERT INTO access VALUES ('kTCCServiceCamera','com.Zeta.app',0,2,NULL,10);"
            "INSERT INTO access VALUES ('kTCCServiceCamera','com.alpha.app',NULL,3,NULL,NULL);"
            "INSERT INTO access VALUES ('kTCCServiceUserTracking','com.t',0,2,NULL,1);"
            "INSERT INTO access VALUES ('kTCCServiceAppleEvents','com.a',0,2,'com.b',1);"
            "INSERT INTO access VALUES ('kTCCServiceAppleEvents','com.a',0,2,NULL,1);"
            "INSERT INTO access VALUES ('kTCCServiceMicrophone','com.denied',0,0,NULL,1);");
    // A path with the characters the URI escapes.
    make_db(home / "Library/Application Support/com.apple.TCC/TCC.db",
            "INSERT INTO access VALUES ('kTCCServiceCamera','com.Zeta.app',0,2,NULL,99);"
            "INSERT INTO access VALUES ('kTCCServiceAppleEvents','com.a',0,2,'UNUSED',5);"
            "INSERT INTO access VALUES ('kTCCServiceSystemPolicyAllFiles','/gone/tool',1,2,NULL,7);");
    // Seven of the nine rows survive: the microphone row has auth_value 0 and is filtered by the
    // query, and two of the home rows repeat grants. The home folder's Camera row differs only in
    // its date.
    report = privacy::read();
    EXPECT_TRUE(report.readable);
    // Full Disk Access and Camera are sensitive and sort by table position, 0 and 5. Automation
    // follows, and User tracking comes last because it has no row in the table.
    ASSERT_EQ(report.permissions.size(), 4u);
    EXPECT_EQ(report.permissions[0].title, "Full Disk Access");
    EXPECT_TRUE(report.permissions[0].grants[0].missing);
    EXPECT_EQ(report.permissions[0].grants[0].path, "/gone/tool");
    EXPECT_EQ(report.permissions[1].title, "Camera");
    ASSERT_EQ(report.permissions[1].grants.size(), 2u);
    // Sorting ignores case; by plain byte order "com.Zeta.app" would come first, as capital
    // letters precede small ones. This row's NULL client type and date are also accepted.
    EXPECT_EQ(report.permissions[1].grants[0].client, "com.alpha.app");
    EXPECT_TRUE(report.permissions[1].grants[0].limited);
    EXPECT_EQ(report.permissions[1].grants[1].modified, 10);  // the system database's row wins
    EXPECT_EQ(report.permissions[2].title, "Automation");
    EXPECT_EQ(report.permissions[2].grants.size(), 2u);  // NULL and "UNUSED" targets are one grant
    EXPECT_EQ(report.permissions[3].title, "User tracking");
    EXPECT_FALSE(report.permissions[3].sensitive);

    // A row of an unexpected storage type spoils its whole database; the other one still counts.
    make_db(system / "bad #?%/TCC.db", "INSERT INTO access VALUES ('kTCCServiceCamera',NULL,0,2,NULL,1);");
    EXPECT_FALSE(privacy::read_access(system / "bad #?%/TCC.db", false).has_value());
    // The same awkward characters with a valid row, which shows that the failure above comes from
    // the NULL client and not from the path.
    make_db(system / "ok #?%/TCC.db", "INSERT INTO access VALUES ('kTCCServiceCamera','c',0,2,NULL,1);");
    EXPECT_EQ(privacy::read_access(system / "ok #?%/TCC.db", false)->size(), 1u);
    vusk_core::platform::set_root("system", "");
}

// Feeds one listing first to the parser and group(), then through read() by way of a fake flatpak,
// and ends with a flatpak that fails.
TEST(Privacy, FlatpaksStoreGivesThePortalsGrantsInTheSameRows) {
    // Tab-separated as flatpak prints to a pipe, and aligned with blanks as it prints to a terminal.
    const std::string text =
        "Table\tObject\tApp\tPermissions\tData\n"
        "devices\tcamera\torg.gnome.Cheese\tyes\t0x00\n"
        "devices\tcamera\tcom.Zoom.app\tno\t0x00\n"
        "devices\tspeakers\torg.x.Y\tyes\t0x00\n"
        "location\tlocation\torg.gnome.Maps\tCITY,1669826441\t0x00\n"
        "location\tlocation\torg.gnome.Weather\tNONE,0\t0x00\n"
        "notifications\tnotification\torg.gnome.Calendar\tyes\n"
        "documents\tabc123\torg.x.Editor\tread,write\n"
        "background   background   org.mozilla.firefox   yes   0x00\n"
        "screenshot   screenshot   org.flameshot.Flameshot   yes\n";
    const auto rows = privacy::parse_flatpak_permissions(text);
    // Five of the ten lines are grants. The header, the "no", the speakers, the NONE location and
    // the documents line are dropped; the notifications line counts although it has no data
    // column.
    ASSERT_EQ(rows.size(), 5u);
    const auto permissions = privacy::group(rows);
    ASSERT_EQ(permissions.size(), 5u);
    // Sensitive first in table order, then the rest.
    EXPECT_EQ(permissions[0].service, "kTCCServiceCamera");
    EXPECT_EQ(permissions[0].grants.size(), 1u);
    EXPECT_EQ(permissions[0].grants[0].client, "org.gnome.Cheese");
    // Screenshots stands far below Location's sensitive neighbours in no respect but position: its
    // row is near the table's end, yet its sensitive flag lifts it above Location.
    EXPECT_EQ(permissions[1].title, "Screenshots");
    EXPECT_TRUE(permissions[1].sensitive);
    EXPECT_EQ(permissions[2].title, "Location");
    EXPECT_TRUE(permissions[2].grants[0].limited);  // a city, not the exact place
    EXPECT_EQ(permissions[2].grants[0].modified, 1669826441);
    EXPECT_EQ(permissions[3].title, "Notifications");
    EXPECT_EQ(permissions[4].what, "Can keep running after its window closes, and start at login.");

    TempDir system, home, tools;
    // Both folders are empty, so neither database opens and read() has to turn to flatpak.
    vusk_core::platform::set_root("system", system.path);
    const vusk_core::platform::places::Override env({.home = home.path});
    vusk_test::write_file(tools / "out.txt", text);
    vusk_test::fake_tool(tools, "flatpak", "cat " + (tools / "out.txt"));
    auto report = privacy::read();
    EXPECT_TRUE(report.readable);
    EXPECT_EQ(report.note, std::nullopt);
    EXPECT_EQ(report.permissions.size(), 5u);
    // The tool must be asked for the listing with this single argument and nothing else.
    EXPECT_EQ(vusk_test::argv_of(tools, "flatpak"), "permissions\n");
    // The message goes to stderr, which read() discards; the exit status of 1 alone makes the
    // store count as unreadable.
    vusk_test::fake_tool(tools, "flatpak", "echo 'error: Unable to connect to the session bus' >&2; exit 1");
    report = privacy::read();
    EXPECT_FALSE(report.readable);
    EXPECT_EQ(report.note, std::string(privacy::STORE_UNREADABLE));
    vusk_test::absent_tool("flatpak");
    vusk_core::platform::set_root("system", "");
}
