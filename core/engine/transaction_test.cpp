/*
 * Pins down the stored form of a transaction and the rules for its ids. One sample transaction
 * feeds the layout, round trip and strict reading tests, which compare exact text, so a renamed,
 * reordered or reformatted member fails here. The remaining tests drive an id source with chosen
 * clock readings and check the order of starts in both directions.
 */
#include <vusk_core/engine/transaction.hpp>

#include <gtest/gtest.h>

using namespace vusk_core::engine;

namespace {

// One held and one failed item, with totals that agree with them: 12288 held and 4096 failed make
// the 16384 planned. The strict reading test searches for these exact values in the JSON, so a
// change here must be made there too.
Transaction sample() {
    Transaction tx;
    tx.id = "tx-1844c2207d4bcd15";
    tx.module = "cleanup";
    tx.label = "Junk Cleanup";
    tx.started_at = 1748736000;
    tx.completed_at = 1748736002;
    tx.status = TxStatus::partial;
    TxItem held{"/Users/you/Library/Caches/Example", "User cache files", 12288, Disposition::hold, Outcome::held,
                12288, "/r/tx-1844c2207d4bcd15/0/Example", std::nullopt, "Held in Recovery so it can be put back."};
    TxItem failed{"/Users/you/Library/Logs/Example.log", "Log files", 4096, Disposition::remove, Outcome::failed, 0,
                  std::nullopt, "macOS did not allow this.", "Deleted permanently, as you chose."};
    tx.items = {held, failed};
    tx.bytes_planned = 16384;
    tx.bytes_held = 12288;
    tx.bytes_failed = 4096;
    tx.free_before = {{"/", 91700000000}};
    tx.free_after = {{"/", 91700000000}};
    return tx;
}

}  // namespace

TEST(Transaction, ManifestLayout) {
    const auto text = sample().to_manifest_json();
    // The pretty layout indents by two spaces a level and keeps the members in a fixed order.
    EXPECT_TRUE(text.starts_with("{\n  \"id\": \"tx-1844c2207d4bcd15\",\n  \"module\": \"cleanup\",\n"));
    EXPECT_NE(text.find("  \"items\": [\n    {\n      \"path\": \"/Users/you/Library/Caches/Example\",\n"), std::string::npos);
    // The held item has no error, and an empty optional is written as null instead of being left
    // out.
    EXPECT_NE(text.find("      \"error\": null,\n"), std::string::npos);
    EXPECT_NE(text.find("  \"freeBefore\": [\n    {\n      \"mount\": \"/\",\n      \"free\": 91700000000\n    }\n  ],\n"),
              std::string::npos);
    EXPECT_TRUE(text.ends_with("  \"interrupted\": false\n}"));
    // A transaction with only an id shows what each member defaults to, and that empty lists stay
    // on one line even in the pretty layout.
    Transaction empty;
    empty.id = "tx-0";
    const auto compact = empty.to_json();
    EXPECT_EQ(compact,
              R"({"id":"tx-0","module":"","label":"","startedAt":0,"completedAt":null,"status":"planned","items":[],)"
              R"("bytesPlanned":0,"bytesRemoved":0,"bytesHeld":0,"bytesFailed":0,"freeBefore":[],"freeAfter":[],)"
              R"("cancelled":false,"interrupted":false})");
    EXPECT_NE(empty.to_manifest_json().find("\"items\": [],"), std::string::npos);
}

TEST(Transaction, RoundTripsThroughBothLayouts) {
    auto tx = sample();
    tx.items[0].path = "/a\nb\tc\x1f/é d";
    // The largest 64-bit value; a reader that went through a double would round it and fail the
    // comparison.
    tx.bytes_removed = 18446744073709551615ull;
    const auto compact = tx.to_json();
    EXPECT_NE(compact.find(R"("/a\nb\tc\u001f/é d")"), std::string::npos);
    const auto back = read_transaction(compact);
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, tx);
    // Whitespace after the document is accepted, unlike the stray x in the strict reading test.
    const auto again = read_transaction(back->to_manifest_json() + " \n");
    ASSERT_TRUE(again);
    EXPECT_EQ(again->to_json(), compact);
}

TEST(Transaction, ReadingIsStrict) {
    const std::string good = sample().to_json();
    // Swaps the first match in the good text. The searched text must occur in it: otherwise find
    // gives npos and replace throws out_of_range.
    const auto replaced = [&](std::string_view from, std::string_view to) {
        std::string s = good;
        s.replace(s.find(from), from.size(), to);
        return s;
    };
    struct Case {
        std::string text;
        bool reads;
    };
    // Each case changes one thing. A missing interrupted or completedAt still reads, while a
    // missing cancelled does not. Status words must match exactly, capitals included. Byte counts
    // must be plain non-negative integers, so even 1e3 is refused, and a member given twice fails.
    // Unknown members are skipped whatever they contain.
    for (const auto& c : std::initializer_list<Case>{
             {replaced(R"(,"interrupted":false)", ""), true},
             {replaced(R"("interrupted":false)", R"("interrupted":null)"), false},
             {replaced(R"(,"cancelled":false)", ""), false},
             {replaced(R"("completedAt":1748736002,)", ""), true},
             {replaced(R"("status":"partial")", R"("status":"Completed")"), false},
             {replaced(R"("status":"partial")", R"("status":"done")"), false},
             {replaced(R"("bytesHeld":12288)", R"("bytesHeld":-1)"), false},
             {replaced(R"("bytesHeld":12288)", R"("bytesHeld":1.5)"), false},
             {replaced(R"("bytesHeld":12288)", R"("bytesHeld":1e3)"), false},
             {replaced(R"("bytesHeld":12288)", R"("bytesHeld":"12288")"), false},
             {replaced(R"("bytesHeld":12288)", R"("bytesHeld":1,"bytesHeld":2)"), false},
             {replaced(R"("label":"Junk Cleanup")", R"("label":"Junk Cleanup","note":[1,{"a":2}])"), true},
             {replaced(R"("label":"Junk Cleanup")", "\"label\":\"\xff\""), false},
             {good + " x", false},
         }) {
        EXPECT_EQ(read_transaction(c.text).has_value(), c.reads) << c.text;
    }
    // An unknown member is dropped on reading, so writing the transaction again gives the original
    // text.
    const auto no_note = read_transaction(replaced(R"("label":"Junk Cleanup")", R"("label":"Junk Cleanup","note":[1])"));
    ASSERT_TRUE(no_note);
    EXPECT_EQ(no_note->to_json(), good);
}

TEST(Transaction, IdsAreUniqueWhateverTheClock) {
    IdSource ids;
    // A negative reading counts as 0; the second one can't repeat that id and moves on to 1.
    EXPECT_EQ(ids.next(-5), "tx-0");
    EXPECT_EQ(ids.next(-5), "tx-1");
    EXPECT_EQ(ids.next(0x1844c2207d4bcd15), "tx-1844c2207d4bcd15");
    EXPECT_EQ(ids.next(0x1844c2207d4bcd15), "tx-1844c2207d4bcd16");
    EXPECT_EQ(ids.next(10), "tx-1844c2207d4bcd17") << "a clock going back never repeats an id";
    // Both calls draw on the same source, so they differ even if the clock gives one reading
    // twice.
    EXPECT_NE(IdSource::now(), IdSource::now());
}

TEST(Transaction, StartsOfOneSecondAreOrderedByTheirIds) {
    // Sets only the two members that started_before looks at.
    const auto at = [](std::uint64_t second, std::string id) {
        Transaction t;
        t.started_at = second;
        t.id = std::move(id);
        return t;
    };
    struct Case {
        Transaction earlier, later;
    };
    for (const auto& c : {Case{at(1, "tx-ff"), at(2, "tx-1")},  // the second decides before the id
                          Case{at(5, "tx-1844c2207d4bcd15"), at(5, "tx-1844c2207d4bcd16")},
                          Case{at(5, "tx-f"), at(5, "tx-10")}}) {  // hex without leading zeros: longer is later
        // Both directions are checked, so a comparison that answered true for everything would
        // fail.
        EXPECT_TRUE(started_before(c.earlier, c.later)) << c.earlier.id << " " << c.later.id;
        EXPECT_FALSE(started_before(c.later, c.earlier)) << c.earlier.id << " " << c.later.id;
    }
}
