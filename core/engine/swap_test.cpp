#include <vusk_core/engine/swap.hpp>

#include <filesystem>

#include <gtest/gtest.h>

#include <vusk_core/engine/actions.hpp>

#include "test_support.hpp"

using namespace vusk_core::engine;

namespace {

struct SwapWorld : vusk_test::EngineWorld {
    vusk_test::MemoryStore store;
    std::vector<swap::Step> steps;

    SwapWorld() {
        vusk_test::write_file(app() + "/Contents/version", "1.0");
        vusk_test::write_file(fresh() + "/Contents/version", "2.0");
    }
    std::string app() const { return t / "home/Applications/Viewer.app"; }
    std::string fresh() const { return t / "data/Updates/Viewer-1/unpacked/Viewer.app"; }
    std::expected<Transaction, std::string> swap(std::string wanted = "2.0") {
        const swap::NewVersion version{fresh(), [wanted](const std::string& bundle) {
                                           return vusk_test::read(bundle + "/Contents/version") == wanted;
                                       }};
        // The place is never empty, whichever step a kill would stop at.
        const auto reached = [&](swap::Step step) {
            steps.push_back(step);
            EXPECT_TRUE(vusk_test::exists(app())) << "after step " << static_cast<int>(step);
        };
        return swap::swap_in({app(), "Viewer", "1.0", "2.0"}, inputs(), recovery, store, {}, version, reached);
    }
    // What the item folder holds besides the held copy: nothing once a swap ended.
    std::vector<std::string> item_folder_of(const Transaction& tx) const {
        std::vector<std::string> names;
        const auto folder = std::filesystem::path(recovery.home_folder) / tx.id / "0";
        if (std::filesystem::exists(folder))
            for (const auto& e : std::filesystem::directory_iterator(folder)) names.push_back(e.path().filename());
        return names;
    }
};

}  // namespace

TEST(UpdateSwap, TheNewVersionTakesThePlaceInOneTradeAndTheOldOneIsHeldUnderARecord) {
    SwapWorld w;
    const auto tx = w.swap();
    ASSERT_TRUE(tx) << tx.error();
    EXPECT_EQ(tx->label, "Updated Viewer from 1.0 to 2.0");
    EXPECT_EQ(tx->status, TxStatus::completed);
    ASSERT_EQ(tx->items[0].outcome, Outcome::held);
    EXPECT_EQ(vusk_test::read(*tx->items[0].held_at + "/Contents/version"), "1.0");
    EXPECT_GT(tx->items[0].bytes_done, 0u);
    EXPECT_EQ(vusk_test::read(w.app() + "/Contents/version"), "2.0");
    EXPECT_EQ(w.store.load(tx->id)->status, TxStatus::completed);
    EXPECT_EQ(w.steps, (std::vector{swap::Step::staged, swap::Step::noted, swap::Step::exchanged, swap::Step::held}));
    EXPECT_EQ(w.item_folder_of(*tx), std::vector<std::string>{"Viewer.app"});
    EXPECT_FALSE(vusk_test::exists(w.fresh()));
}

// A new version that does not take never reaches the place: what was staged goes, never through a link inside it,
// and the old one never left.
TEST(UpdateSwap, ANewVersionThatDoesNotTakeChangesNothingAndLeavesNothingStaged) {
    SwapWorld w;
    vusk_test::write_file(w.t / "outside/keep", "theirs");
    std::filesystem::create_symlink(w.t / "outside", w.fresh() + "/Contents/link");
    const auto tx = w.swap("3.0");
    ASSERT_FALSE(tx);
    EXPECT_EQ(tx.error(), "The new version could not be put in place, so Viewer 1.0 is back where it was. ");
    EXPECT_EQ(vusk_test::read(w.app() + "/Contents/version"), "1.0");
    EXPECT_EQ(vusk_test::read(w.t / "outside/keep"), "theirs");
    ASSERT_EQ(w.store.bodies.size(), 1u);
    const auto stored = w.store.load(w.store.bodies.begin()->first);
    EXPECT_EQ(stored->status, TxStatus::failed);
    EXPECT_EQ(stored->items[0].outcome, Outcome::failed);
    EXPECT_FALSE(stored->items[0].held_at);
    EXPECT_TRUE(w.item_folder_of(*stored).empty());
}

// Nothing set aside: the record says "failed" and the new version is never staged.
TEST(UpdateSwap, AVersionThatCannotBeSetAsideChangesNothing) {
    SwapWorld w;
    std::filesystem::remove_all(w.app());
    const auto tx = w.swap();
    ASSERT_FALSE(tx);
    EXPECT_EQ(tx.error(), "The installed version could not be set aside, so nothing was changed. It was already gone.");
    EXPECT_TRUE(w.steps.empty());
    ASSERT_EQ(w.store.bodies.size(), 1u);
    EXPECT_EQ(w.store.load(w.store.bodies.begin()->first)->status, TxStatus::failed);

    // The record cannot be written: nothing is set aside.
    vusk_test::write_file(w.app() + "/Contents/version", "1.0");
    w.store.on_put = [](const Transaction&, std::string_view) { return false; };
    const auto refused = w.swap();
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), swap::UPDATE_NOT_RECORDED);
    EXPECT_TRUE(w.steps.empty());
    EXPECT_EQ(vusk_test::read(w.app() + "/Contents/version"), "1.0");
}

// The final record is not stored: no record names the old version as held, so it is traded back into its place.
TEST(UpdateSwap, AnUpdateWhoseFinalRecordIsNotStoredTradesTheOldVersionBack) {
    SwapWorld w;
    int puts = 0;
    w.store.on_put = [&](const Transaction&, std::string_view) { return ++puts == 1; };
    const auto tx = w.swap();
    ASSERT_FALSE(tx);
    EXPECT_EQ(tx.error(), swap::UPDATE_NOT_RECORDED);
    EXPECT_EQ(vusk_test::read(w.app() + "/Contents/version"), "1.0");
    ASSERT_EQ(w.store.bodies.size(), 1u);
    EXPECT_TRUE(w.item_folder_of(*w.store.load(w.store.bodies.begin()->first)).empty());
}
