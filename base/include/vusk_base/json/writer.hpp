// The one streaming JSON writer: keys come out in the order they are written, in one pass, into a string.
// Escapes like serde_json (quote, backslash, control characters; UTF-8 passes through). Touches no I/O.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vusk_base::json {

enum class Style { compact, pretty };  // pretty: two-space indent, "key": value, empty containers as {} and []

class Writer {
public:
    explicit Writer(Style style = Style::compact) : style_(style) {}

    void null();
    void boolean(bool v);
    void int64(std::int64_t v);
    void uint64(std::uint64_t v);
    void number(double v);  // shortest form that reads back; integral values keep ".0"; NaN and infinities as null
    void number_f32(float v);  // the same, shortest for a 32-bit float (0.85f as 0.85, not 0.8500000238418579)
    void string(std::string_view utf8);
    void begin_object();
    void end_object();
    void begin_array();
    void end_array();
    void key(std::string_view name);
    // An already encoded JSON value, inserted as it stands (compact only inside a pretty document).
    void raw(std::string_view json);

    [[nodiscard]] const std::string& str() const { return out_; }
    [[nodiscard]] std::string take() { return std::move(out_); }

private:
    void before_value();
    void newline_indent();

    struct Level {
        bool object;
        bool empty = true;
    };
    std::string out_;
    std::vector<Level> stack_;
    bool after_key_ = false;
    Style style_;
};

// Appends `utf8` as a quoted JSON string.
void append_quoted(std::string& out, std::string_view utf8);

}  // namespace vusk_base::json
