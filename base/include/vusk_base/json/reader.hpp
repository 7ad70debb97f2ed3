// Parsing JSON text into a document that keeps key order and repeated keys (RapidJSON's DOM), and the reader's
// messages, worded like the program's peers expect ("invalid type: string \"x\", expected u32").
#pragma once
#include <cstddef>
#include <expected>
#include <memory>
#include <string>
#include <string_view>

#include <rapidjson/document.h>

namespace vusk_base::json {

using Value = rapidjson::Value;

// A parsed document; the root value lives as long as the document.
class Document {
public:
    [[nodiscard]] const Value& root() const { return doc_; }
    [[nodiscard]] Value& root() { return doc_; }
    rapidjson::Document::AllocatorType& allocator() { return doc_.GetAllocator(); }

private:
    friend std::expected<Document, std::string> parse(std::string_view text);
    rapidjson::Document doc_;
};

// Arrays and objects nested deeper than this are refused, so outside input cannot make readers or writers of a
// value run out of stack.
inline constexpr std::size_t MAX_DEPTH = 512;

// Whole-text parse: trailing content other than white space is an error. The message names the offset.
[[nodiscard]] std::expected<Document, std::string> parse(std::string_view text);

// The same parse for many texts one after the other (the lines of a file): the document lives in one reused
// scratch buffer, so a text that fits in it costs no allocation. The value a call answers lives until the next
// call or the parser's end.
class ReusedParser {
public:
    ReusedParser();
    ~ReusedParser();
    ReusedParser(const ReusedParser&) = delete;
    ReusedParser& operator=(const ReusedParser&) = delete;
    [[nodiscard]] std::expected<const Value*, std::string> parse(std::string_view text);
    // The same parse of `size` bytes at `text` without copying them: strings are decoded where they lie, so the
    // text is changed, and the byte after it is overwritten with NUL. That byte and the rest of its aligned
    // sixteen-byte block must lie in the caller's buffer. The value lives until the next call or until the caller
    // changes the buffer.
    [[nodiscard]] std::expected<const Value*, std::string> parse_in_place(char* text, std::size_t size);

private:
    struct State;
    std::unique_ptr<State> state_;
};

// "string \"abc\"", "integer `5`", "floating point `1.5`", "boolean `true`", "null", "map", "sequence".
[[nodiscard]] std::string describe(const Value& v);

// "invalid type: <describe(v)>, expected <expected>"
[[nodiscard]] std::string invalid_type(const Value& v, std::string_view expected);

// "invalid value: <describe(v)>, expected <expected>"
[[nodiscard]] std::string invalid_value(const Value& v, std::string_view expected);

[[nodiscard]] inline std::string_view text_of(const Value& v) { return {v.GetString(), v.GetStringLength()}; }

}  // namespace vusk_base::json
