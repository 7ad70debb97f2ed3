// The framework passes page and test-host payloads on through the shared value writer.
#pragma once
#include <vusk_base/json/value.hpp>

namespace quindle_fw::detail {
using vusk_base::json::encode_value;
using vusk_base::json::write_value;
}  // namespace quindle_fw::detail
