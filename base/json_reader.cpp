#include <vusk_base/json/reader.hpp>

#include <rapidjson/error/en.h>

#include <charconv>
#include <cstring>
#include <optional>

namespace vusk_base::json {

namespace {

// The offset where arrays and objects open deeper than MAX_DEPTH, if they do. Strings are passed over by
// searching for their closing quote, so a document of long texts costs little more than reading it.
std::optional<std::size_t> too_deep(std::string_view text) {
    std::size_t depth = 0;
    const char* const begin = text.data();
    const char* const end = begin + text.size();
    for (const char* p = begin; p < end; ++p) {
        const char c = *p;
        if (c == '"') {
            const char* const open = p;
            for (;;) {  // to the quote that closes the string: one after an even run of backslashes
                const auto* q = static_cast<const char*>(std::memchr(p + 1, '"', static_cast<std::size_t>(end - p - 1)));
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
        }
    }
    return std::nullopt;
}

// The one parse of both entry points: depth first, then RapidJSON over a NUL-terminated copy in `copy` (the
// string stream RapidJSON scans sixteen bytes at a time). A NUL byte reads as the end of the text, exactly as in
// the sized parse. The error text names the offset.
std::expected<void, std::string> parse_into(rapidjson::Document& doc, std::string_view text, std::string& copy) {
    if (const auto at = too_deep(text))
        return std::unexpected("nesting deeper than " + std::to_string(MAX_DEPTH) + " levels at offset " +
                               std::to_string(*at));
    // The scan reads whole aligned blocks of sixteen bytes, so the copy keeps room beyond its end.
    copy.reserve(text.size() + 32);
    copy.assign(text);
    doc.Parse<rapidjson::kParseFullPrecisionFlag | rapidjson::kParseIterativeFlag>(copy.c_str());
    if (doc.HasParseError())
        return std::unexpected(std::string(rapidjson::GetParseError_En(doc.GetParseError())) + " at offset " +
                               std::to_string(doc.GetErrorOffset()));
    return {};
}

// Large enough for a transcript line of a few kilobytes and its DOM.
constexpr std::size_t SCRATCH = 64 * 1024;

}  // namespace

std::expected<Document, std::string> parse(std::string_view text) {
    Document d;
    std::string copy;
    if (auto done = parse_into(d.doc_, text, copy); !done) return std::unexpected(std::move(done.error()));
    return d;
}

struct ReusedParser::State {
    std::unique_ptr<char[]> scratch = std::make_unique<char[]>(SCRATCH);
    std::optional<rapidjson::MemoryPoolAllocator<>> pool;
    std::optional<rapidjson::Document> doc;
    std::string copy;  // the text, NUL-terminated
};

ReusedParser::ReusedParser() : state_(std::make_unique<State>()) {}
ReusedParser::~ReusedParser() = default;

std::expected<const Value*, std::string> ReusedParser::parse(std::string_view text) {
    // The previous document goes first, then its pool: what outgrew the scratch buffer is freed with it.
    state_->doc.reset();
    state_->pool.emplace(state_->scratch.get(), SCRATCH);
    state_->doc.emplace(&*state_->pool);
    if (auto done = parse_into(*state_->doc, text, state_->copy); !done) return std::unexpected(std::move(done.error()));
    return &*state_->doc;
}

std::string describe(const Value& v) {
    if (v.IsNull()) return "null";
    if (v.IsBool()) return v.GetBool() ? "boolean `true`" : "boolean `false`";
    if (v.IsString()) {
        std::string out = "string \"";
        out += text_of(v);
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
