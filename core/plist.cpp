/*
 * Reads property lists in their binary, XML and ASCII forms into one tree of Value. parse picks
 * the form from the first bytes: binary and XML go through libplist, whose node tree convert
 * copies into Values, while ASCII text goes to the recursive AsciiReader. Both routes stop at
 * MAX_DEPTH and report bad input as an Error. The Values own their data, so neither the input
 * bytes nor libplist's tree is needed afterwards.
 */
#include <vusk_core/plist.hpp>

#include <plist/plist.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <string>

#include <vusk_base/fs/atomic_write.hpp>

namespace vusk_core::plist {

namespace {

using error::Error;

// The reason is a clause without capital or full stop, as it is set into the middle of the
// sentence.
Error malformed(std::string_view why) { return Error::refused("The property list could not be read: " + std::string(why) + "."); }

// ---- binary and XML, through libplist ----

struct PlistFree {
    void operator()(plist_t p) const { plist_free(p); }
};
using Owned = std::unique_ptr<std::remove_pointer_t<plist_t>, PlistFree>;

// A key's text up to its first NUL, as a string's reads. libplist's key getter aborts on a key holding NUL (it
// asserts the stored length is the C length), and a binary list can hold one; its size-bounded comparison is
// strncmp, whose sign orders the bytes, so each byte is found by halving the byte range. Each step compares the
// whole prefix, so a key is read to KEY_BYTES at most: no key anything looks up is near that long.
constexpr std::size_t KEY_BYTES = 1024;

std::string key_text(plist_t key) {
    std::string text;
    if (!key || plist_get_node_type(key) != PLIST_KEY) return text;
    std::string probe;
    while (text.size() < KEY_BYTES) {
        const auto at = text.size();
        // Adds a placeholder for the byte being sought; order then overwrites that one position
        // for each guess.
        probe.assign(text).push_back('\x01');
        const auto order = [&](unsigned byte) {  // <0: the key's byte is below `byte`, 0: it is `byte`
            probe[at] = static_cast<char>(byte);
            return plist_key_val_compare_with_size(key, probe.c_str(), at + 1);
        };
        if (order(1) < 0) return text;  // the NUL that ends it
        unsigned low = 1, high = 255;  // the byte is in [low, high]
        while (low < high) {
            // Rounds up, because low = mid would otherwise never advance once the two are
            // neighbours. For "a" (97) the guesses are 128, 64, 96, 112, 104, 100, 98 and 97,
            // after which low and high meet: at most eight comparisons for each byte.
            const unsigned mid = (low + high + 1) / 2;
            if (order(mid) < 0) high = mid - 1;
            else low = mid;
        }
        text.push_back(static_cast<char>(low));
    }
    return text;
}

// Toward zero, held at the ends of the range (a cast of a real beyond them is undefined); NaN is 0.
std::int64_t truncated(double real) {
    constexpr double limit = 9223372036854775808.0;  // 2^63
    if (std::isnan(real)) return 0;
    // Uses >= because the largest int64, 2^63 - 1, has no exact double: the nearest one is 2^63
    // itself, which is already out of range.
    if (real >= limit) return std::numeric_limits<std::int64_t>::max();
    if (real <= -limit) return std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t>(real);
}

// Copies a libplist node and all below it, without taking ownership of the node. The root is at
// depth 0, and each array or dictionary adds one for its children, which bounds the recursion. The
// first failure below ends the whole conversion.
error::Result<Value> convert(plist_t node, int depth) {
    if (depth > MAX_DEPTH) return std::unexpected(malformed("it is nested too deeply"));
    // A new Value is a string until its kind is set, so the string and key cases below set only
    // the text.
    Value v;
    switch (plist_get_node_type(node)) {
        case PLIST_BOOLEAN: {
            std::uint8_t b = 0;
            plist_get_bool_val(node, &b);
            v.kind = Value::Kind::boolean;
            v.boolean = b != 0;
            break;
        }
        case PLIST_UINT: {
            // libplist keeps integers as 64 bits; negative ones come back in two's complement.
            std::uint64_t u = 0;
            // For example, -3 arrives as 2^64 - 3, and the cast below turns it back into -3.
            plist_get_uint_val(node, &u);
            v.kind = Value::Kind::integer;
            v.integer = static_cast<std::int64_t>(u);
            v.real = static_cast<double>(v.integer);
            break;
        }
        case PLIST_UID: {
            std::uint64_t u = 0;
            plist_get_uid_val(node, &u);
            v.kind = Value::Kind::integer;
            v.integer = static_cast<std::int64_t>(u);
            break;
        }
        case PLIST_REAL: {
            plist_get_real_val(node, &v.real);
            v.kind = Value::Kind::real;
            v.integer = truncated(v.real);
            break;
        }
        case PLIST_DATE: {
            std::int32_t sec = 0, usec = 0;
            plist_get_date_val(node, &sec, &usec);
            v.kind = Value::Kind::date;
            // The fraction survives only in real; integer keeps the whole seconds.
            v.real = static_cast<double>(sec) + static_cast<double>(usec) / 1e6;
            v.integer = sec;
            break;
        }
        case PLIST_STRING: {
            // By pointer: libplist's copying getter asserts (and so aborts) on a string holding NUL. The text
            // ends at the NUL, as the binary form already gives it (the XML form's length counts past it).
            std::uint64_t len = 0;
            if (const char* s = plist_get_string_ptr(node, &len)) v.text.assign(s, ::strnlen(s, len));
            break;
        }
        case PLIST_KEY: {
            v.text = key_text(node);
            break;
        }
        case PLIST_DATA: {
            char* d = nullptr;
            std::uint64_t len = 0;
            // Hands over an allocated copy that must be freed here. It is taken with its length,
            // since data may hold zero bytes.
            plist_get_data_val(node, &d, &len);
            v.kind = Value::Kind::data;
            if (d) {
                v.text.assign(d, len);
                free(d);
            }
            break;
        }
        case PLIST_ARRAY: {
            v.kind = Value::Kind::array;
            const std::uint32_t n = plist_array_get_size(node);
            v.items.reserve(n);
            for (std::uint32_t i = 0; i < n; ++i) {
                auto item = convert(plist_array_get_item(node, i), depth + 1);
                if (!item) return item;
                v.items.push_back(std::move(*item));
            }
            break;
        }
        case PLIST_DICT: {
            v.kind = Value::Kind::dict;
            plist_dict_iter it = nullptr;
            // The iterator is allocated by libplist and belongs to this code, so both ways out of
            // the loop free it.
            plist_dict_new_iter(node, &it);
            for (;;) {
                plist_t val = nullptr;
                plist_dict_next_item(node, it, nullptr, &val);  // no key copy: that getter aborts on a NUL
                if (!val) break;
                auto member = convert(val, depth + 1);
                // The key is reached from its value's node, so nothing is copied by libplist.
                // Entries keep the order of the list, and a repeated key is stored again.
                std::string name = key_text(plist_dict_item_get_key(val));
                if (!member) {
                    free(it);
                    return member;
                }
                v.entries.emplace_back(std::move(name), std::move(*member));
            }
            free(it);
            break;
        }
        // Also reached for a null node, whose type is PLIST_NONE.
        default:
            return std::unexpected(malformed("it holds a value of an unknown kind"));
    }
    return v;
}

// libplist's XML reader recurses per level: count the levels before handing it the text.
bool xml_nesting_within_limit(std::string_view bytes) {
    int depth = 0;
    for (std::size_t i = bytes.find('<'); i != std::string_view::npos; i = bytes.find('<', i + 1)) {
        // Seven characters are enough for the longest tag compared, "/array>". At a "<" that ends
        // the text, substr gives an empty view. An empty "<dict/>" is not counted, as it opens no
        // level.
        const auto tag = bytes.substr(i + 1, 7);
        if (tag.starts_with("dict>") || tag.starts_with("array>")) {
            if (++depth > MAX_DEPTH) return false;
        } else if (tag.starts_with("/dict>") || tag.starts_with("/array>")) {
            --depth;
        }
    }
    return true;
}

// The size limit is applied before the size is narrowed to the 32 bits that libplist takes.
// Success is judged by whether a root came back, not by a return code.
error::Result<Value> parse_with_libplist(std::string_view bytes, bool binary) {
    if (bytes.size() > MAX_FILE_BYTES) return std::unexpected(malformed("it is too large"));
    if (!binary && !xml_nesting_within_limit(bytes)) return std::unexpected(malformed("it is nested too deeply"));
    plist_t root = nullptr;
    const auto size = static_cast<std::uint32_t>(bytes.size());
    if (binary)
        plist_from_bin(bytes.data(), size, &root);
    else
        plist_from_xml(bytes.data(), size, &root);
    if (!root) return std::unexpected(malformed(binary ? "the binary form is damaged" : "the XML form is damaged"));
    // From here the tree is freed however convert ends.
    Owned owned(root);
    return convert(root, 0);
}

// ---- ASCII (OpenStep) ----

class AsciiReader {
public:
    // Keeps only a view, so the text must outlive the reader. An instance reads one document,
    // since the position is never set back.
    explicit AsciiReader(std::string_view text) : s_(text) {}

    // Reads one value and requires that nothing but blanks and comments follow it. The error is
    // checked before the position, because an unclosed comment moves to the end of the text and
    // would otherwise pass for a proper ending.
    error::Result<Value> document() {
        auto v = value(0);
        if (!v) return v;
        skip_blank();
        if (!error_.empty()) return std::unexpected(malformed(error_));
        if (pos_ != s_.size()) return std::unexpected(malformed("text follows the value"));
        return v;
    }

private:
    std::string_view s_;
    std::size_t pos_ = 0;
    // Set by skip_blank, which has no result of its own. value and document look at it after
    // skipping; the container readers see only that the text has ended, and report themselves as
    // not closed.
    std::string error_;

    static bool unquoted_char(char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '$' ||
               c == '+' || c == '/' || c == ':' || c == '.' || c == '-';
    }

    void skip_blank() {
        while (pos_ < s_.size()) {
            const char c = s_[pos_];
            if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v') {
                ++pos_;
            } else if (s_.substr(pos_, 2) == "//") {
                while (pos_ < s_.size() && s_[pos_] != '\n') ++pos_;
            } else if (s_.substr(pos_, 2) == "/*") {
                const auto end = s_.find("*/", pos_ + 2);
                if (end == std::string_view::npos) {
                    error_ = "a comment is not closed";
                    pos_ = s_.size();
                    return;
                }
                pos_ = end + 2;
            } else {
                return;
            }
        }
    }

    error::Result<Value> fail(std::string why) { return std::unexpected(malformed(why)); }

    // Leaves the position just past the value it read. The depth is checked before going down, so
    // a long run of "(" ends in an error instead of using up the stack. The first character alone
    // decides which reader takes over, and that reader steps over it.
    error::Result<Value> value(int depth) {
        if (depth > MAX_DEPTH) return fail("it is nested too deeply");
        skip_blank();
        if (!error_.empty()) return fail(error_);
        if (pos_ >= s_.size()) return fail("a value is missing");
        const char c = s_[pos_];
        if (c == '{') return dict(depth);
        if (c == '(') return array(depth);
        if (c == '<') return data();
        if (c == '"' || c == '\'') return quoted(c);
        // This form has no numbers or booleans: a bare 7 becomes the string "7".
        if (unquoted_char(c)) {
            Value v;
            const auto start = pos_;
            while (pos_ < s_.size() && unquoted_char(s_[pos_])) ++pos_;
            v.text = std::string(s_.substr(start, pos_ - start));
            return v;
        }
        return fail("an unexpected character stands where a value belongs");
    }

    // Keys are read by value as well, so they may be quoted or bare, and one that turns out to be
    // a container or data is refused. The ";" is required after the last entry too.
    error::Result<Value> dict(int depth) {
        ++pos_;
        Value v;
        v.kind = Value::Kind::dict;
        for (;;) {
            skip_blank();
            if (pos_ >= s_.size()) return fail("a dictionary is not closed");
            if (s_[pos_] == '}') {
                ++pos_;
                return v;
            }
            auto key = value(depth + 1);
            if (!key) return key;
            if (key->kind != Value::Kind::string) return fail("a dictionary key is not a string");
            skip_blank();
            if (pos_ >= s_.size() || s_[pos_] != '=') return fail("a dictionary entry lacks its \"=\"");
            ++pos_;
            auto member = value(depth + 1);
            if (!member) return member;
            skip_blank();
            if (pos_ >= s_.size() || s_[pos_] != ';') return fail("a dictionary entry lacks its \";\"");
            ++pos_;
            v.entries.emplace_back(std::move(key->text), std::move(*member));
        }
    }

    error::Result<Value> array(int depth) {
        ++pos_;
        Value v;
        v.kind = Value::Kind::array;
        for (;;) {
            skip_blank();
            if (pos_ >= s_.size()) return fail("an array is not closed");
            if (s_[pos_] == ')') {
                ++pos_;
                return v;
            }
            auto item = value(depth + 1);
            if (!item) return item;
            v.items.push_back(std::move(*item));
            skip_blank();
            // A comma may stand before the closing bracket: "(a, )" has one item. "(,)" is
            // refused, as value finds no item at the comma. At the end of the text neither branch
            // applies, and the top of the loop reports the missing bracket.
            if (pos_ < s_.size() && s_[pos_] == ',') {
                ++pos_;
            } else if (pos_ < s_.size() && s_[pos_] != ')') {
                return fail("array items are not separated by \",\"");
            }
        }
    }

    static int hex_digit(char c) {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    }

    error::Result<Value> data() {
        ++pos_;
        Value v;
        v.kind = Value::Kind::data;
        // Holds the first digit of a pair, or -1 between pairs. For "01ff", 0 and 1 give 0 * 16 +
        // 1 = 1, then f and f give 15 * 16 + 15 = 255. Blanks may fall anywhere, even inside a
        // pair.
        int high = -1;
        for (;;) {
            if (pos_ >= s_.size()) return fail("a data value is not closed");
            const char c = s_[pos_++];
            if (c == '>') break;
            if (c == ' ' || c == '\t' || c == '\n' || c == '\r') continue;
            const int d = hex_digit(c);
            if (d < 0) return fail("a data value holds a character that is not hexadecimal");
            if (high < 0) {
                high = d;
            } else {
                v.text.push_back(static_cast<char>(high * 16 + d));
                high = -1;
            }
        }
        if (high >= 0) return fail("a data value has an odd number of digits");
        return v;
    }

    // The caller reads at most four hexadecimal digits, so cp never exceeds 0xFFFF and three bytes
    // are enough. Surrogates have no valid UTF-8 form and become U+FFFD. For 0xE9 the two-byte
    // branch gives 0xC0 | 3 = 0xC3 and 0x80 | 0x29 = 0xA9.
    static void append_utf8(std::string& out, std::uint32_t cp) {
        if (cp >= 0xD800 && cp <= 0xDFFF) cp = 0xFFFD;
        if (cp < 0x80) {
            out.push_back(static_cast<char>(cp));
        } else if (cp < 0x800) {
            out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        } else {
            out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        }
    }

    // Reads up to the same quote character that opened the string, so the other kind may stand
    // inside unescaped. Line breaks are taken as they are.
    error::Result<Value> quoted(char quote) {
        ++pos_;
        Value v;
        for (;;) {
            if (pos_ >= s_.size()) return fail("a quoted string is not closed");
            const char c = s_[pos_++];
            if (c == quote) break;
            if (c != '\\') {
                v.text.push_back(c);
                continue;
            }
            if (pos_ >= s_.size()) return fail("a quoted string is not closed");
            const char e = s_[pos_++];
            switch (e) {
                case 'n': v.text.push_back('\n'); break;
                case 't': v.text.push_back('\t'); break;
                case 'r': v.text.push_back('\r'); break;
                case 'a': v.text.push_back('\a'); break;
                case 'b': v.text.push_back('\b'); break;
                case 'f': v.text.push_back('\f'); break;
                case 'v': v.text.push_back('\v'); break;
                case 'U':
                case 'u': {
                    std::uint32_t cp = 0;
                    int n = 0;
                    // Takes one to four digits and stops early at anything else, so \U41 followed
                    // by the closing quote is "A".
                    while (n < 4 && pos_ < s_.size() && hex_digit(s_[pos_]) >= 0)
                        cp = cp * 16 + static_cast<std::uint32_t>(hex_digit(s_[pos_++])), ++n;
                    if (n == 0) return fail("a \\U escape has no digits");
                    append_utf8(v.text, cp);
                    break;
                }
                default:
                    if (e >= '0' && e <= '7') {
                        unsigned octal = static_cast<unsigned>(e - '0');
                        // Up to three digits in all: \101 is 1 * 64 + 0 * 8 + 1 = 65, "A". Three
                        // digits can reach 511, so the result is masked to one byte, which is
                        // stored as it is without UTF-8 encoding.
                        for (int n = 1; n < 3 && pos_ < s_.size() && s_[pos_] >= '0' && s_[pos_] <= '7'; ++n)
                            octal = octal * 8 + static_cast<unsigned>(s_[pos_++] - '0');
                        v.text.push_back(static_cast<char>(octal & 0xFF));
                    } else {
                        v.text.push_back(e);  // \\, \", \' and any other character stand for themselves
                    }
            }
        }
        return v;
    }
};

// Looks past a byte order mark and blanks without removing them. A lone "<" is not enough, because
// it also opens a data value in the ASCII form.
bool starts_xml(std::string_view bytes) {
    std::size_t i = 0;
    if (bytes.starts_with("\xEF\xBB\xBF")) i = 3;
    while (i < bytes.size() && (bytes[i] == ' ' || bytes[i] == '\t' || bytes[i] == '\n' || bytes[i] == '\r')) ++i;
    const auto rest = bytes.substr(i);
    return rest.starts_with("<?xml") || rest.starts_with("<!DOCTYPE") || rest.starts_with("<plist");
}

}  // namespace

Value::Value() = default;
Value::~Value() = default;
Value::Value(const Value&) = default;
// Being noexcept lets a growing vector move its Values instead of copying whole subtrees.
Value::Value(Value&&) noexcept = default;
Value& Value::operator=(const Value&) = default;
Value& Value::operator=(Value&&) noexcept = default;

// Searches in order, so the first of several equal keys wins. Gives null for a missing key and for
// a Value that is no dictionary. The pointer leads into this Value and lasts only while its
// entries are unchanged.
const Value* Value::get(std::string_view key) const {
    if (kind != Kind::dict) return nullptr;
    for (const auto& [name, member] : entries)
        if (name == key) return &member;
    return nullptr;
}

error::Result<Value> parse_ascii(std::string_view text) {
    if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
    return AsciiReader(text).document();
}

// ASCII comes last because it has no mark of its own: whatever is neither binary nor XML is tried
// as ASCII, and empty input fails there for want of a value.
error::Result<Value> parse(std::string_view bytes) {
    if (bytes.starts_with("bplist")) return parse_with_libplist(bytes, true);
    if (starts_xml(bytes)) return parse_with_libplist(bytes, false);
    return parse_ascii(bytes);
}

// A file that cannot be read gives an io error, while one that is read but malformed gives a
// refusal from parse.
error::Result<Value> read_file(const std::string& path) {
    auto bytes = vusk_base::fs::read_regular_file(path, MAX_FILE_BYTES);
    if (!bytes) return std::unexpected(Error::io(bytes.error()));
    return parse(*bytes);
}

}  // namespace vusk_core::plist
