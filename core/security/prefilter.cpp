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
    for (std::size_t o = 0; o + 3 <= n.bytes.size(); ++o)
        if (n.mask[o] && n.mask[o + 1] && n.mask[o + 2]) out.push_back(static_cast<std::uint32_t>(o));
    return out;
}

Needle plain(std::string bytes) {
    Needle n{std::move(bytes), {}};
    n.mask.assign(n.bytes.size(), '\xff');
    return n;
}

Needle widened(const Needle& n) {
    Needle out;
    for (std::size_t i = 0; i < n.bytes.size(); ++i) {
        out.bytes += n.bytes[i];
        out.bytes += '\0';
        out.mask += n.mask[i];
        out.mask += '\xff';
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

struct Rule {
    std::string name;
    std::size_t begin = 0, end = 0;
    bool global = false;
    Strings strings;
    Tokens condition;
};

// One rule from its first word (after any "private" or "global"); nothing when its shape is not the plain one.
std::optional<Rule> read_rule(Reader& r, std::size_t begin, bool global) {
    Rule rule{.name = {}, .begin = begin, .end = 0, .global = global, .strings = {}, .condition = {}};
    rule.name = std::string(r.word());
    if (rule.name.empty()) return std::nullopt;
    if (r.expect(':'))
        while (r.peek() != '{')
            if (r.word().empty()) return std::nullopt;
    if (!r.expect('{')) return std::nullopt;
    auto [section, colon] = r.look_word();
    if (section == "meta" && colon == ':') {
        (void)r.word();
        (void)r.expect(':');
        for (;;) {
            auto [w, after] = r.look_word();
            if ((w == "strings" || w == "condition") && after == ':') break;
            if (w.empty() || r.word().empty() || !r.expect('=')) return std::nullopt;
            if (r.peek() == '-') (void)r.expect('-');
            auto value = r.token();
            if (!value || (value->kind != Kind::text && value->kind != Kind::number && value->kind != Kind::word))
                return std::nullopt;
        }
        std::tie(section, colon) = r.look_word();
    }
    if (section == "strings" && colon == ':') {
        (void)r.word();
        (void)r.expect(':');
        while (r.peek() == '$') {
            auto id = r.token();
            if (!id || id->kind != Kind::string_id || id->raw.ends_with('*') || !r.expect('=')) return std::nullopt;
            std::optional<Needle> base;
            if (r.peek() == '{') {
                (void)r.expect('{');
                const auto body = r.hex_body();
                if (!body) return std::nullopt;
                auto mods = modifiers(r);
                if (!mods) return std::nullopt;
                Needle n = hex_needle(*body);
                const bool only_private = std::all_of(mods->begin(), mods->end(), [](auto m) { return m == "private"; });
                rule.strings.emplace_back(std::string(id->raw),
                                          only_private && !fixed_pieces(n).empty() ? std::vector{n} : std::vector<Needle>{});
                continue;
            }
            auto value = r.token();
            if (!value) return std::nullopt;
            if (value->kind == Kind::text) {
                if (auto bytes = unescape(value->body)) base = plain(std::move(*bytes));
                else return std::nullopt;
            } else if (value->kind == Kind::regex) {
                if (value->flags.find_first_not_of("is") != std::string_view::npos) return std::nullopt;
                if (value->flags.find('i') == std::string_view::npos) base = plain(regex_prefix(value->body));
            } else {
                return std::nullopt;
            }
            auto mods = modifiers(r);
            if (!mods) return std::nullopt;
            rule.strings.emplace_back(std::string(id->raw), string_needles(std::move(base), *mods));
        }
        std::tie(section, colon) = r.look_word();
    }
    if (section != "condition" || colon != ':') return std::nullopt;
    (void)r.word();
    (void)r.expect(':');
    for (;;) {
        auto tok = r.token();
        if (!tok) return std::nullopt;
        if (tok->raw == "}") break;
        if (tok->raw == "{") return std::nullopt;
        rule.condition.push_back(*tok);
    }
    rule.end = r.pos();
    return rule;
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
    Reader r(text);
    std::vector<Rule> rules;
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
        if (kw != "rule") return std::nullopt;
        auto rule = read_rule(r, begin, global);
        if (!rule) return std::nullopt;
        rules.push_back(std::move(*rule));
    }
    // A rule another rule's condition names stays with the rules run everywhere, so their set still compiles.
    std::unordered_set<std::string_view> named;
    for (const auto& rule : rules)
        for (const auto& tok : rule.condition)
            if (tok.kind == Kind::word) named.insert(tok.raw);
    SourcePlan out;
    out.rest = std::string(text);
    for (const auto& rule : rules) {
        out.rules.push_back(rule.name);
        std::optional<std::vector<Needle>> need;
        if (!rule.global && !named.contains(rule.name))
            need = needs(rule.condition, 0, rule.condition.size(), rule.strings);
        if (!need) {
            out.always.push_back(rule.name);
            continue;
        }
        out.needles.insert(out.needles.end(), need->begin(), need->end());
        for (std::size_t i = rule.begin; i < rule.end; ++i)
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

// The largest sampling step at which every placement of the needle puts one of its fixed pieces on a sample.
unsigned step_for(const std::vector<std::uint32_t>& offsets) {
    for (unsigned s = MAX_STEP; s > 1; --s) {
        bool covered = true;
        for (unsigned r = 0; r < s && covered; ++r)
            covered = std::any_of(offsets.begin(), offsets.end(), [&](std::uint32_t o) { return o % s == r; });
        if (covered) return s;
    }
    return 1;
}

}  // namespace

Search::Search(const std::vector<Needle>& needles) {
    std::unordered_set<std::string> seen;  // bytes then mask, of equal lengths
    for (const auto& n : needles)
        if (seen.insert(n.bytes + n.mask).second) needles_.push_back(n);
    std::vector<std::vector<std::uint32_t>> offsets;
    unsigned step = MAX_STEP;
    for (const auto& n : needles_) {
        longest_ = std::max(longest_, n.bytes.size());
        offsets.push_back(fixed_pieces(n));
        if (offsets.back().empty()) return;  // unusable: step_ stays 0
        step = std::min(step, step_for(offsets.back()));
    }
    if (needles_.empty()) return;
    bits_.assign((std::size_t{1} << BITS) / 64, 0);
    second_.assign((std::size_t{1} << BITS) / 64, 0);
    for (std::uint32_t k = 0; k < needles_.size(); ++k) {
        const auto* bytes = reinterpret_cast<const unsigned char*>(needles_[k].bytes.data());
        for (unsigned r = 0; r < step; ++r) {
            // Of the pieces on this residue, the rarest-looking one that fewest needles share.
            std::optional<std::uint32_t> best;
            std::size_t best_cost = 0;
            for (std::uint32_t o : offsets[k]) {
                if (o % step != r) continue;
                const auto found = pieces_.find(piece_key(bytes + o));
                const std::size_t cost = commonness(bytes + o) * 64 + (found == pieces_.end() ? 0 : found->second.size());
                if (!best || cost < best_cost) best = o, best_cost = cost;
            }
            const std::uint32_t key = piece_key(bytes + *best);
            auto& at = pieces_[key];
            if (std::none_of(at.begin(), at.end(), [&](const At& a) { return a.needle == k && a.offset == *best; }))
                at.push_back({k, *best});
            set(bits_, bit_of(key));
            set(second_, second_bit_of(key));
        }
    }
    step_ = step;
}

bool Search::verify(const unsigned char* data, std::size_t size, std::size_t at, std::uint32_t key) const {
    if (!has(second_, second_bit_of(key))) return false;
    const auto found = pieces_.find(key);
    if (found == pieces_.end()) return false;
    for (const At& a : found->second) {
        if (at < a.offset) continue;
        const std::size_t from = at - a.offset;
        const Needle& n = needles_[a.needle];
        if (from + n.bytes.size() > size) continue;
        bool same = true;
        for (std::size_t i = 0; i < n.bytes.size() && same; ++i)
            same = !n.mask[i] || static_cast<char>(data[from + i]) == n.bytes[i];
        if (same) return true;
    }
    return false;
}

bool Search::any(const unsigned char* data, std::size_t size) const {
    if (step_ == 0 || size < 3) return false;
    const std::size_t s = step_;
    const auto test = [&](std::uint32_t key) { return has(bits_, bit_of(key)); };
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
        if ((test(k0) && verify(data, size, i, k0)) || (test(k1) && verify(data, size, i + s, k1)) ||
            (test(k2) && verify(data, size, i + 2 * s, k2)) || (test(k3) && verify(data, size, i + 3 * s, k3)))
            return true;
    }
    for (; i + 3 <= size; i += s) {
        const std::uint32_t key = piece_key(data + i);
        if (test(key) && verify(data, size, i, key)) return true;
    }
    return false;
}

}  // namespace vusk_core::security::malware::prefilter
