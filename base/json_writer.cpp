/*
 * Builds JSON text by appending to one string, either compact or indented. Values and keys go
 * through before_value, which uses the stack of open containers and the after_key_ flag to place
 * commas and line breaks. The caller keeps the order valid: a key before each object member's
 * value, and a matching end for each begin.
 */
#include <vusk_base/json/writer.hpp>

#include <charconv>
#include <cmath>

namespace vusk_base::json {

void append_quoted(std::string& out, std::string_view s) {
    static constexpr char HEX[] = "0123456789abcdef";
    out.push_back('"');
    std::size_t run = 0;  // start of the pending run of bytes that need no escape
    for (std::size_t i = 0; i < s.size(); ++i) {
        // Where char is signed, UTF-8 bytes from 0x80 up would be negative and fall below 0x20; as
        // unsigned they pass through unescaped.
        const auto c = static_cast<unsigned char>(s[i]);
        if (c >= 0x20 && c != '"' && c != '\\') continue;
        // Copies the plain bytes before this one in a single append and restarts the run after it;
        // the last run is appended after the loop.
        out.append(s.data() + run, i - run);
        run = i + 1;
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            case '\b': out += "\\b"; break;
            case '\f': out += "\\f"; break;
            default:
                out += "\\u00";
                out.push_back(HEX[c >> 4]);
                out.push_back(HEX[c & 15]);
        }
    }
    out.append(s.data() + run, s.size() - run);
    out.push_back('"');
}

void Writer::newline_indent() {
    out_.push_back('\n');
    out_.append(stack_.size() * 2, ' ');
}

void Writer::before_value() {
    // The key already wrote the comma and indentation for this member, so its value only clears
    // the flag.
    if (after_key_) {
        after_key_ = false;
        return;
    }
    if (stack_.empty()) return;
    auto& level = stack_.back();
    if (!level.empty) out_.push_back(',');
    level.empty = false;
    if (style_ == Style::pretty) newline_indent();
}

void Writer::key(std::string_view name) {
    before_value();
    append_quoted(out_, name);
    out_ += style_ == Style::pretty ? ": " : ":";
    after_key_ = true;
}

void Writer::null() {
    before_value();
    out_ += "null";
}

void Writer::boolean(bool v) {
    before_value();
    out_ += v ? "true" : "false";
}

void Writer::int64(std::int64_t v) {
    before_value();
    // The longest 64-bit value, -9223372036854775808, takes 20 characters, so the conversion
    // always fits.
    char buf[24];
    auto r = std::to_chars(buf, buf + sizeof buf, v);
    out_.append(buf, r.ptr);
}

void Writer::uint64(std::uint64_t v) {
    before_value();
    char buf[24];
    auto r = std::to_chars(buf, buf + sizeof buf, v);
    out_.append(buf, r.ptr);
}

namespace {

// Shortest text that reads back as the same value of its own width; integral values keep ".0".
template <class F>
void append_shortest(std::string& out, F v) {
    char buf[40];
    auto r = std::to_chars(buf, buf + sizeof buf, v);
    std::string_view text(buf, r.ptr - buf);
    out += text;
    // 3.0 converts to "3" and gets the suffix, while 1e+30 already has an exponent and stays as it
    // is.
    if (text.find_first_of(".eEn") == std::string_view::npos) out += ".0";
}

}  // namespace

void Writer::number(double v) {
    // JSON has no NaN or infinity, so null is written instead. This returns ahead of before_value
    // because null() calls it itself; a second call could add a stray comma.
    if (!std::isfinite(v)) return null();
    before_value();
    append_shortest(out_, v);
}

// Kept apart from number() because widening first would print 0.1f as 0.10000000149011612 rather
// than 0.1.
void Writer::number_f32(float v) {
    if (!std::isfinite(v)) return null();
    before_value();
    append_shortest(out_, v);
}

void Writer::string(std::string_view utf8) {
    before_value();
    append_quoted(out_, utf8);
}

// The text goes in unescaped and is not re-indented, so it must be one complete JSON value.
void Writer::raw(std::string_view json) {
    before_value();
    out_ += json;
}

void Writer::begin_object() {
    before_value();
    out_.push_back('{');
    stack_.push_back({true});
}

void Writer::begin_array() {
    before_value();
    out_.push_back('[');
    stack_.push_back({false});
}

void Writer::end_object() {
    const bool empty = stack_.back().empty;
    stack_.pop_back();
    // The level is popped first so that the bracket lines up with the parent's depth; an empty
    // container stays closed up as {}.
    if (style_ == Style::pretty && !empty) newline_indent();
    out_.push_back('}');
}

void Writer::end_array() {
    const bool empty = stack_.back().empty;
    stack_.pop_back();
    if (style_ == Style::pretty && !empty) newline_indent();
    out_.push_back(']');
}

}  // namespace vusk_base::json
