// Update discovery's pure pieces: an application's feed address, the newest release of an appcast read by
// literal text search (no XML parser, no entities), version comparison and the installer test of a download.
#pragma once
#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vusk_core::apps::updates {

struct Release {
    std::string version;                   // never empty
    std::optional<std::string> url;        // only "https://..."
    std::optional<std::string> notes;      // only "https://..."
    std::optional<std::string> signature;  // the enclosure's sparkle:edSignature, trimmed, unchecked
};

// SUFeedURL of the bundle's Info.plist, trimmed, when it begins with "https://".
[[nodiscard]] std::optional<std::string> feed_url(const std::string& bundle);
// The release with the greatest version (the first of equal ones); none without a versioned item.
[[nodiscard]] std::optional<Release> newest_release(std::string_view feed);
// a against b: numbers by value, then an empty text beats a non-empty one, then texts byte-wise.
[[nodiscard]] std::strong_ordering compare_versions(std::string_view a, std::string_view b);
[[nodiscard]] std::vector<std::pair<std::uint64_t, std::string>> version_parts(std::string_view version);
// False for installer packages (.pkg, .mpkg before any query or fragment, any case).
[[nodiscard]] bool installable_url(std::string_view url);

}  // namespace vusk_core::apps::updates
