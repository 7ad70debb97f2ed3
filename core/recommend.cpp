#include <vusk_core/recommend.hpp>

#include <initializer_list>

namespace vusk_core::recommend {

Assessment assess_app_component(std::string_view location) {
    const auto any = [&](std::initializer_list<std::string_view> names) {
        for (const auto n : names)
            if (n == location) return true;
        return false;
    };
    if (any({"Logs", "Caches", "WebKit", "Cookies", "HTTPStorages", "Saved Application State"}))
        return {SafetyTier::safe, 98,
                "Disposable data the app created. Removing it with the app leaves nothing useful behind.",
                AssessmentAction::remove, true};
    if (location == "Preferences")
        return {SafetyTier::likely_safe, 94, "The app's own settings. Removed with the app; a reinstall starts fresh.",
                AssessmentAction::remove, true};
    if (any({"LaunchAgents", "LaunchDaemons", "PrivilegedHelperTools"}))
        return {SafetyTier::likely_safe, 90,
                "A background helper the app installed. Removing it with the app stops that service.",
                AssessmentAction::remove, true};
    if (any({"Containers", "Group Containers", "Application Support"}))
        return {SafetyTier::review, 66,
                "This can hold data you created in the app. Quindle leaves it for you to check first.",
                AssessmentAction::review, true};
    return {SafetyTier::review, 60, "Quindle is not certain what this holds, so it leaves it for your review.",
            AssessmentAction::review, true};
}

}  // namespace vusk_core::recommend
