// The JSON reader: any bytes give a document or an error sentence; a document is no deeper than the cap, writes
// back out as JSON that reads again to the same text, and the reused parser agrees with the one-shot parse.
#include <cstddef>
#include <cstdint>
#include <string>

#include <vusk_base/json/reader.hpp>
#include <vusk_base/json/value.hpp>

#include "fuzz_support.hpp"

namespace json = vusk_base::json;

namespace {

std::size_t depth_of(const json::Value& v) {
    std::size_t deepest = 0;
    if (v.IsArray())
        for (const auto& e : v.GetArray()) deepest = std::max(deepest, depth_of(e));
    else if (v.IsObject())
        for (const auto& m : v.GetObject()) deepest = std::max(deepest, depth_of(m.value));
    else
        return 0;
    return deepest + 1;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto text = quindle_fuzz::text_of(data, size);
    auto doc = json::parse(text);

    static json::ReusedParser reused;
    auto again = reused.parse(text);
    FUZZ_CHECK(doc.has_value() == again.has_value());
    if (!doc) {
        FUZZ_CHECK(!doc.error().empty());
        FUZZ_CHECK(doc.error() == again.error());
        return 0;
    }
    FUZZ_CHECK(depth_of(doc->root()) <= json::MAX_DEPTH);
    (void)json::describe(doc->root());

    const std::string written = json::encode_value(doc->root());
    FUZZ_CHECK(written == json::encode_value(**again));
    auto reread = json::parse(written);
    FUZZ_CHECK(reread.has_value());
    FUZZ_CHECK(json::encode_value(reread->root()) == written);
    return 0;
}
