// The property-list readers: binary and XML through libplist, told apart by their first bytes, and our ASCII
// reader, also fed each input directly. A list or an error sentence, never deeper than the cap.
#include <cstddef>
#include <cstdint>

#include <vusk_core/plist.hpp>

#include "fuzz_support.hpp"

namespace plist = vusk_core::plist;

namespace {

int depth_of(const plist::Value& v) {
    int deepest = 0;
    for (const auto& item : v.items) deepest = std::max(deepest, depth_of(item) + 1);
    for (const auto& [key, member] : v.entries) deepest = std::max(deepest, depth_of(member) + 1);
    return deepest;
}

void check(const vusk_core::error::Result<plist::Value>& read) {
    if (!read) {
        FUZZ_CHECK(!read.error().display().empty());
        return;
    }
    FUZZ_CHECK(depth_of(*read) <= plist::MAX_DEPTH + 1);
    if (read->is_dict() && !read->entries.empty()) FUZZ_CHECK(read->get(read->entries.front().first) != nullptr);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto bytes = quindle_fuzz::text_of(data, size);
    check(plist::parse(bytes));
    check(plist::parse_ascii(bytes));
    return 0;
}
