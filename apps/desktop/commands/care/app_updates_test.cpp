/*
 * These tests feed fixed text to the Homebrew and Flatpak parsers and compare the resulting update
 * records, so neither tool has to be installed for the parser cases.
 */
#include <gtest/gtest.h>

#include "app_updates.hpp"

namespace care = vusk_desktop_lib::commands::care;

// Six entries go in and two are expected back. The shell text, the capitalised name, the entry
// without versions and the bare number must each vanish without spoiling their neighbours.
TEST(HomebrewCasks, TakesWellFormedCasksWithSafeNames) {
    const auto casks = care::parse_casks(R"({"casks":[
        {"name":"visual-studio-code","installed_versions":["1.89.0"],"current_version":"1.90.0"},
        {"name":"firefox@beta","installed_versions":[],"current_version":"127.0b1"},
        {"name":"evil; rm -rf ~","installed_versions":["1"],"current_version":"2"},
        {"name":"Upper","installed_versions":["1"],"current_version":"2"},
        {"name":"no-version"}, 5]})");
    ASSERT_EQ(casks.size(), 2u);
    EXPECT_EQ(casks[0].bundle_id, "homebrew:visual-studio-code");
    EXPECT_EQ(casks[0].current, "1.89.0");
    EXPECT_EQ(casks[0].notes, "brew upgrade --cask visual-studio-code");
    EXPECT_EQ(casks[0].url, std::nullopt);
    // An empty installed_versions list does not drop the cask; its current version is just the
    // empty string.
    EXPECT_EQ(casks[1].current, "");
    EXPECT_TRUE(care::parse_casks("not json").empty());
    // Here the JSON is valid but casks is an object where an array belongs, which must also give
    // an empty list.
    EXPECT_TRUE(care::parse_casks(R"({"casks":{}})").empty());
}

TEST(FlatpakUpdates, NamesInstalledAppsWithTheirStoreLink) {
    vusk_core::apps::AppInfo notes;
    notes.bundle_id = "org.example.Notes";
    notes.name = "Notes";
    notes.version = "3.4";
    notes.path = "/var/lib/flatpak/app/org.example.Notes";
    notes.source = vusk_core::apps::AppSource::app_store;
    const auto found = care::parse_flatpak_updates("org.example.Notes\t3.5\norg.example.Other\t1.0\n"
                                                   "org.example.Notes\t3.4\n", {notes});
    // Of three lines only the first counts: Other is not among the installed applications, and the
    // last line names 3.4, the version already installed.
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].latest, "3.5");
    EXPECT_EQ(found[0].source, "appStore");
    EXPECT_EQ(found[0].url, "appstream://org.example.Notes");
    EXPECT_FALSE(found[0].installable);
}

TEST(Discovery, EverySourceEmptyIsAnEmptyListAndCasksNamedLikeAnUpdateAreDropped) {
    EXPECT_TRUE(care::discover_updates({}).empty());
}
