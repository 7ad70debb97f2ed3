/*
 * Pins down the rules of watch.json: what the reader accepts, what the writer emits, what a
 * dismissal clears, and when the cached reading is renewed. States are mostly compared through
 * their encoded text, so a change in any field shows up, not only in the one under test. The file
 * tests work in temporary folders and go through load_watch_state, save_watch_state and StateCache
 * as the watcher does. An unreadable file shows up as an empty state, so those tests check that
 * junk_at has no value.
 */
#include "watch_state.hpp"

#include <gtest/gtest.h>
#include <vusk_test/support.hpp>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

using namespace vusk_desktop_lib::watch;
namespace fs = std::filesystem;

namespace {
// The encoding of a default WatchState, with keys in the order of json_fields. A field added,
// renamed or moved there has to be changed here as well.
constexpr std::string_view EMPTY =
    R"({"junkAt":null,"junkBytes":null,"junkAnnounced":null,"updatesAt":null,"updates":[],"updatesAnnounced":[],)"
    R"("startupKnown":null,"newStartup":[],"threats":[],"downloadsSeen":[],"pending":null})";
}

// Unknown keys are skipped, but a repeated key is refused, also inside a list item. junkAt is
// signed and takes -1 while junkBytes is unsigned and does not. A startup item may lack program,
// which is optional, but not system; a seen download needs exactly two elements. White space may
// follow the object, other text may not.
TEST(WatchState, StrictReadingOfTheFile) {
    struct Case {
        std::string_view text;
        bool readable;
    };
    for (const auto& c : std::initializer_list<Case>{
             {"{}", true},
             {R"({"junkAt":5,"other":[1,{"x":null}]})", true},
             {R"({"junkAt":-1})", true},
             {R"({"junkBytes":-1})", false},
             {R"({"junkBytes":1.5})", false},
             {R"({"junkAt":"5"})", false},
             {R"({"junkAt":1,"junkAt":2})", false},
             {R"({"updates":null})", false},
             {R"({"startupKnown":null,"pending":null})", true},
             {R"({"newStartup":[{"path":"/p","name":"n","system":true,"seenAt":1}]})", true},
             {R"({"newStartup":[{"path":"/p","name":"n","seenAt":1}]})", false},
             {R"({"newStartup":[{"path":"/p","path":"/q","name":"n","system":true,"seenAt":1}]})", false},
             {R"({"threats":[{"path":"/p","name":"n"}]})", false},
             {R"({"downloadsSeen":[["",0],["/d",-3]]})", true},
             {R"({"downloadsSeen":[["/d"]]})", false},
             {R"({"downloadsSeen":[["/d",1,2]]})", false},
             {"{} \n\t\r ", true},
             {"{} x", false},
             {"[]", false},
             {"{\"pending\":\"\xff\"}", false},
         })
        EXPECT_EQ(parse_watch_state(c.text).has_value(), c.readable) << c.text;
}

TEST(WatchState, MissingValuesTakeTheirDefaultsAndTheWriterAlwaysWritesElevenKeys) {
    // Reading {} and writing it again gives all eleven keys, so absent and default values look
    // alike in the file.
    EXPECT_EQ(vusk_base::json::encode(parse_watch_state("{}").value()), EMPTY);
    auto s = parse_watch_state(
        R"({"junkAt":5,"newStartup":[{"path":"/p","name":"n","system":false,"seenAt":7,"x":1}],"downloadsSeen":[["/d",3]]})");
    ASSERT_TRUE(s);
    EXPECT_EQ(s->junk_at, 5);
    ASSERT_EQ(s->new_startup.size(), 1u);
    EXPECT_FALSE(s->new_startup[0].program.has_value());
    // The unknown key x is gone after the round trip, and the absent program comes back as null.
    EXPECT_EQ(vusk_base::json::encode(*s),
              R"({"junkAt":5,"junkBytes":null,"junkAnnounced":null,"updatesAt":null,"updates":[],)"
              R"("updatesAnnounced":[],"startupKnown":null,"newStartup":[{"path":"/p","name":"n","program":null,)"
              R"("system":false,"seenAt":7}],"threats":[],"downloadsSeen":[["/d",3]],"pending":null})");
}

// Each case swaps one fragment of the full encoding and expects the rest byte for byte. So junkAt,
// updatesAt, updatesAnnounced, startupKnown and downloadsSeen must survive the dismissal of their
// notice.
TEST(WatchState, DismissalsClearOnlyTheirNotice) {
    const auto full = parse_watch_state(
        R"({"junkAt":1,"junkBytes":2,"junkAnnounced":3,"updatesAt":4,"updates":["A"],"updatesAnnounced":["A"],)"
        R"("startupKnown":["/k"],"newStartup":[{"path":"/p","name":"n","system":true,"seenAt":1}],)"
        R"("threats":[{"path":"/t","name":"m","seenAt":2}],"downloadsSeen":[["/t",5]],"pending":"protection"})").value();
    const auto text = vusk_base::json::encode(full);
    struct Case {
        std::string_view what, from, to;
    };
    for (const auto& c : std::initializer_list<Case>{
             {"junk", R"("junkBytes":2,"junkAnnounced":3)", R"("junkBytes":null,"junkAnnounced":null)"},
             {"startup", R"("newStartup":[{"path":"/p","name":"n","program":null,"system":true,"seenAt":1}])",
              R"("newStartup":[])"},
             {"threats", R"("threats":[{"path":"/t","name":"m","seenAt":2}])", R"("threats":[])"},
             {"updates", R"("updates":["A"])", R"("updates":[])"},
             {"Junk", "", ""},
         }) {
        auto s = full;
        dismiss(s, c.what);
        std::string expected = text;
        // Junk with a capital has an empty fragment, so the text is expected unchanged: the words
        // are matched by case.
        if (!c.from.empty()) expected.replace(expected.find(c.from), c.from.size(), c.to);
        EXPECT_EQ(vusk_base::json::encode(s), expected) << c.what;
    }
}

TEST(WatchState, SaveReplacesTheFileAndLoadReadsItBack) {
    const vusk_test::TempDir temp("/tmp/watch_state_XXXXXX");
    const fs::path dir = fs::path(temp.path) / "data";
    // The data folder does not exist yet; loading must not need it, and the save below creates it.
    EXPECT_EQ(vusk_base::json::encode(load_watch_state(dir.string())), EMPTY);  // no folder, no file
    EXPECT_EQ(vusk_base::json::encode(load_watch_state(std::nullopt)), EMPTY);
    WatchState s;
    s.junk_at = 9;
    s.pending = "cleanup";
    save_watch_state(dir.string(), s);
    // The temporary file was renamed over the target, so none is left beside it.
    EXPECT_FALSE(fs::exists(dir / "watch.json.tmp"));
    EXPECT_EQ(load_watch_state(dir.string()).junk_at, 9);
    std::ofstream(dir / "watch.json") << "{broken";
    // Broken text gives the empty state; the 9 saved before is not kept from anywhere.
    EXPECT_FALSE(load_watch_state(dir.string()).junk_at.has_value());
}

// Four threads append 25 entries each, so 100 must remain. Without the lock two threads could load
// the same list, and the later save would drop the other's entry. The lock therefore has to span
// the load, the change and the save.
TEST(WatchState, ConcurrentReadModifyWritesUnderTheLockLoseNothing) {
    const vusk_test::TempDir temp("/tmp/watch_state_XXXXXX");
    const std::string& dir = temp.path;
    save_watch_state(dir, {});
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&dir, t] {
            for (int i = 0; i < 25; ++i) {
                std::lock_guard lock(state_lock());
                auto s = load_watch_state(dir);
                s.updates.push_back(std::to_string(t) + ":" + std::to_string(i));
                save_watch_state(dir, s);
            }
        });
    for (auto& th : threads) th.join();
    EXPECT_EQ(load_watch_state(dir).updates.size(), 100u);
}

TEST(WatchState, AFifoOrAHugeFileIsTheUnreadableStateAtOnce) {
    const vusk_test::TempDir temp("/tmp/watch_fifo_XXXXXX");
    const std::filesystem::path dir = temp.path;
    const auto file = dir / "watch.json";
    ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0);
    // A plain blocking open of a FIFO for reading waits for a writer, and there is none here, so a
    // regression shows as a test that hangs.
    EXPECT_FALSE(load_watch_state(dir.string()).junk_at.has_value());  // returns: the open does not wait for a writer
    std::filesystem::remove(file);
    {
        // The inner scope closes the stream, so the whole text is on disk before the load.
        std::ofstream big(file);
        // Valid JSON with an unknown key, so only its size can make it unreadable: 5 MiB of
        // padding against the limit of 4 MiB. If it were parsed, junk_at would be 9.
        big << R"({"junkAt":9,"pad":")" << std::string(5u << 20, 'x') << "\"}";
    }
    EXPECT_FALSE(load_watch_state(dir.string()).junk_at.has_value());
}

TEST(WatchState, TheCachedReadingHoldsOnlyWhileTheFileStaysTheSame) {
    const vusk_test::TempDir temp("/tmp/watch_state_XXXXXX");
    const fs::path dir = temp.path;
    const auto file = dir / "watch.json";
    const auto text = [](std::int64_t junk_at) {
        WatchState s;
        s.junk_at = junk_at;
        return vusk_base::json::encode(s);
    };
    // The cases run in order, each changing the file as the one before left it, so their order is
    // part of the test. Going from 1 to 2 keeps the size, which leaves the save counter to show
    // the change even within one clock tick. The rename brings in another inode, and going from 3
    // to 40 makes the file one byte longer. Removing it or putting a directory in its place resets
    // the stamp, so the next regular file is read afresh.
    struct Case {
        std::string_view how;
        std::function<void()> change;
        std::optional<std::int64_t> junk_at;  // what the next load must read
    };
    const std::vector<Case> cases{
        {"this process saves the same size", [&] { save_watch_state(dir.string(), WatchState{.junk_at = 2}); }, 2},
        {"another writer renames a file over it",
         [&] {
             std::ofstream(dir / "other") << text(3);
             fs::rename(dir / "other", file);
         },
         3},
        {"another writer rewrites it in place", [&] { std::ofstream(file) << text(40); }, 40},
        {"it is removed", [&] { fs::remove(file); }, std::nullopt},
        {"it comes back", [&] { std::ofstream(file) << text(5); }, 5},
        {"it is no longer a file", [&] {
             fs::remove(file);
             fs::create_directory(file);
         }, std::nullopt},
    };
    save_watch_state(dir.string(), WatchState{.junk_at = 1});
    StateCache cache;
    auto last = cache.load(dir.string());
    EXPECT_EQ(last->junk_at, 1);
    // Compares the pointers, not the contents: the same object must come back.
    EXPECT_EQ(cache.load(dir.string()), last) << "an unchanged file is not read again";
    for (const auto& c : cases) {
        c.change();
        last = cache.load(dir.string());
        EXPECT_EQ(last->junk_at, c.junk_at) << c.how;
        // Compares the contents, because without a regular file every load builds a new empty
        // state and the pointers differ.
        EXPECT_EQ(*cache.load(dir.string()), *last) << c.how;
    }
    EXPECT_EQ(cache.load(std::nullopt)->junk_at, std::nullopt);
}
