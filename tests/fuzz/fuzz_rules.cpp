// The threat rules' reading ahead of libyara: any text gives a plan or none, never a crash nor a deep
// recursion; a plan accounts for each rule once, and what it keeps for every file has the text's shape.
#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "fuzz_support.hpp"
#include "prefilter.hpp"

namespace prefilter = vusk_core::security::malware::prefilter;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto text = quindle_fuzz::text_of(data, size);
    (void)prefilter::nesting_problem(text);
    const auto plan = prefilter::plan(text);
    if (!plan) return 0;
    FUZZ_CHECK(plan->always.size() <= plan->rules.size());
    FUZZ_CHECK(plan->rest.empty() || plan->rest.size() == text.size());
    FUZZ_CHECK(std::count(plan->rest.begin(), plan->rest.end(), '\n') <= std::count(text.begin(), text.end(), '\n'));
    return 0;
}
