// Writing a parsed JSON value back out through the one writer, for payloads passed on unread. Keys keep their
// order; integers keep their integer form.
#pragma once
#include <string>

#include <vusk_base/json/reader.hpp>
#include <vusk_base/json/writer.hpp>

namespace vusk_base::json {

void write_value(Writer& writer, const Value& value);
[[nodiscard]] std::string encode_value(const Value& value);

}  // namespace vusk_base::json
