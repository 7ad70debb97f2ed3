// The one property-list reader: binary and XML lists through libplist, ASCII (OpenStep) lists by our own
// reader. Values are copied out into plain records; dates count seconds from 2001-01-01 00:00 UTC.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <vusk_core/error.hpp>

namespace vusk_core::plist {

struct Value {
    enum class Kind : unsigned char { string, integer, real, boolean, date, data, array, dict };
    Kind kind = Kind::string;
    std::string text;                                    // string, or the bytes of data
    std::int64_t integer = 0;                            // integer (also set, truncated, for real)
    double real = 0;                                     // real; date: seconds since 2001-01-01 UTC
    bool boolean = false;
    std::vector<Value> items;                            // array
    std::vector<std::pair<std::string, Value>> entries;  // dict, in file order

    // Declared here, defined where Value is complete: clang would otherwise instantiate the destructor of
    // `entries` while the pair's Value is still incomplete.
    Value();
    ~Value();
    Value(const Value&);
    Value(Value&&) noexcept;
    Value& operator=(const Value&);
    Value& operator=(Value&&) noexcept;

    // The member `key` of a dict (the first, should a list repeat a key), else nullptr.
    [[nodiscard]] const Value* get(std::string_view key) const;
    // The text when this is a string, else nullptr.
    [[nodiscard]] const std::string* string() const { return kind == Kind::string ? &text : nullptr; }
    [[nodiscard]] bool is_dict() const { return kind == Kind::dict; }
};

// Nesting deeper than this is refused, so a hostile list cannot exhaust the stack.
inline constexpr int MAX_DEPTH = 256;
inline constexpr std::size_t MAX_FILE_BYTES = 64u << 20;

// Any of the three forms, told apart by their first bytes.
[[nodiscard]] error::Result<Value> parse(std::string_view bytes);
// A regular file of at most MAX_FILE_BYTES, opened without following a final link.
[[nodiscard]] error::Result<Value> read_file(const std::string& path);

// The ASCII form alone (exposed for its tests): strings, arrays, dictionaries and <hex> data.
[[nodiscard]] error::Result<Value> parse_ascii(std::string_view text);

}  // namespace vusk_core::plist
