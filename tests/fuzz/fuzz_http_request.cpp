// The test host's HTTP request parser and query decoding. Any bytes are a request, a need for more, or a
// refusal with one of the fixed statuses; a request never claims more bytes than it was given, and none of its
// proper prefixes already reads as a whole request.
#include <cstddef>
#include <cstdint>

#include "http.hpp"
#include "fuzz_support.hpp"

namespace http = quindle_fw::detail::http;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto bytes = quindle_fuzz::text_of(data, size);
    const http::Limits limits{1024, 4096};
    const auto parsed = http::parse_request(bytes, limits);
    switch (parsed.state) {
        case http::Parse::incomplete: break;
        case http::Parse::failed:
            FUZZ_CHECK(parsed.status == 400 || parsed.status == 413 || parsed.status == 431 || parsed.status == 501 ||
                       parsed.status == 505);
            FUZZ_CHECK(!http::reason_phrase(parsed.status).empty());
            break;
        case http::Parse::done: {
            FUZZ_CHECK(parsed.consumed > 0 && parsed.consumed <= bytes.size());
            FUZZ_CHECK(parsed.request.body.size() <= limits.max_body_bytes);
            const auto shorter = http::parse_request(bytes.substr(0, parsed.consumed - 1), limits);
            FUZZ_CHECK(shorter.state != http::Parse::done);
            (void)http::query_value(parsed.request.query, "w");
            (void)http::percent_decode(parsed.request.path, false);
            break;
        }
    }
    return 0;
}
