#include <vusk_core/security/checkup.hpp>

#include <gtest/gtest.h>

#include <vusk_core/platform/roots.hpp>

#include "test_tools.hpp"

namespace checkup = vusk_core::security::checkup;
using vusk_core::security::Level;
using vusk_test::TempDir;

TEST(Checkup, ReadsEachRowByItsPhrases) {
    checkup::Readings r;
    r.today = checkup::days_from_civil(2024, 6, 15);
    r.csrutil = "System Integrity Protection status: enabled.\nKext signing: disabled";
    r.spctl = "assessments disabled";
    r.fdesetup = "FileVault is On.\nEncryption in progress";
    r.firewall = "Firewall is blocking all";
    r.xprotect_version = "Version: 5270 (something)\nInstalled: 2024-05-01 10:00:00 +0000";
    auto rows = checkup::rows_of(r);
    ASSERT_EQ(rows.size(), 5u);
    EXPECT_EQ(rows[0].level, Level::good);
    EXPECT_EQ(rows[0].settings_url, std::nullopt);
    EXPECT_EQ(rows[1].level, Level::risk);
    EXPECT_EQ(rows[2].level, Level::good);
    EXPECT_EQ(rows[3].level, Level::good);
    EXPECT_EQ(rows[4].level, Level::good);
    EXPECT_EQ(rows[4].summary, "Current. Apple's malware signatures, version 5270, updated 45 days ago.");

    r.today += 1;
    r.fdesetup = "Encryption in progress";
    r.firewall = "disabled";
    r.csrutil = "System Integrity Protection status: disabled.";
    rows = checkup::rows_of(r);
    EXPECT_EQ(rows[0].level, Level::risk);
    EXPECT_EQ(rows[2].level, Level::info);
    EXPECT_EQ(rows[3].level, Level::review);
    EXPECT_EQ(rows[4].summary, "Version 5270 is 46 days old. macOS normally updates it by itself.");
    r.xprotect_status = "scans: disabled";
    EXPECT_EQ(checkup::rows_of(r)[4].level, Level::risk);
    r.xprotect_status.clear();
    r.xprotect_version = "Version: 1\nInstalled:  2024-1";
    EXPECT_EQ(checkup::rows_of(r)[4].summary, "Quindle could not read its version.");
    r.today = checkup::days_from_civil(2024, 4, 30);
    r.xprotect_version = "Version: 9\nInstalled: 2024-05-01";
    EXPECT_EQ(checkup::rows_of(r)[4].summary, "Current. Apple's malware signatures, version 9, updated -1 days ago.");
    EXPECT_EQ(checkup::days_from_civil(1970, 1, 1), 0);
    EXPECT_EQ(checkup::days_from_civil(2000, 3, 1), 11017);
}

TEST(Checkup, TheUpdatesRowTrustsOnlyAMissingFileBesideItsFolder) {
    TempDir tmp;
    const std::string path = tmp / "com.apple.SoftwareUpdate.plist";
    const auto plist = [](std::string_view body) {
        return "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict>" + std::string(body) + "</dict></plist>";
    };
    EXPECT_EQ(checkup::updates_row(path).level, Level::good);
    // No preferences folder at all: not such a system, so nothing was read.
    const auto none = checkup::updates_row(tmp / "Library/Preferences/com.apple.SoftwareUpdate.plist");
    EXPECT_EQ(none.level, Level::unknown);
    EXPECT_EQ(none.summary, "Quindle could not read its state.");
    vusk_test::write_file(path, "not a property list \x01");
    EXPECT_EQ(checkup::updates_row(path).level, Level::unknown);
    vusk_test::write_file(path, plist("<key>CriticalUpdateInstall</key><true/><key>ConfigDataInstall</key><false/>"));
    EXPECT_EQ(checkup::updates_row(path).level, Level::review);
    vusk_test::write_file(path, plist("<key>CriticalUpdateInstall</key><integer>0</integer>"));
    EXPECT_EQ(checkup::updates_row(path).level, Level::good);
}

TEST(Checkup, WithoutToolsFiveRowsAreUnknown) {
    TempDir system;
    vusk_core::platform::set_root("system", system.path);
    for (const char* t : {"csrutil", "spctl", "fdesetup", "socketfilterfw", "xprotect"}) vusk_test::absent_tool(t);
    const auto rows = checkup::run();
    ASSERT_EQ(rows.size(), 6u);
    const char* ids[] = {"sip", "gatekeeper", "filevault", "firewall", "xprotect", "updates"};
    for (std::size_t i = 0; i < 6; ++i) EXPECT_EQ(rows[i].id, ids[i]);
    for (std::size_t i = 0; i < 6; ++i) EXPECT_EQ(rows[i].level, Level::unknown) << i;
    vusk_core::platform::set_root("system", "");
}
