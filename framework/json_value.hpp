// Writes a parsed JSON value back out through the one writer, for payloads the framework passes on unread
// (events from the page and from the test host). Keys keep their order; numbers keep their integer form.
#pragma once
#include <string>

#include <vusk_base/json/reader.hpp>
#include <vusk_base/json/writer.hpp>

namespace quindle_fw::detail {

void write_value(vusk_base::json::Writer& writer, const vusk_base::json::Value& value);
[[nodiscard]] std::string encode_value(const vusk_base::json::Value& value);

}  // namespace quindle_fw::detail
