/*
 * Checks the verdicts against a table of folder names, then the JSON text that one verdict encodes
 * to.
 */
#include <vusk_core/recommend.hpp>

#include <gtest/gtest.h>

using namespace vusk_core::recommend;

TEST(AssessAppComponent, ComparesTheWholeNameCaseSensitively) {
    struct Case {
        std::string_view location;
        SafetyTier tier;
        int confidence;
        AssessmentAction action;
    };
    // The last four rows are near misses: wrong case, trailing slash, leading folder, empty name.
    // Confidence tells them apart from the Containers rows, 60 against 66, since tier and action
    // are the same.
    for (const auto& c : std::initializer_list<Case>{
             {"Caches", SafetyTier::safe, 98, AssessmentAction::remove},
             {"Saved Application State", SafetyTier::safe, 98, AssessmentAction::remove},
             {"Preferences", SafetyTier::likely_safe, 94, AssessmentAction::remove},
             {"Applications", SafetyTier::safe, 96, AssessmentAction::remove},
             {"PrivilegedHelperTools", SafetyTier::likely_safe, 90, AssessmentAction::remove},
             {"Group Containers", SafetyTier::review, 66, AssessmentAction::review},
             {"Containers", SafetyTier::review, 66, AssessmentAction::review},
             {"caches", SafetyTier::review, 60, AssessmentAction::review},
             {"Caches/", SafetyTier::review, 60, AssessmentAction::review},
             {"Library/Caches", SafetyTier::review, 60, AssessmentAction::review},
             {"", SafetyTier::review, 60, AssessmentAction::review},
         }) {
        const auto a = assess_app_component(c.location);
        // EXPECT lets the remaining rows run after a mismatch, and the streamed location names the
        // row that failed.
        EXPECT_EQ(a.tier, c.tier) << c.location;
        EXPECT_EQ(a.confidence, c.confidence) << c.location;
        EXPECT_EQ(a.action, c.action) << c.location;
        // Every verdict sets this to true, so the table has no column for it.
        EXPECT_TRUE(a.recoverable) << c.location;
    }
    // Pins key order and the spelling "likelySafe" for likely_safe. The reason is compared word
    // for word, so rewording it in the assessment breaks this check.
    EXPECT_EQ(vusk_base::json::encode(assess_app_component("Preferences")),
              R"({"tier":"likelySafe","confidence":94,"reason":"The app's own settings. Removed with the app; a reinstall )"
              R"(starts fresh.","action":"remove","recoverable":true})");
}
