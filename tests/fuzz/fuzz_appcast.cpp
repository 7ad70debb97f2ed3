// The appcast reader (literal text search over an update feed) and the version order it picks the newest
// release by: any feed gives a release or none; a release found has a version and https-only links, and the
// order is antisymmetric and reflexive on the versions it meets.
#include <compare>
#include <cstddef>
#include <cstdint>

#include <vusk_core/apps/updates.hpp>

#include "fuzz_support.hpp"

namespace updates = vusk_core::apps::updates;

namespace {

std::strong_ordering reversed(std::strong_ordering o) { return 0 <=> o; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto feed = quindle_fuzz::text_of(data, size);
    if (const auto release = updates::newest_release(feed)) {
        FUZZ_CHECK(!release->version.empty());
        if (release->url) FUZZ_CHECK(release->url->starts_with("https://"));
        if (release->notes) FUZZ_CHECK(release->notes->starts_with("https://"));
        FUZZ_CHECK(updates::compare_versions(release->version, release->version) == std::strong_ordering::equal);
        if (release->url) (void)updates::installable_url(*release->url);
    }
    // The feed's halves as two versions.
    const auto a = feed.substr(0, feed.size() / 2), b = feed.substr(feed.size() / 2);
    FUZZ_CHECK(updates::compare_versions(a, b) == reversed(updates::compare_versions(b, a)));
    (void)updates::installable_url(feed);
    return 0;
}
