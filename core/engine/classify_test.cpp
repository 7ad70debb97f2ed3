/*
 * Checks the planning rules from three sides: the disposition and sentence chosen for sample
 * paths, the JSON forms accepted for items and options, and the exception for one named system
 * Flatpak app. The first test calls the classifier directly with hand-made facts, while the last
 * goes through the whole plan, where the facts are worked out from the inputs. Sentences are
 * compared word for word, so a change of wording in the rules must be made here too.
 */
#include <vusk_core/engine/classify.hpp>

#include <gtest/gtest.h>

using namespace vusk_core::engine;

TEST(Classify, Dispositions) {
    vusk_core::protect::Context ctx;
    ctx.home = "/Users/ann";
    ctx.app = "/Applications/Quindle.app";
    ctx.own_data = vusk_core::protect::own_data_paths(ctx.home);
    ctx.volume_roots = {"/"};
    struct Case {
        std::string_view path;
        PlanOptions options;
        Disposition disposition;
        std::string_view reason;
    };
    // Several rows pin the order of the checks rather than a single rule. Trash is removed despite
    // hold_everything, and Documents are held despite permanent. The same a.dmg is removed with
    // permanent alone but held once hold_everything joins it. The reason for .gradle/caches is not
    // the one in the rebuildable table, which shows that an earlier rule answered, while the
    // com.example.app row does reach that table.
    for (const auto& c : std::initializer_list<Case>{
             {"/System/Library", {}, Disposition::skip, "Part of the system. Quindle won't remove it."},
             {"/Users/ann/.Trash/old.zip", {.hold_everything = true}, Disposition::remove,
              "Already in the Trash. Emptying it is permanent."},
             {"/Users/ann/Documents/report.pdf", {.permanent = true}, Disposition::hold,
              "These are your documents. Held in Recovery so it can be put back."},
             {"/Users/ann/Library/Caches/com.example.app/data", {}, Disposition::remove, "Apps rebuild caches as they need them."},
             {"/Users/ann/.gradle/caches", {}, Disposition::remove, "Downloaded again the next time a project needs it."},
             {"/Users/ann/Library/Saved Application State/x", {}, Disposition::remove,
              "Window positions apps restore on launch."},
             {"/Users/ann/code/web/node_modules", {}, Disposition::remove,
              "Generated output. Your build tool recreates it from the project."},
             {"/Users/ann/code/web/node_modules/pkg", {}, Disposition::hold, "Held in Recovery so it can be put back."},
             {"/Users/ann/Downloads/a.dmg", {.permanent = true}, Disposition::remove, "Deleted permanently, as you chose."},
             {"/Users/ann/Downloads/a.dmg", {.hold_everything = true, .permanent = true}, Disposition::hold,
              "Held in Recovery, as you asked."},
             {"/Users/ann/Library/Caches/com.apple.nsurlsessiond/x", {}, Disposition::skip,
              "Quindle leaves this alone. macOS's own downloads in progress, including system and app updates."},
             {"/Users/ann/Library/Caches/com.apple.Safari", {}, Disposition::remove, "Pages and images Safari downloads again."},
         }) {
        // The facts are left at their defaults, so each result comes from the path, the context
        // and the options alone.
        const auto d = classify(c.path, ctx, {}, c.options);
        EXPECT_EQ(d.disposition, c.disposition) << c.path;
        EXPECT_EQ(d.reason, c.reason) << c.path;
    }
    // The open-app answer depends on a fact and not on the path, so it is tested apart from the
    // table.
    EXPECT_EQ(classify("/Users/ann/x", ctx, {.owner_open = true}, {}).reason,
              "The app this belongs to is open. Quit it, then clean again.");
}

TEST(Classify, PlanArgumentsInBothForms) {
    namespace json = vusk_base::json;
    // One list mixes both forms: a record with an unknown "key", which is accepted, and a plain
    // array of three.
    auto items = json::decode_text<std::vector<PlanItem>>(R"([{"path":"/a","bytes":1,"category":"c","key":1},["/b",2,"d"]])");
    ASSERT_TRUE(items);
    EXPECT_EQ((*items)[1].path, "/b");
    // Sizes are whole and not negative, so 1.5 and -1 each make the whole list fail to decode.
    EXPECT_FALSE(json::decode_text<std::vector<PlanItem>>(R"([{"path":"/a","bytes":1.5,"category":"c"}])"));
    EXPECT_FALSE(json::decode_text<std::vector<PlanItem>>(R"([{"path":"/a","bytes":-1,"category":"c"}])"));
    // The listed identity: absent or null is none; a token is kept as given; anything else refuses the call.
    EXPECT_FALSE((*items)[0].identity);
    const auto listed = json::decode_text<std::vector<PlanItem>>(
        R"([{"path":"/a","bytes":1,"category":"c","identity":"2049:131"},{"path":"/b","bytes":1,"category":"c","identity":null}])");
    ASSERT_TRUE(listed);
    EXPECT_EQ((*listed)[0].identity, "2049:131");
    EXPECT_FALSE((*listed)[1].identity);
    // The bad values are a token without a colon, one without numbers, a bare number and an array;
    // the last two are not strings at all.
    for (const char* bad : {R"("2049")", R"("a:b")", "2049", "[2049,131]"})
        EXPECT_FALSE(json::decode_text<std::vector<PlanItem>>(
            std::string(R"([{"path":"/a","bytes":1,"category":"c","identity":)") + bad + "}]"))
            << bad;
    // One element fills hold_everything and leaves permanent false. Null is accepted as well, but
    // three elements are one too many.
    auto options = json::decode_text<PlanOptions>("[true]");
    ASSERT_TRUE(options);
    EXPECT_TRUE(options->hold_everything);
    EXPECT_FALSE(options->permanent);
    EXPECT_TRUE(json::decode_text<PlanOptions>("null"));
    EXPECT_FALSE(json::decode_text<PlanOptions>("[true,true,true]"));
}

// Only the one item the package road names as its own system Flatpak app is planned past the /var/lib rule.
TEST(Classify, PlanLetsThroughOnlyThePackageRoadsOwnSystemFlatpakApp) {
    vusk_core::protect::Context ctx;
    ctx.home = "/home/ann";
    ctx.volume_roots = {"/"};
    const std::vector<std::string> bundles;
    const vusk_core::knowledge::RunningApps running;
    const std::string app = "/var/lib/flatpak/app/org.example.App";
    const std::vector<PlanItem> items{{app, 1, "a"}, {"/var/lib/flatpak/app/org.example.Other", 1, "a"}};
    // The inputs are given by position: context, options, bundles, running apps, home and the
    // named app. The options set hold_everything, so the named app, once past the block, is held
    // rather than removed.
    const auto planned = plan(items, {ctx, {true, false}, bundles, running, ctx.home, app});
    ASSERT_EQ(planned.size(), 2u);
    EXPECT_EQ(planned[0].disposition, Disposition::hold) << planned[0].reason;
    EXPECT_EQ(planned[1].disposition, Disposition::skip);
    EXPECT_EQ(planned[1].reason, "System data. Quindle won't remove it.");
    // The same items without the last input: the app that was held before is now skipped, so the
    // exception comes from the naming and not from the path.
    const auto unnamed = plan(items, {ctx, {true, false}, bundles, running, ctx.home});
    EXPECT_EQ(unnamed[0].disposition, Disposition::skip);
}
