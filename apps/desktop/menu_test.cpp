/*
 * Checks the menu table and the pure functions around it without building a GTK menu. The tests
 * walk the table from app_menu, whole or through a lookup by id, and compare it with literals kept
 * here, so changing a listed text, title or accelerator means changing it in both places. The
 * accelerator, update and forwarding rules run over small tables of inputs and expected results.
 * No test alters shared state, so their order does not matter.
 */
#include "menu.hpp"

#include <gtest/gtest.h>

#include <set>

namespace vusk_desktop_lib::menu {
namespace {

// Returns the address of the entry in the menu's own table, not of a copy, and null when no entry
// matches; callers assert on null before reading through it.
const Entry* find(std::string_view id) {
    for (const auto& sub : app_menu())
        for (const auto& e : sub.entries)
            if (e.id == id)
                return &e;
    return nullptr;
}

TEST(AppMenu, HasTheSevenSubmenusWithUniqueIds) {
    std::vector<std::string_view> titles;
    std::set<std::string_view> ids;
    std::size_t items = 0;
    for (const auto& sub : app_menu()) {
        titles.push_back(sub.title);
        for (const auto& e : sub.entries)
            if (e.kind == Entry::Kind::item) {
                ++items;
                // insert reports false in `second` when the id is already in the set, so a
                // repeated id fails here and is named.
                EXPECT_TRUE(ids.insert(e.id).second) << e.id;
                // No accelerator is allowed, but parse_accelerator rejects empty text, so the
                // empty case has to be let through first.
                EXPECT_TRUE(e.accel.empty() || parse_accelerator(e.accel)) << e.accel;
            }
    }
    EXPECT_EQ(titles, (std::vector<std::string_view>{"Quindle", "File", "Edit", "Go", "View", "Window", "Help"}));
    // Only entries of kind item are counted, 39 in all; standard entries and separators can change
    // without touching this sum.
    EXPECT_EQ(items, 2u + 5u + 3u + 10u + 16u + 3u);
}

TEST(AppMenu, TextsAndAcceleratorsAreTheFixedOnes) {
    struct Case {
        std::string_view id, text, accel;
    };
    for (const auto& c : std::initializer_list<Case>{
             {"settings", "Settings\u2026", "CmdOrCtrl+,"},
             {"check-updates", "Check for Updates", ""},
             {"rescan", "Rescan", "CmdOrCtrl+Shift+R"},
             {"palette", "Go to Anything\u2026", "CmdOrCtrl+K"},
             {"go-smartcare", "Rired Iroz", "CmdOrCtrl+1"},
             {"go-tools", "My Tools", "CmdOrCtrl+9"},
             {"go-activity", "My Activity", "CmdOrCtrl+0"},
             {"view-treemap", "Treemap", "1"},
             {"view-outline", "Outline", "9"},
             {"depth-out", "Less Depth", "["},
             {"depth-in", "More Depth", "]"},
             {"toggle-inspector", "Toggle Inspector", "Alt+CmdOrCtrl+I"},
             {"help-support", "Support", ""}}) {
        const Entry* e = find(c.id);
        // ASSERT ends the test here, since the lines below would read through a null pointer.
        ASSERT_NE(e, nullptr) << c.id;
        EXPECT_EQ(e->text, c.text) << c.id;
        EXPECT_EQ(e->accel, c.accel) << c.id;
    }
    // The File menu's Close Window carries its own title; the Window menu's keeps the platform's.
    const auto subs = app_menu();
    // Indices follow the title order checked in the first test: 1 is File and 5 is Window. back()
    // needs Close Window to stay the last entry of both.
    EXPECT_EQ(subs[1].entries.back().text, "Close Window");
    EXPECT_TRUE(subs[5].entries.back().text.empty());
}

TEST(AppMenu, OffersTheUpdateCheckOnlyWhereABuildCanCheck) {
    const Entry* check = find("check-updates");
    ASSERT_NE(check, nullptr);
    struct Case {
        std::vector<std::string> endpoints;
        std::string key;
        bool can;
    };
    // A key with an empty endpoint list is not enough, while the last row shows that one real
    // address in the list is, given a key.
    for (const auto& c : std::initializer_list<Case>{{{""}, "", false},
                                                     {{"https://example.org/{{target}}"}, "", false},
                                                     {{""}, "a2V5", false},
                                                     {{}, "a2V5", false},
                                                     {{"", "https://example.org/{{target}}"}, "a2V5", true}}) {
        config::UpdaterConfig updater;
        updater.endpoints = c.endpoints;
        updater.public_key = c.key;
        EXPECT_EQ(can_update(updater), c.can) << c.key;
        EXPECT_EQ(shows(*check, can_update(updater)), c.can);
    }
    // Every other entry stays, whatever the build.
    for (const auto& sub : app_menu())
        for (const auto& e : sub.entries)
            if (e.id != "check-updates") EXPECT_TRUE(shows(e, false)) << e.id;
}

TEST(AppMenu, AcceleratorsBecomeGtkOnesAndBareKeysAreMarked) {
    struct Case {
        std::string_view text, gtk;
        bool bare;
    };
    // Modifiers keep the order they are written in, so "Alt+CmdOrCtrl+I" gives "<Alt><Control>i".
    // Letters become lower case, and punctuation turns into GTK key names such as "comma".
    for (const auto& c : std::initializer_list<Case>{{"CmdOrCtrl+,", "<Control>comma", false},
                                                     {"CmdOrCtrl+Shift+R", "<Control><Shift>r", false},
                                                     {"Alt+CmdOrCtrl+I", "<Alt><Control>i", false},
                                                     {"CmdOrCtrl+0", "<Control>0", false},
                                                     {"7", "7", true},
                                                     {"[", "bracketleft", true},
                                                     {"]", "bracketright", true}}) {
        auto a = parse_accelerator(c.text);
        ASSERT_TRUE(a) << c.text;
        EXPECT_EQ(a->gtk, c.gtk) << c.text;
        EXPECT_EQ(a->bare, c.bare) << c.text;
    }
    // An unknown modifier or an unsupported key makes the whole text fail; no partial accelerator
    // comes back.
    for (std::string_view bad : {"", "Hyper+K", "CmdOrCtrl+F12"})
        EXPECT_FALSE(parse_accelerator(bad)) << bad;
}

TEST(MenuEvents, ForwardsEveryIdButTheMenuBarItemsOwn) {
    struct Case {
        std::string_view id;
        bool forwarded;
    };
    // The dash is part of the prefix: "tray-" alone is held back, but "tray" is forwarded like any
    // other id.
    for (const auto& c : std::initializer_list<Case>{
             {"find", true}, {"tray-open", false}, {"tray-", false}, {"tray-x", false}, {"tray", true}})
        EXPECT_EQ(forwarded(c.id), c.forwarded) << c.id;
    EXPECT_EQ(payload("find"), "\"find\"");
    // The id is sent as a JSON string, so a quote and a backslash inside it each gain a backslash.
    EXPECT_EQ(payload("a\"b\\c"), R"("a\"b\\c")");
}

}  // namespace
}  // namespace vusk_desktop_lib::menu
