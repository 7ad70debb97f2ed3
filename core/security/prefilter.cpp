// The rule-source reader and the literal search of the threat scan's pre-filter. The reader knows the plain shape
// of a rule (meta, strings, condition) and only the conditions that cannot hold without a string; whatever else it
// meets keeps the rule (or, when the rule's end cannot be told, the whole source) with the rules run everywhere.
#include "prefilter.hpp"

#include <algorithm>
#include <bit>
#include <cstring>
#include <unordered_set>

namespace vusk_core::security::malware::prefilter {

namespace {

enum class Kind : std::uint8_t { word, string_id, other_id, number, text, regex, punct };

struct Token {
    Kind kind;
    std::string_view raw;    // the token as written
    std::string_view body;   // text and regex: between the quotes or slashes; regex flags in `flags`
    std::string_view flags;
};

bool word_start(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; }
bool word_char(char c) { return word_start(c) || (c >= '0' && c <= '9'); }
bool digit(char c) { return c >= '0' && c <= '9'; }

class Reader {
public:
    explicit Reader(std::string_view text) : s_(text) {}

    // Past white space and both kinds of comment; false on an unterminated comment.
    bool skip() {
        while (pos_ < s_.size()) {
            const char c = s_[pos_];
            if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f') {
                ++pos_;
            } else if (s_.substr(pos_, 2) == "//") {
                const auto end = s_.find('\n', pos_);
                pos_ = end == std::string_view::npos ? s_.size() : end;
            } else if (s_.substr(pos_, 2) == "/*") {
                const auto end = s_.find("*/", pos_ + 2);
                if (end == std::string_view::npos) return false;
                pos_ = end + 2;
            } else {
                break;
            }
        }
        return true;
    }

    bool at_end() { return skip() && pos_ >= s_.size(); }
    std::size_t pos() const { return pos_; }
    char peek() { return skip() && pos_ < s_.size() ? s_[pos_] : '\0'; }

    // The next word, or empty (the position unchanged) when none starts here.
    std::string_view word() {
        if (!skip() || pos_ >= s_.size() || !word_start(s_[pos_])) return {};
        const std::size_t start = pos_;
        while (pos_ < s_.size() && word_char(s_[pos_])) ++pos_;
        return s_.substr(start, pos_ - start);
    }
    // The word ahead and the character after it, without moving.
    std::pair<std::string_view, char> look_word() {
        const std::size_t keep = pos_;
        const auto w = word();
        const char after = w.empty() ? '\0' : peek();
        pos_ = keep;
        return {w, after};
    }

    bool expect(char c) {
        if (peek() != c) return false;
        ++pos_;
        return true;
    }

    // One token of a condition or a string's value; nothing on what this reader does not know.
    std::optional<Token> token() {
        if (!skip() || pos_ >= s_.size()) return std::nullopt;
        const std::size_t start = pos_;
        const char c = s_[pos_];
        const auto done = [&](Kind kind) { return Token{kind, s_.substr(start, pos_ - start), {}, {}}; };
        if (word_start(c)) {
            (void)word();
            return done(Kind::word);
        }
        if (c == '$' || c == '#' || c == '@' || (c == '!' && pos_ + 1 < s_.size() && word_char(s_[pos_ + 1]))) {
            ++pos_;
            while (pos_ < s_.size() && word_char(s_[pos_])) ++pos_;
            if (c == '$' && pos_ < s_.size() && s_[pos_] == '*') ++pos_;
            return done(c == '$' ? Kind::string_id : Kind::other_id);
        }
        if (digit(c)) {
            while (pos_ < s_.size() && (word_char(s_[pos_]) || s_[pos_] == '.') && s_.substr(pos_, 2) != "..") ++pos_;
            return done(Kind::number);
        }
        if (c == '"') {
            ++pos_;
            while (pos_ < s_.size() && s_[pos_] != '"' && s_[pos_] != '\n') pos_ += s_[pos_] == '\\' ? 2 : 1;
            if (pos_ >= s_.size() || s_[pos_] != '"') return std::nullopt;
            ++pos_;
            auto t = done(Kind::text);
            t.body = t.raw.substr(1, t.raw.size() - 2);
            return t;
        }
        if (c == '/') {
            ++pos_;
            while (pos_ < s_.size() && s_[pos_] != '/' && s_[pos_] != '\n') pos_ += s_[pos_] == '\\' ? 2 : 1;
            if (pos_ >= s_.size() || s_[pos_] != '/') return std::nullopt;
            const std::size_t close = pos_++;
            while (pos_ < s_.size() && word_char(s_[pos_])) ++pos_;
            auto t = done(Kind::regex);
            t.body = s_.substr(start + 1, close - start - 1);
            t.flags = s_.substr(close + 1, pos_ - close - 1);
            return t;
        }
        static constexpr std::string_view PAIRS[] = {"==", "!=", "<=", ">=", "<<", ">>", ".."};
        for (auto pair : PAIRS)
            if (s_.substr(pos_, 2) == pair) {
                pos_ += 2;
                return done(Kind::punct);
            }
        if (std::string_view("(){}[]:=,.<>+-*\\%&|^~").find(c) == std::string_view::npos) return std::nullopt;
        ++pos_;
        return done(Kind::punct);
    }

    // A hex string's body after its "{", up to and without the "}"; nothing on a character hex strings lack.
    std::optional<std::string_view> hex_body() {
        const std::size_t start = pos_;
        while (pos_ < s_.size() && s_[pos_] != '}') {
            if (std::string_view("0123456789abcdefABCDEF?[]-()|~ \t\r\n").find(s_[pos_]) == std::string_view::npos)
                return std::nullopt;
            ++pos_;
        }
        if (pos_ >= s_.size()) return std::nullopt;
        return s_.substr(start, pos_++ - start);
    }

private:
    std::string_view s_;
    std::size_t pos_ = 0;
};

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// A text string's bytes with its escapes read; nothing on an escape this reader does not know.
std::optional<std::string> unescape(std::string_view body) {
    std::string out;
    for (std::size_t i = 0; i < body.size(); ++i) {
        if (body[i] != '\\') {
            out += body[i];
            continue;
        }
        if (++i >= body.size()) return std::nullopt;
        switch (body[i]) {
            case '"': out += '"'; break;
            case '\\': out += '\\'; break;
            case 't': out += '\t'; break;
            case 'n': out += '\n'; break;
            case 'r': out += '\r'; break;
            case 'x': {
                if (i + 2 >= body.size()) return std::nullopt;
                const int hi = hex_value(body[i + 1]), lo = hex_value(body[i + 2]);
                if (hi < 0 || lo < 0) return std::nullopt;
                out += static_cast<char>(hi * 16 + lo);
                i += 2;
                break;
            }
            default: return std::nullopt;
        }
    }
    return out;
}

// The bytes a regular expression's every match begins with: its leading plain characters, the last one left out
// when a repeat follows it; nothing when the expression has an alternative anywhere.
std::string regex_prefix(std::string_view body) {
    if (body.find('|') != std::string_view::npos) return {};
    std::string out;
    for (char c : body) {
        if (std::string_view("\\^$.|?*+()[]{}").find(c) != std::string_view::npos) {
            if ((c == '?' || c == '*' || c == '+' || c == '{') && !out.empty()) out.pop_back();
            return out;
        }
        out += c;
    }
    return out;
}

// The fixed bytes of a hex string up to its first jump, alternative or negation, wildcards kept as masked bytes
// and trimmed at both ends.
Needle hex_needle(std::string_view body) {
    Needle out;
    for (std::size_t i = 0; i < body.size();) {
        const char c = body[i];
        if (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
            ++i;
            continue;
        }
        if (c == '[' || c == '(' || c == '~' || i + 1 >= body.size()) break;
        const int hi = hex_value(c), lo = hex_value(body[i + 1]);
        const bool fixed = hi >= 0 && lo >= 0;
        out.bytes += fixed ? static_cast<char>(hi * 16 + lo) : '\0';
        out.mask += fixed ? '\xff' : '\0';
        i += 2;
    }
    const auto first = out.mask.find('\xff');
    if (first == std::string::npos) return {};
    const auto last = out.mask.rfind('\xff');
    return {out.bytes.substr(first, last - first + 1), out.mask.substr(first, last - first + 1)};
}

// Offsets of the needle's three-byte pieces whose bytes are all fixed.
std::vector<std::uint32_t> fixed_pieces(const Needle& n) {
    std::vector<std::uint32_t> out;
    const bool plain = n.mask.empty();
    for (std::size_t o = 0; o + 3 <= n.bytes.size(); ++o)
        if (plain || (n.mask[o] && n.mask[o + 1] && n.mask[o + 2])) out.push_back(static_cast<std::uint32_t>(o));
    return out;
}

Needle plain(std::string bytes) { return Needle{std::move(bytes), {}}; }

Needle widened(const Needle& n) {
    Needle out;
    out.bytes.reserve(2 * n.bytes.size());
    for (std::size_t i = 0; i < n.bytes.size(); ++i) {
        out.bytes += n.bytes[i];
        out.bytes += '\0';
        if (!n.mask.empty()) {
            out.mask += n.mask[i];
            out.mask += '\xff';
        }
    }
    return out;
}

struct StringDef {
    std::string name;
    std::vector<Needle> needles;  // any one of them is in every match; empty: none known
};

// A text or regular-expression string's needles by its modifiers: ascii and wide give their forms, fullword and
// private change nothing the needles rely on; any other modifier (nocase, xor, base64, ...) gives none.
std::vector<Needle> string_needles(std::optional<Needle> base, const std::vector<std::string_view>& modifiers) {
    bool ascii = false, wide = false;
    for (auto m : modifiers) {
        if (m == "ascii") ascii = true;
        else if (m == "wide") wide = true;
        else if (m != "fullword" && m != "private") return {};
    }
    if (!base || fixed_pieces(*base).empty()) return {};
    // Only ASCII widens to the zero-interleaved bytes for certain.
    if (wide && std::any_of(base->bytes.begin(), base->bytes.end(), [](char c) { return (c & 0x80) != 0; })) return {};
    std::vector<Needle> out;
    if (ascii || !wide) out.push_back(*base);
    if (wide) out.push_back(widened(*base));
    return out;
}

using Strings = std::vector<std::pair<std::string, std::vector<Needle>>>;
using Tokens = std::vector<Token>;

// The index of the ")" closing the "(" at `open`, or `end` when it is not closed before it.
std::size_t closing(const Tokens& t, std::size_t open, std::size_t end) {
    int depth = 0;
    for (std::size_t i = open; i < end; ++i) {
        if (t[i].raw == "(" || t[i].raw == "[") ++depth;
        if (t[i].raw == ")" || t[i].raw == "]") {
            if (--depth == 0) return i;
        }
    }
    return end;
}

// The parts between the words `sep` at nesting level 0.
std::vector<std::pair<std::size_t, std::size_t>> split(const Tokens& t, std::size_t b, std::size_t e, std::string_view sep) {
    std::vector<std::pair<std::size_t, std::size_t>> out;
    int depth = 0;
    std::size_t from = b;
    for (std::size_t i = b; i < e; ++i) {
        if (t[i].raw == "(" || t[i].raw == "[") ++depth;
        if (t[i].raw == ")" || t[i].raw == "]") --depth;
        if (depth == 0 && t[i].kind == Kind::word && t[i].raw == sep) {
            out.emplace_back(from, i);
            from = i + 1;
        }
    }
    out.emplace_back(from, e);
    return out;
}

std::optional<std::vector<Needle>> needs(const Tokens& t, std::size_t b, std::size_t e, const Strings& strings);

// The strings a set names: "them", or a parenthesised list of names and name prefixes ("$a*").
std::optional<std::vector<const std::vector<Needle>*>> set_of(const Tokens& t, std::size_t b, std::size_t e,
                                                              const Strings& strings) {
    std::vector<const std::vector<Needle>*> out;
    if (e - b == 1 && t[b].kind == Kind::word && t[b].raw == "them") {
        for (const auto& s : strings) out.push_back(&s.second);
        return out;
    }
    if (e - b < 3 || t[b].raw != "(" || closing(t, b, e) != e - 1) return std::nullopt;
    for (std::size_t i = b + 1; i < e - 1; i += 2) {
        if (t[i].kind != Kind::string_id || t[i].raw == "$" || (i + 1 < e - 1 && t[i + 1].raw != ",")) return std::nullopt;
        const std::string_view name = t[i].raw;
        const bool prefix = name.ends_with('*');
        const std::string_view stem = prefix ? name.substr(0, name.size() - 1) : name;
        bool any = false;
        for (const auto& s : strings)
            if (prefix ? std::string_view(s.first).starts_with(stem) : s.first == stem) {
                out.push_back(&s.second);
                any = true;
            }
        if (!any) return std::nullopt;
    }
    return out;
}

// One term of an "and": a string by name, "N of", "any of" or "all of" a set, or a parenthesised condition.
std::optional<std::vector<Needle>> term_needs(const Tokens& t, std::size_t b, std::size_t e, const Strings& strings) {
    if (b >= e) return std::nullopt;
    if (t[b].raw == "(" && closing(t, b, e) == e - 1) return needs(t, b + 1, e - 1, strings);
    if (e - b == 1 && t[b].kind == Kind::string_id && !t[b].raw.ends_with('*')) {
        for (const auto& s : strings)
            if (s.first == t[b].raw) return s.second.empty() ? std::nullopt : std::optional(s.second);
        return std::nullopt;
    }
    if (e - b < 3 || t[b + 1].raw != "of") return std::nullopt;
    const std::string_view count = t[b].raw;
    const bool all = t[b].kind == Kind::word && count == "all";
    const bool some = (t[b].kind == Kind::word && count == "any") ||
                      (t[b].kind == Kind::number && std::all_of(count.begin(), count.end(), digit) &&
                       count.find_first_not_of('0') != std::string_view::npos);
    if (!all && !some) return std::nullopt;
    const auto set = set_of(t, b + 2, e, strings);
    if (!set || set->empty()) return std::nullopt;
    if (all) {
        for (const auto* s : *set)
            if (!s->empty()) return *s;
        return std::nullopt;
    }
    std::vector<Needle> out;
    for (const auto* s : *set) {
        if (s->empty()) return std::nullopt;
        out.insert(out.end(), s->begin(), s->end());
    }
    return out;
}

// What a condition cannot hold without: every branch of an "or" needs its own, one term of an "and" suffices.
std::optional<std::vector<Needle>> needs(const Tokens& t, std::size_t b, std::size_t e, const Strings& strings) {
    const auto branches = split(t, b, e, "or");
    if (branches.size() > 1) {
        std::vector<Needle> out;
        for (auto [from, to] : branches) {
            auto part = needs(t, from, to, strings);
            if (!part) return std::nullopt;
            out.insert(out.end(), part->begin(), part->end());
        }
        return out;
    }
    std::optional<std::vector<Needle>> best;
    for (auto [from, to] : split(t, b, e, "and")) {
        auto part = term_needs(t, from, to, strings);
        if (part && (!best || part->size() < best->size())) best = std::move(part);
    }
    return best;
}

// The string section's modifiers after a value; nothing on a malformed argument list.
std::optional<std::vector<std::string_view>> modifiers(Reader& r) {
    std::vector<std::string_view> out;
    for (;;) {
        auto [w, after] = r.look_word();
        if (w.empty() || (w == "condition" && after == ':')) return out;
        (void)r.word();
        out.push_back(w);
        if (r.peek() == '(') {  // xor(1-255), base64("...")
            int depth = 0;
            do {
                auto tok = r.token();
                if (!tok) return std::nullopt;
                if (tok->raw == "(") ++depth;
                if (tok->raw == ")") --depth;
            } while (depth > 0);
        }
    }
}

// One rule as read; the reader fills the same one for every rule, so its lists keep their room.
struct Rule {
    std::string_view name;
    std::size_t end = 0;
    Strings strings;
    Tokens condition;
};

// One rule from its first word (after any "private" or "global"); false when its shape is not the plain one.
bool read_rule(Reader& r, Rule& rule) {
    rule.strings.clear();
    rule.condition.clear();
    rule.name = r.word();
    if (rule.name.empty()) return false;
    if (r.expect(':'))
        while (r.peek() != '{')
            if (r.word().empty()) return false;
    if (!r.expect('{')) return false;
    auto [section, colon] = r.look_word();
    if (section == "meta" && colon == ':') {
        (void)r.word();
        (void)r.expect(':');
        for (;;) {
            auto [w, after] = r.look_word();
            if ((w == "strings" || w == "condition") && after == ':') break;
            if (w.empty() || r.word().empty() || !r.expect('=')) return false;
            if (r.peek() == '-') (void)r.expect('-');
            auto value = r.token();
            if (!value || (value->kind != Kind::text && value->kind != Kind::number && value->kind != Kind::word))
                return false;
        }
        std::tie(section, colon) = r.look_word();
    }
    if (section == "strings" && colon == ':') {
        (void)r.word();
        (void)r.expect(':');
        while (r.peek() == '$') {
            auto id = r.token();
            if (!id || id->kind != Kind::string_id || id->raw.ends_with('*') || !r.expect('=')) return false;
            std::optional<Needle> base;
            if (r.peek() == '{') {
                (void)r.expect('{');
                const auto body = r.hex_body();
                if (!body) return false;
                auto mods = modifiers(r);
                if (!mods) return false;
                Needle n = hex_needle(*body);
                const bool only_private = std::all_of(mods->begin(), mods->end(), [](auto m) { return m == "private"; });
                rule.strings.emplace_back(std::string(id->raw),
                                          only_private && !fixed_pieces(n).empty() ? std::vector{n} : std::vector<Needle>{});
                continue;
            }
            auto value = r.token();
            if (!value) return false;
            if (value->kind == Kind::text) {
                if (auto bytes = unescape(value->body)) base = plain(std::move(*bytes));
                else return false;
            } else if (value->kind == Kind::regex) {
                if (value->flags.find_first_not_of("is") != std::string_view::npos) return false;
                if (value->flags.find('i') == std::string_view::npos) base = plain(regex_prefix(value->body));
            } else {
                return false;
            }
            auto mods = modifiers(r);
            if (!mods) return false;
            rule.strings.emplace_back(std::string(id->raw), string_needles(std::move(base), *mods));
        }
        std::tie(section, colon) = r.look_word();
    }
    if (section != "condition" || colon != ':') return false;
    (void)r.word();
    (void)r.expect(':');
    for (;;) {
        auto tok = r.token();
        if (!tok) return false;
        if (tok->raw == "}") break;
        if (tok->raw == "{") return false;
        rule.condition.push_back(*tok);
    }
    rule.end = r.pos();
    return true;
}

}  // namespace

std::optional<std::vector<Needle>> condition_needles(std::string_view condition, const Strings& strings) {
    Reader r(condition);
    Tokens tokens;
    while (!r.at_end()) {
        auto tok = r.token();
        if (!tok) return std::nullopt;
        tokens.push_back(*tok);
    }
    return needs(tokens, 0, tokens.size(), strings);
}

std::optional<SourcePlan> plan(std::string_view text) {
    // What is kept of each rule until every condition has been read: where it is and its literals, if any.
    struct Read {
        std::string_view name;
        std::size_t begin, end;
        bool needs;
        std::uint32_t from, to;  // its needles in `out.needles`
    };
    SourcePlan out;
    std::vector<Read> read;
    // A rule another rule's condition names stays with the rules run everywhere, so their set still compiles.
    std::unordered_set<std::string_view> named;
    Reader r(text);
    Rule rule;
    while (!r.at_end()) {
        const std::size_t begin = r.pos();
        const auto w = r.word();
        if (w == "import" || w == "include") {
            auto name = r.token();
            if (!name || name->kind != Kind::text) return std::nullopt;
            continue;
        }
        bool global = false;
        std::string_view kw = w;
        while (kw == "private" || kw == "global") {
            global = global || kw == "global";
            kw = r.word();
        }
        if (kw != "rule" || !read_rule(r, rule)) return std::nullopt;
        for (const auto& tok : rule.condition)
            if (tok.kind == Kind::word) named.insert(tok.raw);
        Read one{rule.name, begin, rule.end, false, static_cast<std::uint32_t>(out.needles.size()), 0};
        if (!global) {
            if (auto need = needs(rule.condition, 0, rule.condition.size(), rule.strings)) {
                one.needs = true;
                out.needles.insert(out.needles.end(), std::make_move_iterator(need->begin()),
                                   std::make_move_iterator(need->end()));
            }
        }
        one.to = static_cast<std::uint32_t>(out.needles.size());
        read.push_back(one);
    }
    out.rules.reserve(read.size());
    std::size_t left_out = 0, kept = 0;
    for (auto& one : read) {
        out.rules.emplace_back(one.name);
        one.needs = one.needs && !named.contains(one.name);
        if (!one.needs) {
            out.always.emplace_back(one.name);
            continue;
        }
        ++left_out;
        // The needles of a rule left out move down over those of the rules that stay.
        for (auto k = one.from; k < one.to; ++k, ++kept)
            if (kept != k) out.needles[kept] = std::move(out.needles[k]);
    }
    out.needles.resize(kept);
    // The rest only matters to the rules run everywhere; without any there is nothing to compile.
    if (out.always.empty()) return out;
    out.rest = std::string(text);
    if (left_out == 0) return out;
    for (const auto& one : read) {
        if (!one.needs) continue;
        for (std::size_t i = one.begin; i < one.end; ++i)
            if (out.rest[i] != '\n') out.rest[i] = ' ';
    }
    return out;
}

namespace {

// Two bitmaps small enough to stay in a core's own cache, each hashed from the piece another way: every sample
// reads the first, the few it lets through the second, and only what passes both looks up its needles.
constexpr unsigned BITS = 20;
constexpr unsigned MAX_STEP = 16;

std::uint32_t piece_key(const unsigned char* p) {
    return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16;
}
std::uint32_t bit_of(std::uint32_t key) { return (key * 0x9E3779B1u) >> (32 - BITS); }
std::uint32_t second_bit_of(std::uint32_t key) { return (key * 0x85EBCA77u) >> (32 - BITS); }
bool has(const std::vector<std::uint64_t>& bits, std::uint32_t bit) { return (bits[bit / 64] >> (bit % 64)) & 1; }
void set(std::vector<std::uint64_t>& bits, std::uint32_t bit) { bits[bit / 64] |= std::uint64_t{1} << (bit % 64); }

// Bytes that fill ordinary programs and texts; a piece made of them is a poor one to watch for.
unsigned commonness(const unsigned char* p) {
    unsigned n = 0;
    for (int i = 0; i < 3; ++i) {
        const unsigned char c = p[i];
        n += c == 0 || c == 0xff || c == ' ' || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
    }
    return n;
}

// Whether pieces at these offsets put one on a sample every `step` bytes wherever the needle sits: one at each
// residue of the step.
bool covers(const std::uint32_t* offsets, std::size_t count, unsigned step) {
    std::uint32_t seen = 0;
    for (std::size_t i = 0; i < count; ++i) seen |= std::uint32_t{1} << (offsets[i] % step);
    return seen == (std::uint32_t{1} << step) - 1;
}

}  // namespace

namespace {

// How many picks took each piece so far, open-addressed and sized from the most picks there can be: a slot holds
// the piece above a count (at most 255, which is already far past what the choice weighs).
class PieceCounts {
public:
    explicit PieceCounts(std::size_t most) {
        std::size_t size = 16;
        while (size < most + most / 2) size *= 2;
        slots_.assign(size, 0);
    }
    [[nodiscard]] std::uint32_t of(std::uint32_t key) const { return slots_[slot(key)] & 0xFF; }
    // Whether the piece is new.
    bool add(std::uint32_t key) {
        auto& s = slots_[slot(key)];
        const bool fresh = s == 0;
        if ((s & 0xFF) != 0xFF) s = key << 8 | ((s & 0xFF) + 1);
        return fresh;
    }

private:
    // The key's slot, or the empty one where it would go; never full, as only picks are added.
    [[nodiscard]] std::size_t slot(std::uint32_t key) const {
        const std::size_t mask = slots_.size() - 1;
        std::size_t i = bit_of(key) & mask;
        while (slots_[i] != 0 && slots_[i] >> 8 != key) i = (i + 1) & mask;
        return i;
    }
    std::vector<std::uint32_t> slots_;  // 0: empty (a used slot counts at least 1)
};

}  // namespace

Search::Search(const std::vector<Needle>& needles) {
    // Each distinct needle once, in the order of its first appearance.
    std::vector<std::uint32_t> order(needles.size());
    for (std::uint32_t k = 0; k < order.size(); ++k) order[k] = k;
    const auto key_of = [&](std::uint32_t k) {
        return std::pair<const std::string&, const std::string&>(needles[k].bytes, needles[k].mask);
    };
    std::stable_sort(order.begin(), order.end(), [&](auto a, auto b) { return key_of(a) < key_of(b); });
    order.erase(std::unique(order.begin(), order.end(), [&](auto a, auto b) { return key_of(a) == key_of(b); }),
                order.end());
    std::sort(order.begin(), order.end());
    if (order.empty()) return;

    // The step must suit every needle at once: a needle covered at some step need not be at a smaller one (pieces
    // at 0, 4 and 8 meet every residue of 3 but only one of 2). Consecutive pieces, as every text needle has, cover
    // each step up to their count; the others are tried at each step.
    std::size_t fewest = MAX_STEP;
    std::vector<std::uint32_t> gappy;
    std::vector<std::pair<std::size_t, std::size_t>> gappy_at;  // each such needle's offsets in `gappy`
    std::size_t total = 0;
    for (auto k : order) {
        total += needles[k].bytes.size();
        if (needles[k].mask.empty()) {  // every byte fixed
            if (needles[k].bytes.size() < 3) return;  // unusable: step_ stays 0
            fewest = std::min(fewest, needles[k].bytes.size() - 2);
            continue;
        }
        const auto offsets = fixed_pieces(needles[k]);
        if (offsets.empty()) return;  // unusable
        if (offsets.back() - offsets.front() + 1 == offsets.size()) {
            fewest = std::min(fewest, offsets.size());
        } else {
            gappy_at.emplace_back(gappy.size(), offsets.size());
            gappy.insert(gappy.end(), offsets.begin(), offsets.end());
        }
    }
    unsigned step = 1;
    for (auto s = static_cast<unsigned>(fewest); s > 1 && step == 1; --s)
        if (std::all_of(gappy_at.begin(), gappy_at.end(),
                        [&](auto at) { return covers(gappy.data() + at.first, at.second, s); }))
            step = s;
    bytes_.reserve(total);
    needles_.reserve(order.size());
    for (auto k : order) {
        const Needle& n = needles[k];
        const bool masked = !n.mask.empty() && n.mask.find('\0') != std::string::npos;
        needles_.push_back({static_cast<std::uint32_t>(bytes_.size()), static_cast<std::uint32_t>(n.bytes.size()),
                            masked ? static_cast<std::uint32_t>(masks_.size()) : Span::PLAIN});
        bytes_ += n.bytes;
        if (masked) masks_ += n.mask;
        longest_ = std::max(longest_, n.bytes.size());
    }
    step_ = step;
}

const Search::Tables& Search::tables() const {
    std::call_once(built_, [this] {
        auto& t = tables_;
        t.bits.assign((std::size_t{1} << BITS) / 64, 0);
        t.second.assign((std::size_t{1} << BITS) / 64, 0);
        struct Pick {
            std::uint32_t key;
            At at;
        };
        std::vector<Pick> picks;
        picks.reserve(needles_.size() * step_);
        PieceCounts shared(needles_.size() * step_);
        std::size_t distinct = 0;
        std::vector<std::uint32_t> offsets;
        for (std::uint32_t k = 0; k < needles_.size(); ++k) {
            const Span& n = needles_[k];
            const auto* bytes = reinterpret_cast<const unsigned char*>(bytes_.data()) + n.at;
            offsets.clear();
            for (std::uint32_t o = 0; o + 3 <= n.size; ++o)
                if (n.mask == Span::PLAIN || (masks_[n.mask + o] && masks_[n.mask + o + 1] && masks_[n.mask + o + 2]))
                    offsets.push_back(o);
            for (unsigned r = 0; r < step_; ++r) {
                // Of the pieces on this residue, the rarest-looking one that fewest needles share.
                std::optional<std::uint32_t> best;
                std::size_t best_cost = 0;
                for (std::uint32_t o : offsets) {
                    if (o % step_ != r) continue;
                    const std::size_t cost = commonness(bytes + o) * 64 + shared.of(piece_key(bytes + o));
                    if (!best || cost < best_cost) best = o, best_cost = cost;
                }
                const std::uint32_t key = piece_key(bytes + *best);
                distinct += shared.add(key);
                picks.push_back({key, {k, *best}});
                set(t.bits, bit_of(key));
                set(t.second, second_bit_of(key));
            }
        }
        // The order of a piece's places does not matter: any one of them found is enough.
        std::sort(picks.begin(), picks.end(), [](const Pick& a, const Pick& b) {
            return a.key != b.key               ? a.key < b.key
                   : a.at.needle != b.at.needle ? a.at.needle < b.at.needle
                                                : a.at.offset < b.at.offset;
        });
        t.keys.reserve(distinct);
        t.starts.reserve(distinct + 1);
        t.at.reserve(picks.size());
        for (const auto& pick : picks) {
            if (t.keys.empty() || t.keys.back() != pick.key) {
                t.keys.push_back(pick.key);
                t.starts.push_back(static_cast<std::uint32_t>(t.at.size()));
            }
            t.at.push_back(pick.at);
        }
        t.starts.push_back(static_cast<std::uint32_t>(t.at.size()));
    });
    return tables_;
}

bool Search::verify(const Tables& t, const unsigned char* data, std::size_t size, std::size_t at,
                    std::uint32_t key) const {
    if (!has(t.second, second_bit_of(key))) return false;
    const auto found = std::lower_bound(t.keys.begin(), t.keys.end(), key);
    if (found == t.keys.end() || *found != key) return false;
    const auto index = static_cast<std::size_t>(found - t.keys.begin());
    for (auto i = t.starts[index]; i < t.starts[index + 1]; ++i) {
        const At& a = t.at[i];
        if (at < a.offset) continue;
        const std::size_t from = at - a.offset;
        const Span& n = needles_[a.needle];
        if (from + n.size > size) continue;
        const char* bytes = bytes_.data() + n.at;
        if (n.mask == Span::PLAIN) {
            if (std::memcmp(data + from, bytes, n.size) == 0) return true;
            continue;
        }
        const char* mask = masks_.data() + n.mask;
        bool same = true;
        for (std::size_t j = 0; j < n.size && same; ++j)
            same = !mask[j] || static_cast<char>(data[from + j]) == bytes[j];
        if (same) return true;
    }
    return false;
}

bool Search::any(const unsigned char* data, std::size_t size) const {
    if (step_ == 0 || size < 3) return false;
    const Tables& t = tables();
    const std::size_t s = step_;
    const auto test = [&](std::uint32_t key) { return has(t.bits, bit_of(key)); };
    const auto load = [&](std::size_t i) {
        if constexpr (std::endian::native == std::endian::little) {
            std::uint32_t v;
            std::memcpy(&v, data + i, 4);
            return v & 0xFFFFFFu;
        } else {
            return piece_key(data + i);
        }
    };
    std::size_t i = 0;
    // Four samples at a time, so their bitmap reads overlap; four bytes are read at each.
    for (; i + 3 * s + 4 <= size; i += 4 * s) {
        const std::uint32_t k0 = load(i), k1 = load(i + s), k2 = load(i + 2 * s), k3 = load(i + 3 * s);
        if ((test(k0) | test(k1) | test(k2) | test(k3)) == 0) continue;
        if ((test(k0) && verify(t, data, size, i, k0)) || (test(k1) && verify(t, data, size, i + s, k1)) ||
            (test(k2) && verify(t, data, size, i + 2 * s, k2)) || (test(k3) && verify(t, data, size, i + 3 * s, k3)))
            return true;
    }
    for (; i + 3 <= size; i += s) {
        const std::uint32_t key = piece_key(data + i);
        if (test(key) && verify(t, data, size, i, key)) return true;
    }
    return false;
}

}  // namespace vusk_core::security::malware::prefilter
