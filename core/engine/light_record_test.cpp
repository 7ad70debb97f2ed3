#include <vusk_core/engine/light_record.hpp>

#include <gtest/gtest.h>

#include <vusk_base/json/reader.hpp>

using namespace vusk_core::engine;

// The light record keeps its first items and counts every item by outcome, so a screen's totals stay exact; a
// tally that would overflow stops at the largest number.
TEST(LightRecord, KeepsTheFirstItemsAndCountsAllByOutcome) {
    Transaction tx;
    tx.id = "tx-1";
    const auto item = [](Outcome outcome, std::uint64_t bytes) {
        TxItem it;
        it.path = "/a";
        it.outcome = outcome;
        it.bytes_done = bytes;
        return it;
    };
    tx.items = {item(Outcome::held, 10), item(Outcome::failed, 3), item(Outcome::held, UINT64_MAX),
                item(Outcome::skipped, 0)};
    const auto text = light_json(tx, 1);
    auto doc = vusk_base::json::parse(text);
    ASSERT_TRUE(doc) << text;
    const auto& root = doc->root();
    EXPECT_EQ(root["items"].Size(), 1u);
    EXPECT_EQ(root["itemCount"].GetUint64(), 4u);
    EXPECT_EQ(vusk_base::json::text_of(root["id"]), "tx-1");
    const std::string outcomes = text.substr(text.find("\"outcomes\":"));
    EXPECT_EQ(outcomes, "\"outcomes\":{\"held\":{\"items\":2,\"bytes\":18446744073709551615},"
                        "\"failed\":{\"items\":1,\"bytes\":3},\"skipped\":{\"items\":1,\"bytes\":0}}}");
    // Fewer items than shown: all of them.
    EXPECT_EQ(vusk_base::json::parse(light_json(tx, 10))->root()["items"].Size(), 4u);
}
