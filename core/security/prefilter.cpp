// The rule-source reader and the literal search of the threat scan's pre-filter. The reader knows the plain shape
// of a rule (meta, strings, condition) and only the conditions that cannot hold without a string; whatever else it
// meets keeps the rule (or, when the rule's end cannot be told, the whole source) with the rules run everywhere.
#include "prefilter.hpp"

#include <algorithm>
#include <bit>
#include <cstring>
#include <functional>
#include <unordered_set>
#include <utility>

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
    out.reserve(body.size());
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
    out.bytes.reserve(body.size() / 2 + 1);
    out.mask.reserve(body.size() / 2 + 1);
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
    // Trimmed in place: no second copy of the bytes.
    out.bytes.erase(last + 1);
    out.mask.erase(last + 1);
    out.bytes.erase(0, first);
    out.mask.erase(0, first);
    return out;
}

// Appends the offsets of the needle's three-byte pieces whose bytes are all fixed.
void fixed_pieces(const Needle& n, std::vector<std::uint32_t>& out) {
    const bool plain = n.mask.empty();
    for (std::size_t o = 0; o + 3 <= n.bytes.size(); ++o)
        if (plain || (n.mask[o] && n.mask[o + 1] && n.mask[o + 2])) out.push_back(static_cast<std::uint32_t>(o));
}

bool has_fixed_piece(const Needle& n) {
    if (n.mask.empty()) return n.bytes.size() >= 3;
    for (std::size_t o = 0; o + 3 <= n.bytes.size(); ++o)
        if (n.mask[o] && n.mask[o + 1] && n.mask[o + 2]) return true;
    return false;
}

Needle plain(std::string bytes) { return Needle{std::move(bytes), {}}; }

Needle widened(const Needle& n) {
    Needle out;
    out.bytes.reserve(2 * n.bytes.size());
    if (!n.mask.empty()) out.mask.reserve(2 * n.mask.size());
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

// Appends a text or regular-expression string's needles by its modifiers: ascii and wide give their forms,
// fullword and private change nothing the needles rely on; any other modifier (nocase, xor, base64, ...) gives
// none.
void add_string_needles(std::optional<Needle> base, const std::vector<std::string_view>& modifiers,
                        std::vector<Needle>& pool) {
    bool ascii = false, wide = false;
    for (auto m : modifiers) {
        if (m == "ascii") ascii = true;
        else if (m == "wide") wide = true;
        else if (m != "fullword" && m != "private") return;
    }
    if (!base || !has_fixed_piece(*base)) return;
    if (!wide) {
        pool.push_back(std::move(*base));
        return;
    }
    // Only ASCII widens to the zero-interleaved bytes for certain.
    if (std::any_of(base->bytes.begin(), base->bytes.end(), [](char c) { return (c & 0x80) != 0; })) return;
    Needle w = widened(*base);
    if (ascii) pool.push_back(std::move(*base));
    pool.push_back(std::move(w));
}

// The strings of the rule being read: each one's name as written and its needles, `pool[from]` up to `pool[to]`
// (none: the string gives none). One pool for the rule, refilled for the next, rather than a list per string.
struct StringDef {
    std::string_view name;
    std::uint32_t from, to;
    [[nodiscard]] bool none() const { return from == to; }
};
struct Strings {
    std::vector<StringDef> defs;
    std::vector<Needle> pool;
};

// Ranges of a pool's needles that a condition needs; one list, reused, rather than copies of the needles.
using Ranges = std::vector<std::pair<std::uint32_t, std::uint32_t>>;
using Tokens = std::vector<Token>;

std::size_t needles_in(const Ranges& r, std::size_t from) {
    std::size_t n = 0;
    for (std::size_t i = from; i < r.size(); ++i) n += r[i].second - r[i].first;
    return n;
}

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

// Calls `part(from, to)` for each part between the words `sep` at nesting level 0 while it returns true; false
// when it stopped.
template <class Part>
bool each_part(const Tokens& t, std::size_t b, std::size_t e, std::string_view sep, Part&& part) {
    int depth = 0;
    std::size_t from = b;
    for (std::size_t i = b; i < e; ++i) {
        if (t[i].raw == "(" || t[i].raw == "[") ++depth;
        if (t[i].raw == ")" || t[i].raw == "]") --depth;
        if (depth == 0 && t[i].kind == Kind::word && t[i].raw == sep) {
            if (!part(from, i)) return false;
            from = i + 1;
        }
    }
    return part(from, e);
}

bool splits(const Tokens& t, std::size_t b, std::size_t e, std::string_view sep) {
    std::size_t parts = 0;
    (void)each_part(t, b, e, sep, [&](std::size_t, std::size_t) { return ++parts < 2; });
    return parts > 1;
}

bool needs(const Tokens& t, std::size_t b, std::size_t e, const Strings& strings, Ranges& out);

// Whether the condition nests no deeper than the reading below recurses; each level scans its range, so the
// bound also keeps that work linear in the condition's length.
bool shallow(const Tokens& t) {
    std::size_t depth = 0;
    for (const auto& tok : t) {
        if (tok.raw == "(" || tok.raw == "[") {
            if (++depth > MAX_NESTING) return false;
        } else if ((tok.raw == ")" || tok.raw == "]") && depth > 0) {
            --depth;
        }
    }
    return true;
}

// Calls `member` for each string a set names: "them", or a parenthesised list of names and name prefixes
// ("$a*"); false when the set is not one of these or a name matches no string.
template <class Member>
bool each_in_set(const Tokens& t, std::size_t b, std::size_t e, const Strings& strings, Member&& member) {
    if (e - b == 1 && t[b].kind == Kind::word && t[b].raw == "them") {
        for (const auto& s : strings.defs) member(s);
        return true;
    }
    if (e - b < 3 || t[b].raw != "(" || closing(t, b, e) != e - 1) return false;
    for (std::size_t i = b + 1; i < e - 1; i += 2) {
        if (t[i].kind != Kind::string_id || t[i].raw == "$" || (i + 1 < e - 1 && t[i + 1].raw != ",")) return false;
        const std::string_view name = t[i].raw;
        const bool prefix = name.ends_with('*');
        const std::string_view stem = prefix ? name.substr(0, name.size() - 1) : name;
        bool any = false;
        for (const auto& s : strings.defs)
            if (prefix ? s.name.starts_with(stem) : s.name == stem) {
                member(s);
                any = true;
            }
        if (!any) return false;
    }
    return true;
}

// One term of an "and": a string by name, "N of", "any of" or "all of" a set, or a parenthesised condition.
// Appends its needles' ranges; false, with `out` as it was, when the term can hold without them.
bool term_needs(const Tokens& t, std::size_t b, std::size_t e, const Strings& strings, Ranges& out) {
    if (b >= e) return false;
    if (t[b].raw == "(" && closing(t, b, e) == e - 1) return needs(t, b + 1, e - 1, strings, out);
    if (e - b == 1 && t[b].kind == Kind::string_id && !t[b].raw.ends_with('*')) {
        for (const auto& s : strings.defs)
            if (s.name == t[b].raw) {
                if (s.none()) return false;
                out.emplace_back(s.from, s.to);
                return true;
            }
        return false;
    }
    if (e - b < 3 || t[b + 1].raw != "of") return false;
    const std::string_view count = t[b].raw;
    const bool all = t[b].kind == Kind::word && count == "all";
    const bool some = (t[b].kind == Kind::word && count == "any") ||
                      (t[b].kind == Kind::number && std::all_of(count.begin(), count.end(), digit) &&
                       count.find_first_not_of('0') != std::string_view::npos);
    if (!all && !some) return false;
    const std::size_t start = out.size();
    std::size_t members = 0;
    bool without = false;
    // All of a set: its first string with needles is enough. Some of it: each string needs its own.
    const bool set = each_in_set(t, b + 2, e, strings, [&](const StringDef& s) {
        ++members;
        if (s.none()) without = true;
        else if (!all || out.size() == start) out.emplace_back(s.from, s.to);
    });
    if (!set || members == 0 || (all ? out.size() == start : without)) {
        out.resize(start);
        return false;
    }
    return true;
}

// What a condition cannot hold without: every branch of an "or" needs its own, one term of an "and" suffices
// (the one with the fewest needles, the first of equals). Appends to `out`; false, `out` as it was, when the
// condition can hold without any string.
bool needs(const Tokens& t, std::size_t b, std::size_t e, const Strings& strings, Ranges& out) {
    const std::size_t start = out.size();
    if (splits(t, b, e, "or")) {
        if (each_part(t, b, e, "or", [&](std::size_t from, std::size_t to) { return needs(t, from, to, strings, out); }))
            return true;
        out.resize(start);
        return false;
    }
    bool found = false;
    std::size_t fewest = 0;
    (void)each_part(t, b, e, "and", [&](std::size_t from, std::size_t to) {
        const std::size_t at = out.size();
        if (!term_needs(t, from, to, strings, out)) return true;
        const std::size_t n = needles_in(out, at);
        if (found && n >= fewest) {
            out.resize(at);
        } else {
            out.erase(out.begin() + static_cast<std::ptrdiff_t>(start), out.begin() + static_cast<std::ptrdiff_t>(at));
            found = true;
            fewest = n;
        }
        return true;
    });
    return found;
}

// The string section's modifiers after a value, into `out`; false on a malformed argument list.
bool modifiers(Reader& r, std::vector<std::string_view>& out) {
    out.clear();
    for (;;) {
        auto [w, after] = r.look_word();
        if (w.empty() || (w == "condition" && after == ':')) return true;
        (void)r.word();
        out.push_back(w);
        if (r.peek() == '(') {  // xor(1-255), base64("...")
            int depth = 0;
            do {
                auto tok = r.token();
                if (!tok) return false;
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
    std::vector<std::string_view> modifiers;
};

// One rule from its first word (after any "private" or "global"); false when its shape is not the plain one.
bool read_rule(Reader& r, Rule& rule) {
    rule.strings.defs.clear();
    rule.strings.pool.clear();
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
    auto& pool = rule.strings.pool;
    if (section == "strings" && colon == ':') {
        (void)r.word();
        (void)r.expect(':');
        while (r.peek() == '$') {
            auto id = r.token();
            if (!id || id->kind != Kind::string_id || id->raw.ends_with('*') || !r.expect('=')) return false;
            const auto from = static_cast<std::uint32_t>(pool.size());
            if (r.peek() == '{') {
                (void)r.expect('{');
                const auto body = r.hex_body();
                if (!body) return false;
                if (!modifiers(r, rule.modifiers)) return false;
                Needle n = hex_needle(*body);
                const bool only_private = std::all_of(rule.modifiers.begin(), rule.modifiers.end(),
                                                      [](auto m) { return m == "private"; });
                if (only_private && has_fixed_piece(n)) pool.push_back(std::move(n));
                rule.strings.defs.push_back({id->raw, from, static_cast<std::uint32_t>(pool.size())});
                continue;
            }
            std::optional<Needle> base;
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
            if (!modifiers(r, rule.modifiers)) return false;
            add_string_needles(std::move(base), rule.modifiers, pool);
            rule.strings.defs.push_back({id->raw, from, static_cast<std::uint32_t>(pool.size())});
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

std::optional<std::vector<Needle>> condition_needles(
    std::string_view condition, const std::vector<std::pair<std::string, std::vector<Needle>>>& strings) {
    Reader r(condition);
    Tokens tokens;
    while (!r.at_end()) {
        auto tok = r.token();
        if (!tok) return std::nullopt;
        tokens.push_back(*tok);
    }
    Strings defs;
    for (const auto& [name, needles] : strings) {
        const auto from = static_cast<std::uint32_t>(defs.pool.size());
        defs.pool.insert(defs.pool.end(), needles.begin(), needles.end());
        defs.defs.push_back({name, from, static_cast<std::uint32_t>(defs.pool.size())});
    }
    Ranges picked;
    if (!shallow(tokens) || !needs(tokens, 0, tokens.size(), defs, picked)) return std::nullopt;
    std::vector<Needle> out;
    for (auto [from, to] : picked) out.insert(out.end(), defs.pool.begin() + from, defs.pool.begin() + to);
    return out;
}

std::optional<std::string> nesting_problem(std::string_view text) {
    Reader r(text);
    std::size_t depth = 0;
    while (!r.at_end()) {
        const auto tok = r.token();
        if (!tok) return std::nullopt;  // a form this reader does not know: libyara judges it
        if (tok->raw == "(" || tok->raw == "[") {
            if (++depth > MAX_NESTING)
                return "a condition nests deeper than " + std::to_string(MAX_NESTING) + " levels";
        } else if ((tok->raw == ")" || tok->raw == "]") && depth > 0) {
            --depth;
        }
    }
    return std::nullopt;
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
    {
        // Room for about as many rules and needles as the text's words "rule" and strings' "$" suggest, so the
        // lists are not grown and copied as they fill.
        const auto occurrences = [&](std::string_view what) {
            std::size_t n = 0;
            for (auto at = text.find(what); at != std::string_view::npos; at = text.find(what, at + what.size())) ++n;
            return n;
        };
        const std::size_t rules = occurrences("rule");
        read.reserve(rules);
        out.rules.reserve(rules);
        out.needles.reserve(occurrences("$"));
    }
    // A rule another rule's condition names stays with the rules run everywhere, so their set still compiles.
    std::unordered_set<std::string_view> named;
    Reader r(text);
    Rule rule;
    Ranges picked;
    std::vector<char> taken;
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
        picked.clear();
        if (!global && shallow(rule.condition) && needs(rule.condition, 0, rule.condition.size(), rule.strings, picked)) {
            one.needs = true;
            // Moved out of the rule's pool, each once even when the condition names a string twice.
            taken.assign(rule.strings.pool.size(), 0);
            for (auto [from, to] : picked)
                for (auto k = from; k < to; ++k)
                    if (!std::exchange(taken[k], 1)) out.needles.push_back(std::move(rule.strings.pool[k]));
        }
        one.to = static_cast<std::uint32_t>(out.needles.size());
        read.push_back(one);
    }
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

Search::Search(std::vector<Needle> needles) {
    if (needles.empty()) return;
    // The step must suit every needle at once: a needle covered at some step need not be at a smaller one (pieces
    // at 0, 4 and 8 meet every residue of 3 but only one of 2). Consecutive pieces, as every text needle has, cover
    // each step up to their count; the others are tried at each step. A needle given twice weighs as once.
    std::size_t fewest = MAX_STEP;
    std::vector<std::uint32_t> gappy;
    std::vector<std::pair<std::size_t, std::size_t>> gappy_at;  // each such needle's offsets in `gappy`
    for (const Needle& n : needles) {
        longest_ = std::max(longest_, n.bytes.size());
        if (n.mask.empty()) {  // every byte fixed
            if (n.bytes.size() < 3) return;  // unusable: step_ stays 0
            fewest = std::min(fewest, n.bytes.size() - 2);
            continue;
        }
        const std::size_t at = gappy.size();
        fixed_pieces(n, gappy);
        const std::size_t count = gappy.size() - at;
        if (count == 0) return;  // unusable
        if (gappy.back() - gappy[at] + 1 == count) {
            fewest = std::min(fewest, count);
            gappy.resize(at);
        } else {
            gappy_at.emplace_back(at, count);
        }
    }
    unsigned step = 1;
    for (auto s = static_cast<unsigned>(fewest); s > 1 && step == 1; --s)
        if (std::all_of(gappy_at.begin(), gappy_at.end(),
                        [&](auto at) { return covers(gappy.data() + at.first, at.second, s); }))
            step = s;
    step_ = step;
    given_ = std::move(needles);
}

void Search::flatten() const {
    // Each distinct needle once, in the order of its first appearance: an open-addressed table of indices, hashed
    // from the bytes, rather than a sort of the needles.
    std::vector<std::uint32_t> order;
    order.reserve(given_.size());
    std::size_t total = 0, masked_total = 0;
    {
        std::size_t size = 16;
        while (size < 2 * given_.size()) size *= 2;
        constexpr std::uint32_t EMPTY = 0xFFFFFFFF;
        std::vector<std::uint32_t> slots(size, EMPTY);
        const std::hash<std::string_view> hash;
        for (std::uint32_t k = 0; k < given_.size(); ++k) {
            const Needle& n = given_[k];
            std::size_t i = (hash(n.bytes) ^ hash(n.mask) * 0x9E3779B97F4A7C15ull) & (size - 1);
            while (slots[i] != EMPTY && !(given_[slots[i]] == n)) i = (i + 1) & (size - 1);
            if (slots[i] != EMPTY) continue;
            slots[i] = k;
            order.push_back(k);
            total += n.bytes.size();
            masked_total += n.mask.size();
        }
    }
    bytes_.reserve(total);
    masks_.reserve(masked_total);
    needles_.reserve(order.size());
    for (auto k : order) {
        const Needle& n = given_[k];
        const bool masked = !n.mask.empty() && n.mask.find('\0') != std::string::npos;
        needles_.push_back({static_cast<std::uint32_t>(bytes_.size()), static_cast<std::uint32_t>(n.bytes.size()),
                            masked ? static_cast<std::uint32_t>(masks_.size()) : Span::PLAIN});
        bytes_ += n.bytes;
        if (masked) masks_ += n.mask;
    }
    std::vector<Needle>().swap(given_);
}

const Search::Tables& Search::tables() const {
    std::call_once(built_, [this] {
        flatten();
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
