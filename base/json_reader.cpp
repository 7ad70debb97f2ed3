#include <vusk_base/json/reader.hpp>

#include <rapidjson/error/en.h>

#include <charconv>
#include <optional>

namespace vusk_base::json {

namespace {

// The offset where arrays and objects open deeper than MAX_DEPTH, if they do; strings are skipped.
std::optional<std::size_t> too_deep(std::string_view text) {
    std::size_t depth = 0;
    bool in_string = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (in_string) {
            if (c == '\\')
                ++i;
            else if (c == '"')
                in_string = false;
        } else if (c == '"') {
            in_string = true;
        } else if (c == '[' || c == '{') {
            if (++depth > MAX_DEPTH) return i;
        } else if ((c == ']' || c == '}') && depth > 0) {
            --depth;
        }
    }
    return std::nullopt;
}

}  // namespace

std::expected<Document, std::string> parse(std::string_view text) {
    if (const auto at = too_deep(text))
        return std::unexpected("nesting deeper than " + std::to_string(MAX_DEPTH) + " levels at offset " +
                               std::to_string(*at));
    Document d;
    d.doc_.Parse<rapidjson::kParseFullPrecisionFlag | rapidjson::kParseIterativeFlag>(text.data(), text.size());
    if (d.doc_.HasParseError())
        return std::unexpected(std::string(rapidjson::GetParseError_En(d.doc_.GetParseError())) + " at offset " +
                               std::to_string(d.doc_.GetErrorOffset()));
    return d;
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
