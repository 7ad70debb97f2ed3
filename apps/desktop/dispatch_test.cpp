/*
 * Checks name lookup and the dispatcher's ways of answering. A dispatcher test builds a call whose
 * answer lands in a shared Answered sink, passes it to a dispatcher over a fresh TestApp and reads
 * the sink; for task commands it waits first, because a worker may answer after the dispatcher has
 * returned.
 */
#include "dispatch.hpp"

#include <gtest/gtest.h>

#include <set>

#include "test_support.hpp"

using namespace vusk_desktop_lib;
using vusk_desktop_lib::test_support::Answered;
using vusk_desktop_lib::test_support::make_call;
using vusk_desktop_lib::test_support::TestApp;

// Which names the table holds is the page's contract test (frontend/e2e/tests/15_contract.mjs, through
// quindle-testhost --commands); here, that each is found and only the watcher's two answer inline.
TEST(CommandTable, FindsEveryNameWithTwoInline) {
    const auto table = dispatch::commands();
    ASSERT_FALSE(table.empty());
    std::set<std::string_view> inline_names;
    for (const auto& c : table)
        if (c.mode == dispatch::Mode::inline_) inline_names.insert(c.name);
    // Compared by name: the build-time check only counts two inline entries and would not notice a
    // different pair.
    EXPECT_EQ(inline_names, (std::set<std::string_view>{"watch_dismiss", "watch_status"}));
    // Compares addresses, not names, so find has to return the table's own entry.
    for (const auto& c : table) EXPECT_EQ(dispatch::find(c.name), &c) << c.name;
}

TEST(CommandTable, MatchesExactlyByteForByte) {
    // Wrong case, stray spaces, a hyphen, scan_start one byte short and one byte long, the empty
    // name, and a name sorting after the last entry.
    for (std::string_view name : {"Find", "find ", " find", "scan-start", "scan_star", "scan_startx", "", "zzz"})
        EXPECT_EQ(dispatch::find(name), nullptr) << name;
    ASSERT_NE(dispatch::find("find"), nullptr);
    EXPECT_EQ(dispatch::find("find")->name, "find");
}

TEST(Dispatcher, DeclinesUnknownNamesAndAnswersEveryTaskCall) {
    TestApp t;
    auto dispatcher = dispatch::make_dispatcher(t.app);
    auto declined = std::make_shared<Answered>();
    auto unknown = make_call("Find", "{}", declined);
    EXPECT_FALSE(dispatcher(unknown));
    EXPECT_TRUE(unknown.answer.pending());  // still the host's to refuse

    // The same task command twice at once: both are answered.
    auto first = std::make_shared<Answered>(), second = std::make_shared<Answered>();
    auto a = make_call("scan_cancel", "{}", first);
    auto b = make_call("scan_cancel", "{}", second);
    EXPECT_TRUE(dispatcher(a));
    EXPECT_TRUE(dispatcher(b));
    // Blocks until a worker has answered. Each call has its own sink, so one answer cannot stand
    // in for the other.
    EXPECT_EQ(first->wait().body, "null");
    EXPECT_EQ(second->wait().body, "null");
}

// A handler's failure comes back as status 500 with a code and message object. A call turned away
// before its handler runs, for bad arguments or an absent database, gets status 400 with a single
// JSON string.
TEST(Dispatcher, AnswersErrorsInTheirTwoForms) {
    TestApp t;
    auto dispatcher = dispatch::make_dispatcher(t.app);
    struct Case {
        std::string name;
        // nullopt makes a call with a bytes payload, which has no keys to decode.
        std::optional<std::string> args;
        int status;
        std::string body;
    };
    for (const auto& c : std::vector<Case>{
             {"tree_summary", "{}", 500, R"({"code":"no_tree","message":"Nothing has been scanned yet."})"},
             {"reveal_in_finder", R"({"id":1})", 500, R"({"code":"no_tree","message":"Nothing has been scanned yet."})"},
             {"smart_care", "{}", 500, R"({"code":"no_tree","message":"Nothing has been scanned yet."})"},
             {"last_scan", "{}", 400,
              R"("state not managed for field `db` on command `last_scan`: no such state is registered")"},
             {"login_item_set", R"({"enabled":"yes"})", 400,
              R"("invalid args `enabled` for command `login_item_set`: invalid type: string \"yes\", expected a boolean")"},
             {"watch_dismiss", std::nullopt, 400,
              R"("invalid args `what` for command `watch_dismiss`: command watch_dismiss expected a value for key what but the IPC call used a bytes payload")"},
         }) {
        auto sink = std::make_shared<Answered>();
        auto call = make_call(c.name, c.args, sink);
        ASSERT_TRUE(dispatcher(call));
        const auto r = sink->wait();
        EXPECT_EQ(r.status, c.status) << c.name;
        EXPECT_EQ(r.body, c.body) << c.name;
    }
}

TEST(Dispatcher, RunsTheWatcherCommandsInline) {
    TestApp t;  // no data folder: the empty state, and saving does nothing
    auto dispatcher = dispatch::make_dispatcher(t.app);
    auto sink = std::make_shared<Answered>();
    auto call = make_call("watch_dismiss", R"({"what":"junk"})", sink);
    ASSERT_TRUE(dispatcher(call));
    // Takes the lock without waiting: a task command might not be done yet, so finding done set
    // here shows the inline path.
    std::lock_guard lock(sink->mutex);
    EXPECT_TRUE(sink->done);  // answered before the dispatcher returned
    // rfind from position 0 can match only at the start, so this tests the prefix.
    EXPECT_EQ(sink->response.body.rfind(R"({"junkAt":null,)", 0), 0u);
}

TEST(Dispatcher, AnswersViewSliceWithBytes) {
    TestApp t;
    // Holds a single root folder, so the root 7 asked for below is outside it.
    vusk_core::tree::Tree tree("/r", {}, 100);
    tree.push(vusk_core::tree::no_node, "r", vusk_core::tree::NodeKind::Dir, vusk_core::tree::Category::Other, 0, 0,
              0, 100, 100, 0);
    tree.finalize();
    t.state.tree->store(1, std::move(tree));
    auto dispatcher = dispatch::make_dispatcher(t.app);
    auto sink = std::make_shared<Answered>();
    auto call = make_call("view_slice", R"({"root":7,"depth":0,"minFraction":null})", sink);
    ASSERT_TRUE(dispatcher(call));
    const auto r = sink->wait();
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.content_type, "application/octet-stream");
    EXPECT_EQ(r.body.size(), 32u);  // a root outside the tree: the empty slice
    EXPECT_EQ(r.body.substr(0, 4), "VSK1");
}
