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

// A record saved whole and then by changes reads back as the record at the last save, whatever its texts hold;
// each change carries only the items it names.
TEST(StoredRecord, ABodyWithItsChangesReadsBackAsTheRecordAtTheLastSave) {
    struct Case {
        std::string label;
        std::vector<TxItem> items;
        std::optional<std::uint64_t> completed;
    };
    const std::vector<Case> cases = {
        {"Empty", {}, std::nullopt},
        {"One", {item("/a", Outcome::pending)}, 17},
        {R"(Looks like a key: ,"items":[] and "from":0)", {item("/b", Outcome::held), item("/c", Outcome::failed, "x")},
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
        const std::string body = tx.to_json();
        std::vector<std::string> changes;
        EXPECT_EQ(read_stored(body, changes), tx) << c.label;
        // Item by item, each change naming that item alone, and the head moving on.
        for (std::size_t i = 0; i < tx.items.size(); ++i) {
            tx.items[i].outcome = Outcome::restored;
            tx.items[i].error = "Its place was taken, so it was put back as \"b (restored)\".";
            tx.bytes_held += 3;
            changes.push_back(change_text(tx, i, i + 1));
            const auto& change = changes.back();
            std::size_t named = 0;
            for (auto at = change.find("\"path\":"); at != std::string::npos; at = change.find("\"path\":", at + 1))
                ++named;
            EXPECT_EQ(named, 1u) << change;
            EXPECT_EQ(read_stored(body, changes), tx) << c.label << " after item " << i;
        }
        // A change of the head alone (no items), as before verification.
        tx.status = TxStatus::restored;
        changes.push_back(change_text(tx, tx.items.size(), tx.items.size()));
        EXPECT_EQ(read_stored(body, changes), tx) << c.label;
    }
}

// A change that does not fit its record (another id, items past the end, bytes that are not a change) ends the
// reading there: the record stays as the changes before it left it.
TEST(StoredRecord, AChangeThatDoesNotFitEndsTheReadingThere) {
    Transaction tx;
    tx.id = "tx-1";
    tx.items = {item("/a", Outcome::pending), item("/b", Outcome::pending)};
    const std::string body = tx.to_json();
    auto first = tx;
    first.items[0].outcome = Outcome::held;
    const std::string good = change_text(first, 0, 1);
    auto later = first;
    later.items[1].outcome = Outcome::held;
    const std::string after = change_text(later, 1, 2);

    auto other = first;
    other.id = "tx-2";
    auto longer = first;
    longer.items.push_back(item("/c", Outcome::held));
    for (const std::string& bad : {change_text(other, 0, 1), change_text(longer, 1, 3), std::string("{\"from\":0}"),
                                  std::string("not json"), good.substr(0, good.size() - 1)}) {
        const std::vector<std::string> changes = {good, bad, after};
        EXPECT_EQ(read_stored(body, changes), first) << bad;
    }
    EXPECT_EQ(read_stored(body, std::vector<std::string>{good, after}), later);
    EXPECT_FALSE(read_stored("{}", std::vector<std::string>{good}));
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
