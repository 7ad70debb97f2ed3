#include <vusk_core/engine/swap.hpp>

#include <filesystem>

#include <gtest/gtest.h>

#include <vusk_core/engine/actions.hpp>

#include "test_support.hpp"

using namespace vusk_core::engine;

namespace {

struct SwapWorld : vusk_test::EngineWorld {
    vusk_test::MemoryStore store;

    SwapWorld() { vusk_test::write_file(app() + "/Contents/version", "1.0"); }
    std::string app() const { return t / "home/Applications/Viewer.app"; }
    std::expected<Transaction, std::string> swap(const std::function<bool()>& put_in) {
        return swap::swap_in({app(), "Viewer", "1.0", "2.0"}, inputs(), recovery, store, {}, put_in);
    }
};

}  // namespace

TEST(UpdateSwap, TheOldVersionIsHeldUnderARecordAndTheNewOneTakesItsPlace) {
    SwapWorld w;
    const auto tx = w.swap([&] {
        vusk_test::write_file(w.app() + "/Contents/version", "2.0");
        return true;
    });
    ASSERT_TRUE(tx) << tx.error();
    EXPECT_EQ(tx->label, "Updated Viewer from 1.0 to 2.0");
    EXPECT_EQ(tx->status, TxStatus::completed);
    ASSERT_EQ(tx->items[0].outcome, Outcome::held);
    EXPECT_EQ(vusk_test::read(*tx->items[0].held_at + "/Contents/version"), "1.0");
    EXPECT_EQ(vusk_test::read(w.app() + "/Contents/version"), "2.0");
    EXPECT_EQ(w.store.load(tx->id)->status, TxStatus::completed);
}

// A new version that does not take: what it left goes, never through a link inside it, and the old one is back.
TEST(UpdateSwap, ANewVersionThatDoesNotTakeLeavesTheOldOneBackAndNothingElseTouched) {
    SwapWorld w;
    vusk_test::write_file(w.t / "outside/keep", "theirs");
    const auto tx = w.swap([&] {
        vusk_test::write_file(w.app() + "/Contents/half", "half copied");
        std::filesystem::create_symlink(w.t / "outside", w.app() + "/Contents/link");
        return false;
    });
    ASSERT_FALSE(tx);
    EXPECT_EQ(tx.error(), "The new version could not be put in place, so Viewer 1.0 is back where it was. ");
    EXPECT_EQ(vusk_test::read(w.app() + "/Contents/version"), "1.0");
    EXPECT_FALSE(vusk_test::exists(w.app() + "/Contents/half"));
    EXPECT_EQ(vusk_test::read(w.t / "outside/keep"), "theirs");
    ASSERT_EQ(w.store.bodies.size(), 1u);
    const auto stored = w.store.load(w.store.bodies.begin()->first);
    EXPECT_EQ(stored->status, TxStatus::restored);
    EXPECT_EQ(stored->items[0].outcome, Outcome::restored);
}

// Nothing set aside: the record says "failed" and nothing is asked of the new version.
TEST(UpdateSwap, AVersionThatCannotBeSetAsideChangesNothing) {
    SwapWorld w;
    std::filesystem::remove_all(w.app());
    bool asked = false;
    const auto tx = w.swap([&] { return asked = true; });
    ASSERT_FALSE(tx);
    EXPECT_EQ(tx.error(), "The installed version could not be set aside, so nothing was changed. It was already gone.");
    EXPECT_FALSE(asked);
    ASSERT_EQ(w.store.bodies.size(), 1u);
    EXPECT_EQ(w.store.load(w.store.bodies.begin()->first)->status, TxStatus::failed);

    // The record cannot be written: nothing is set aside.
    vusk_test::write_file(w.app() + "/Contents/version", "1.0");
    w.store.on_put = [](const Transaction&, std::string_view) { return false; };
    const auto refused = w.swap([&] { return asked = true; });
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), swap::UPDATE_NOT_RECORDED);
    EXPECT_FALSE(asked);
    EXPECT_EQ(vusk_test::read(w.app() + "/Contents/version"), "1.0");
}
