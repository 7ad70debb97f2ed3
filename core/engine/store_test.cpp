#include <vusk_core/engine/manifests.hpp>
#include <vusk_core/engine/store.hpp>

#include <gtest/gtest.h>

using namespace vusk_core::engine;

namespace {

TxItem item(std::string path, Outcome outcome, std::optional<std::string> error = std::nullopt) {
    return {std::move(path), "Caches", 4096, Disposition::hold, outcome, 4096, std::nullopt, std::move(error),
            "Held in Recovery so it can be put back."};
}

}  // namespace

// The spliced body is what the record's own encoder gives, whatever the texts hold and however many items.
TEST(ItemTexts, SplicedBodiesEqualTheRecordsOwnEncoding) {
    struct Case {
        std::string label;
        std::vector<TxItem> items;
        std::optional<std::uint64_t> completed;
    };
    const std::vector<Case> cases = {
        {"Empty", {}, std::nullopt},
        {"One", {item("/a", Outcome::pending)}, 17},
        {R"(Looks like a key: ,"items":[] and "quotes")", {item("/b", Outcome::held), item("/c", Outcome::failed, "x")},
         std::nullopt},
        {"Odd \n\t\x01 é ∑", {item("/d\"e\\f", Outcome::removed), item("/g,h]", Outcome::pending)}, 5},
    };
    for (const auto& c : cases) {
        Transaction tx;
        tx.id = "tx-ab";
        tx.module = "cleanup";
        tx.label = c.label;
        tx.completed_at = c.completed;
        tx.items = c.items;
        tx.free_before = {{"/", 7}};
        tx.interrupted = true;
        ItemTexts texts;
        EXPECT_EQ(texts.body_of(tx), tx.to_json()) << c.label;
        // An item changes, is encoded again, and the head moves on: still the same bytes.
        for (std::size_t i = 0; i < tx.items.size(); ++i) {
            tx.items[i].outcome = Outcome::restored;
            tx.items[i].error = "Its place was taken, so it was put back as \"b (restored)\".";
            texts.refresh(i, tx.items[i]);
        }
        tx.status = TxStatus::restored;
        tx.bytes_held = 12;
        EXPECT_EQ(texts.body_of(tx), tx.to_json()) << c.label;
        EXPECT_EQ(read_transaction(texts.body_of(tx)), tx) << c.label;
    }
}

// Nothing is kept before the first save, so items that changed before it (refreshed or not) are taken as they
// stand then; later changes count only once refreshed.
TEST(ItemTexts, TheFirstSaveTakesTheItemsAsTheyStandThen) {
    Transaction tx;
    tx.id = "tx-lazy";
    tx.items = {item("/a", Outcome::held), item("/b", Outcome::held), item("/c", Outcome::held)};
    ItemTexts texts;
    tx.items[0].outcome = Outcome::restored;
    texts.refresh(0, tx.items[0]);
    tx.items[1].outcome = Outcome::restored;  // changed, never refreshed: the first save still sees it
    EXPECT_EQ(texts.body_of(tx), tx.to_json());
    tx.items[2].outcome = Outcome::restored;
    const auto before_refresh = texts.body_of(tx);
    EXPECT_NE(before_refresh, tx.to_json());  // the kept text of /c is the one of the first save
    texts.refresh(2, tx.items[2]);
    EXPECT_EQ(texts.body_of(tx), tx.to_json());
}

// The owner mark is one more key at the end of the manifest: the record reads back whole without knowing it.
TEST(ManifestOwner, MarkedManifestsReadAsTheRecordAndUnmarkedStayAsTheyWere) {
    Transaction tx;
    tx.id = "tx-1";
    tx.items = {item("/a", Outcome::held)};
    EXPECT_EQ(manifest_text(tx, ""), tx.to_manifest_json());
    for (const std::string owner : {"/home/u/.local/share/com.quenmarrow.quindle", "/odd \"name\"\n", "/bad\xff"}) {
        const auto text = manifest_text(tx, owner);
        EXPECT_TRUE(text.ends_with("\n}")) << text;
        EXPECT_NE(text.find(",\n  \"owner\": \""), std::string::npos) << text;
        EXPECT_EQ(read_transaction(text), tx) << text;
    }
}
