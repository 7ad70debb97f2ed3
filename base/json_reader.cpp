#include <vusk_base/json/reader.hpp>
#include <vusk_base/text.hpp>

#include <rapidjson/error/en.h>

#include <algorithm>
#include <charconv>
#include <cstring>
#include <optional>

namespace vusk_base::json {

namespace {

bool number_char(char c) {
    return (c >= '0' && c <= '9') || c == '.' || c == 'e' || c == 'E' || c == '+' || c == '-';
}

// RapidJSON's full-precision path normalises a zero significand with clz(0), which is undefined: "0e88" read
// as -1e267 or 3e69 depending on the build. At `p` a number begins; when it is well formed, all its digits are
// zeros and it has a fraction or an exponent, it becomes "0.0" (its sign kept) padded with spaces, so it reads
// as the zero it is and every offset stays put. Returns where the token ends.
char* settle_zero(char* p, char* end) {
    char* q = p;
    const bool minus = *q == '-';
    if (minus) ++q;
    if (q == end || *q != '0') return q;
    ++q;
    bool scaled = false;
    if (q < end && *q == '.') {
        const char* digits = ++q;
        while (q < end && *q == '0') ++q;
        if (q == digits) return q;  // "0." is malformed; RapidJSON words it
        scaled = true;
    }
    if (q < end && (*q == 'e' || *q == 'E')) {
        ++q;
        if (q < end && (*q == '+' || *q == '-')) ++q;
        const char* digits = q;
        while (q < end && *q >= '0' && *q <= '9') ++q;
        if (q == digits) return q;
        scaled = true;
    }
    // A digit other than zero still belongs to the number. Any other tail is a malformed document, but
    // RapidJSON reads the number before it says so.
    if (!scaled || (q < end && *q >= '0' && *q <= '9')) return q;
    char* w = p;
    if (minus) *w++ = '-';
    // A tail such as a second exponent ("0e0e118") would join "0.0" into another scaled zero: a plain "0" and
    // spaces keep it apart, and the document stays as malformed as it was.
    if (q < end && number_char(*q)) *w++ = '0';
    else
        for (const char c : {'0', '.', '0'}) *w++ = c;
    while (w < q) *w++ = ' ';
    return q;
}

// Digits past the 20th significant one add nothing a double keeps (and leave every 64-bit integer whole), but
// RapidJSON's full-precision path mishandles them: "184467440737095516157" read as -2e264. Nor does it check a
// long number's size against its exponent: 100 digits then "e300" reads past a table. At `p` a number begins;
// such digits become zeros, a number beyond any double becomes "1e999" (padded), which RapidJSON refuses as too
// big, and one far below the smallest becomes "0.0". Returns where the number ends.
char* cap_digits(char* p, char* end) {
    char* q = p;
    const bool minus = *q == '-';
    if (minus) ++q;
    std::size_t significant = 0;
    long long whole = 0;  // digits before the point, leading zeros left out
    long long lead = 0;   // zeros after the point before the first significant digit
    bool fraction = false;
    for (; q < end; ++q) {
        if (*q == '.') {
            fraction = true;
            continue;
        }
        if (*q < '0' || *q > '9') break;
        if (significant == 0 && *q == '0') {
            if (fraction) ++lead;
            continue;
        }
        if (!fraction) ++whole;
        if (++significant > 20) *q = '0';
    }
    const bool has_exponent = q < end && (*q == 'e' || *q == 'E');
    char* r = q;
    bool negative = false;
    long long exponent = 0;
    if (has_exponent) {
        ++r;
        if (r < end && (*r == '+' || *r == '-')) negative = *r++ == '-';
        for (; r < end && *r >= '0' && *r <= '9'; ++r) exponent = std::min(exponent * 10 + (*r - '0'), 100000LL);
    }
    // Below 1e-324 the value is a zero (under half the smallest double), and RapidJSON's scaling gives garbage or
    // overflows its tables on the way there, even for a short number such as 1.5e-325 or 0.(400 zeros)7.
    if (significant > 0 && whole - lead + (negative ? -exponent : exponent) < -323) {
        char* w = p;
        if (minus) *w++ = '-';
        if (r < end && number_char(*r)) *w++ = '0';  // a malformed tail stays apart, as for zeros
        else
            for (const char c : {'0', '.', '0'}) *w++ = c;
        while (w < r) *w++ = ' ';
        return r;
    }
    if (!has_exponent || significant == 0 || negative || whole + exponent <= 309 || r - p < (minus ? 6 : 5)) return r;
    char* w = p;
    if (minus) *w++ = '-';
    for (const char c : {'1', 'e', '9', '9', '9'}) *w++ = c;
    while (w < r) *w++ = ' ';
    return r;
}

// One pass over the text before RapidJSON reads it: the offset where arrays and objects open deeper than
// MAX_DEPTH, if they do, and numbers made safe for it (above). Strings are passed over by searching for their closing
// quote, so a document of long texts costs little more than reading it.
std::optional<std::size_t> prepare(char* const begin, char* const end) {
    std::size_t depth = 0;
    for (char* p = begin; p < end; ++p) {
        const char c = *p;
        if (c == '"') {
            const char* const open = p;
            for (;;) {  // to the quote that closes the string: one after an even run of backslashes
                auto* q = static_cast<char*>(std::memchr(p + 1, '"', static_cast<std::size_t>(end - p - 1)));
                if (q == nullptr) return std::nullopt;
                std::size_t slashes = 0;
                while (q - slashes - 1 > open && q[-1 - static_cast<std::ptrdiff_t>(slashes)] == '\\') ++slashes;
                p = q;
                if (slashes % 2 == 0) break;
            }
        } else if (c == '[' || c == '{') {
            if (++depth > MAX_DEPTH) return static_cast<std::size_t>(p - begin);
        } else if ((c == ']' || c == '}') && depth > 0) {
            --depth;
        } else if ((c == '-' || (c >= '0' && c <= '9')) && (p == begin || !number_char(p[-1]))) {
            char* const digits_end = cap_digits(p, end);
            p = std::max(digits_end, settle_zero(p, end)) - 1;
        }
    }
    return std::nullopt;
}

// The one parse of every entry point: the pass above, then RapidJSON over `size` bytes at `text`, which the
// caller has NUL-terminated and whose last sixteen-byte block is readable (RapidJSON's string stream reads whole
// aligned blocks). A NUL byte reads as the end of the text, exactly as in the sized parse. `in_place`: strings
// are decoded where they lie and the document's texts point into `text`; otherwise they are copied into the
// document. The error text names the offset.
std::expected<void, std::string> parse_into(rapidjson::Document& doc, char* text, std::size_t size, bool in_place) {
    if (const auto at = prepare(text, text + size))
        return std::unexpected("nesting deeper than " + std::to_string(MAX_DEPTH) + " levels at offset " +
                               std::to_string(*at));
    constexpr unsigned flags = rapidjson::kParseFullPrecisionFlag | rapidjson::kParseIterativeFlag;
    if (in_place)
        doc.ParseInsitu<flags>(text);
    else
        doc.Parse<flags>(text);
    if (doc.HasParseError())
        return std::unexpected(std::string(rapidjson::GetParseError_En(doc.GetParseError())) + " at offset " +
                               std::to_string(doc.GetErrorOffset()));
    return {};
}

// A NUL-terminated copy of `text` in `copy`, with room for the last block's read beyond its end.
char* copy_of(std::string_view text, std::string& copy) {
    copy.reserve(text.size() + 32);
    copy.assign(text);
    return copy.data();
}

// Large enough for a transcript line of a few kilobytes and its DOM.
constexpr std::size_t SCRATCH = 64 * 1024;

}  // namespace

std::expected<Document, std::string> parse(std::string_view text) {
    Document d;
    std::string copy;
    if (auto done = parse_into(d.doc_, copy_of(text, copy), text.size(), false); !done)
        return std::unexpected(std::move(done.error()));
    return d;
}

struct ReusedParser::State {
    // Left unwritten until the pool uses it: a line touches only the pages its document needs.
    std::unique_ptr<char[]> scratch = std::make_unique_for_overwrite<char[]>(SCRATCH);
    std::optional<rapidjson::MemoryPoolAllocator<>> pool;
    std::optional<rapidjson::Document> doc;
    std::string copy;  // the text handed to parse, NUL-terminated; the document's strings lie in it
};

ReusedParser::ReusedParser() : state_(std::make_unique<State>()) {}
ReusedParser::~ReusedParser() = default;

std::expected<const Value*, std::string> ReusedParser::parse(std::string_view text) {
    return parse_in_place(copy_of(text, state_->copy), text.size());
}

std::expected<const Value*, std::string> ReusedParser::parse_in_place(char* text, std::size_t size) {
    // The previous document goes first, then its pool: what outgrew the scratch buffer is freed with it.
    state_->doc.reset();
    state_->pool.emplace(state_->scratch.get(), SCRATCH);
    state_->doc.emplace(&*state_->pool);
    text[size] = '\0';
    if (auto done = parse_into(*state_->doc, text, size, true); !done) return std::unexpected(std::move(done.error()));
    return &*state_->doc;
}

std::string describe(const Value& v) {
    if (v.IsNull()) return "null";
    if (v.IsBool()) return v.GetBool() ? "boolean `true`" : "boolean `false`";
    if (v.IsString()) {
        std::string out = "string \"";
        out += text::printable(text_of(v));
        out += '"';
        return out;
    }
    if (v.IsUint64()) return "integer `" + std::to_string(v.GetUint64()) + "`";
    if (v.IsInt64()) return "integer `" + std::to_string(v.GetInt64()) + "`";
    if (v.IsNumber()) {
        char buf[40];
        auto r = std::to_chars(buf, buf + sizeof buf, v.GetDouble());
        std::string num(buf, r.ptr);
        if (num.find_first_of(".eEn") == std::string::npos) num += ".0";
        return "floating point `" + num + "`";
    }
    if (v.IsArray()) return "sequence";
    return "map";
}

std::string invalid_type(const Value& v, std::string_view expected) {
    return "invalid type: " + describe(v) + ", expected " + std::string(expected);
}

std::string invalid_value(const Value& v, std::string_view expected) {
    return "invalid value: " + describe(v) + ", expected " + std::string(expected);
}

}  // namespace vusk_base::json
