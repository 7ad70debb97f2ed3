/*
 * Turns the name of a folder holding an app's files into a fixed verdict on removing it, by
 * comparing strings alone; the disk is not touched.
 */
#include <vusk_core/recommend.hpp>

#include <initializer_list>

namespace vusk_core::recommend {

Assessment assess_app_component(std::string_view location) {
    using A = AssessmentAction;
    using T = SafetyTier;
    // Equality covers the whole name and its case, so "caches" or "Library/Caches" matches no list
    // and falls through to the last return.
    const auto any_of = [&](std::initializer_list<std::string_view> names) {
        for (const auto name : names)
            if (location == name) return true;
        return false;
    };
    if (any_of({"Logs", "Caches", "WebKit", "Cookies", "HTTPStorages", "Saved Application State"}))
        return {T::safe, 98, "Disposable data the app created. Removing it with the app leaves nothing useful behind.",
                A::remove, true};
    if (location == "Applications")
        return {T::safe, 96, "The app's own launcher. It starts nothing once the app is gone.", A::remove, true};
    if (location == "Preferences")
        return {T::likely_safe, 94, "The app's own settings. Removed with the app; a reinstall starts fresh.", A::remove,
                true};
    if (any_of({"LaunchAgents", "LaunchDaemons", "PrivilegedHelperTools"}))
        return {T::likely_safe, 90, "A background helper the app installed. Removing it with the app stops that service.",
                A::remove, true};
    // These may hold the user's own work, so the action is review, not remove.
    if (any_of({"Containers", "Group Containers", "Application Support"}))
        return {T::review, 66, "This can hold data you created in the app. Quindle leaves it for you to check first.",
                A::review, true};
    // Fallback for unmatched names, the empty one included: an unknown folder is left for review,
    // never marked for removal.
    return {T::review, 60, "Quindle is not certain what this holds, so it leaves it for your review.", A::review, true};
}

}  // namespace vusk_core::recommend
