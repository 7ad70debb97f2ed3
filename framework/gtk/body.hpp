// A request body read whole from its stream, as the web view's scheme handler hands it over.
#pragma once
#include <cstddef>
#include <expected>
#include <string>

#include <gio/gio.h>

namespace quindle_fw::gtk::detail {

// The bytes of `stream` (none for no stream); the HTTP status to refuse with when it fails part way (400) or
// holds more than `max_bytes` (413).
[[nodiscard]] std::expected<std::string, int> read_body(GInputStream* stream, std::size_t max_bytes);

}  // namespace quindle_fw::gtk::detail
