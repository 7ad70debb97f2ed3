/*
 * Checks the threat scan against plain libyara, then the parts behind its pre-filter one by one.
 * For the comparison, a rule source goes both into a `malware::Engine`, which scans files written
 * to a temporary directory, and into `Plain`, which runs each rule over the same bytes in memory;
 * the first rule reported must agree. Other tests call `plan`, `condition_needles` and
 * `nesting_problem` directly to see which rules are left out and on which literals, or give
 * `Search` needles at chosen places. The last group covers files read in pieces and the message
 * given for a source that does not compile.
 */
#include "prefilter.hpp"

#include <yara.h>

#include <gtest/gtest.h>

#include <random>

#include <vusk_core/security/malware.hpp>

#include "../engine/test_support.hpp"

namespace malware = vusk_core::security::malware;
namespace prefilter = malware::prefilter;
using vusk_test::TempDir;
using vusk_test::write_file;

namespace {

// Returning null makes libyara refuse the include, so a rule source under test cannot pull in a
// file from disk. `Plain` and the error message test both install it; the latter counts on an
// `include` line being a compile error.
const char* no_include(const char*, const char*, const char*, void*) { return nullptr; }

// libyara's callback for one scan; `user` is the `std::string` that `Plain::first` passes in.
// Aborting at the first matching rule leaves that rule's identifier in the string, where carrying
// on would overwrite it with each later match.
int first_rule(YR_SCAN_CONTEXT*, int message, void* data, void* user) {
    // libyara also calls back for rules that do not match, for module imports and at the end of
    // the scan; `data` is a matching rule only for this message, so the cast below depends on the
    // check.
    if (message != CALLBACK_MSG_RULE_MATCHING) return CALLBACK_CONTINUE;
    *static_cast<std::string*>(user) = static_cast<const YR_RULE*>(data)->identifier;
    return CALLBACK_ABORT;
}

// Plain libyara over one source: every rule run on every file.
class Plain {
public:
    // Compiles the source under the same name, "xprotect", that `engine_of` gives it. The static
    // initialises libyara once per process, before the first compiler is created. A source that
    // does not compile fails the test and leaves `rules_` null.
    explicit Plain(const std::string& source) {
        static const int ready = yr_initialize();
        (void)ready;
        YR_COMPILER* compiler = nullptr;
        EXPECT_EQ(yr_compiler_create(&compiler), ERROR_SUCCESS);
        yr_compiler_set_include_callback(compiler, &no_include, nullptr, nullptr);
        // The call returns the number of errors, so zero means compiled. libyara does not allow
        // asking for the rules after an error, hence the branch below.
        const bool compiled = yr_compiler_add_string(compiler, source.c_str(), "xprotect") == 0;
        EXPECT_TRUE(compiled) << source;
        if (compiled) {
            EXPECT_EQ(yr_compiler_get_rules(compiler, &rules_), ERROR_SUCCESS);
        }
        // The compiler goes on both paths, compiled or not; the rules taken from it live on until
        // `yr_rules_destroy`.
        yr_compiler_destroy(compiler);
    }
    // The destructor frees `rules_`, so a copy would free the same rules twice.
    Plain(const Plain&) = delete;
    Plain& operator=(const Plain&) = delete;
    ~Plain() {
        if (rules_) yr_rules_destroy(rules_);
    }
    // The first rule reported for the bytes ("" when none matches).
    std::string first(const std::string& bytes) const {
        // This text is neither empty nor a possible rule name, so a source that failed to compile
        // cannot pass for a file without a match.
        if (!rules_) return "(does not compile)";
        std::string out;
        // The scan takes no flags and a timeout of 10 seconds. When no rule matches, the callback
        // writes nothing and `out` stays empty.
        yr_rules_scan_mem(rules_, reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size(), 0, &first_rule,
                          &out, 10);
        return out;
    }

private:
    // Null until a source has compiled; `first` and the destructor both check for that.
    YR_RULES* rules_ = nullptr;
};

// The first rule the threat scan reports for a file holding the bytes ("" when none).
std::string scanned_first(const malware::Engine& engine, const std::string& bytes) {
    TempDir tmp;
    write_file(tmp / "file", bytes);
    const std::vector<std::string> files{tmp / "file"};
    const std::atomic<bool> go{false};
    const auto out = malware::scan(engine, files, {}, go, 2);
    EXPECT_EQ(out.failed, 0u);
    // Only one file is scanned, so the first entry is its match and the path need not be looked
    // at.
    return out.matches.empty() ? std::string() : out.matches[0].rule;
}

// The same for several files at once, in their order.
std::vector<std::string> scanned_firsts(const malware::Engine& engine, const std::vector<std::string>& contents) {
    TempDir tmp;
    std::vector<std::string> files;
    for (std::size_t i = 0; i < contents.size(); ++i) {
        files.push_back(tmp / ("file" + std::to_string(i)));
        write_file(files.back(), contents[i]);
    }
    const std::atomic<bool> go{false};
    const auto out = malware::scan(engine, files, {}, go, 2);
    EXPECT_EQ(out.failed, 0u);
    // One empty string per file to begin with: a file that has no entry in `out.matches` keeps "",
    // the same value `Plain::first` gives for no match.
    std::vector<std::string> firsts(contents.size());
    // A match names its file by path, not by index, so the path is looked up to find the file's
    // place. This needs no particular order of matches, but it does need each path reported
    // exactly as it was passed in.
    for (const auto& m : out.matches)
        firsts[static_cast<std::size_t>(std::find(files.begin(), files.end(), m.path) - files.begin())] = m.rule;
    return firsts;
}

malware::Engine engine_of(const std::string& text) {
    const malware::RuleSource sources[] = {{"xprotect", text}};
    auto built = malware::Engine::from_sources(sources);
    EXPECT_TRUE(built.has_value()) << built.error();
    return std::move(*built);
}

// Puts a zero after each byte, as libyara's `wide` does: "ab" becomes 61 00 62 00. It works on
// bytes, not characters, so the two UTF-8 bytes c3 a9 become c3 00 a9 00 and not one UTF-16 unit.
std::string wide(std::string_view text) {
    std::string out;
    for (char c : text) out += std::string{c, '\0'};
    return out;
}

// A marked rule that the pre-filter can always leave out, so every engine below has a pre-filter to get wrong.
constexpr std::string_view FILTERED = "rule Filtered { strings: $f = \"filtered-marker-text\" condition: $f }\n";

}  // namespace

// Each shape beside plain libyara on a file it must match and one it must not: the first rule reported is the same.
// The shapes are the ones a pre-filter gets wrong when it skips a file it should not.
TEST(ThreatPrefilter, MatchesAsPlainLibyaraOnEveryRuleShape) {
    // `hit` must make plain libyara report R and `miss` must make it report nothing; `name` only
    // labels a failure.
    struct Case {
        std::string_view name;
        std::string rule;
        std::string hit, miss;
    };
    // The 64 bytes hold none of the literals below and have a size and offset the cases use: "an
    // offset" needs its string at 64 exactly, and `filesize > 10` holds for the padding but not
    // for the one-byte "x".
    const std::string pad(64, '.');
    // Several hits hold none of their rule's strings: `$a or filesize > 10`, `not $a` and `#a ==
    // 0` are all true for the padding alone, so those rules must run on every file. Others hold
    // the string in another form. The xor case is "abcdef" with key 1 (61 becomes 60, 62 becomes
    // 63), and the base64 case is the encoded text.
    const std::vector<Case> cases{
        {"a string", "rule R { strings: $a = \"abcdef\" condition: $a }", pad + "abcdef", pad},
        {"not a string", "rule R { strings: $a = \"abcdef\" condition: not $a }", pad, pad + "abcdef"},
        {"or with a non-string term", "rule R { strings: $a = \"abcdef\" condition: $a or filesize > 10 }", pad, "x"},
        {"and with a negation", "rule R { strings: $a = \"abcdef\" $b = \"ghijkl\" condition: $a and not $b }",
         pad + "abcdef", pad + "abcdef ghijkl"},
        {"or of ands", "rule R { strings: $a = \"aaaaaa\" $b = \"bbbbbb\" $c = \"cccccc\" condition: $a and $b and filesize > 1 or $c }",
         pad + "cccccc", pad + "bbbbbb"},
        {"parenthesised or", "rule R { strings: $a = \"aaaaaa\" $b = \"bbbbbb\" $c = \"cccccc\" condition: ($a or $b) and $c }",
         pad + "bbbbbb cccccc", pad + "aaaaaa"},
        {"a count", "rule R { strings: $a = \"abcdef\" condition: #a == 0 }", pad, pad + "abcdef"},
        {"an offset", "rule R { strings: $a = \"abcdef\" condition: $a at 64 }", pad + "abcdef", "abcdef"},
        {"nocase", "rule R { strings: $a = \"abcdef\" nocase condition: $a }", pad + "AbCdEf", pad},
        {"nocase among any", "rule R { strings: $a = \"abcdef\" $b = \"ghijkl\" nocase condition: any of them }",
         pad + "GHIJKL", pad},
        {"wide", "rule R { strings: $a = \"abcdef\" wide condition: $a }", pad + wide("abcdef"), pad + "abcdef"},
        {"wide, not ASCII", "rule R { strings: $a = \"abc\xc3\xa9" "def\" wide condition: $a }",
         pad + wide("abc\xc3\xa9" "def"), pad},
        {"wide and ascii", "rule R { strings: $a = \"abcdef\" wide ascii condition: $a }", pad + "abcdef", pad},
        {"wide and ascii, wide", "rule R { strings: $a = \"abcdef\" ascii wide condition: $a }", pad + wide("abcdef"), pad},
        {"xor", "rule R { strings: $a = \"abcdef\" xor condition: $a }", pad + std::string("\x60\x63\x62\x65\x64\x67"), pad},
        {"base64", "rule R { strings: $a = \"abcdefghi\" base64 condition: $a }", pad + "YWJjZGVmZ2hp", pad},
        {"fullword", "rule R { strings: $a = \"abcdef\" fullword condition: $a }", pad + " abcdef ", pad + "xabcdefx"},
        {"escapes", "rule R { strings: $a = \"a\\x41\\\"b\\\\c\\td\" condition: $a }", pad + "aA\"b\\c\td", pad + "aA\"b"},
        {"a regex", "rule R { strings: $a = /qndl-sig-[0-9]{1,5}-7[^0-9]/ condition: $a }", pad + "qndl-sig-123-7!",
         pad + "qndl-sig-123-77"},
        {"a regex with an alternative", "rule R { strings: $a = /foofoo|barbar/ condition: $a }", pad + "barbar", pad},
        {"a regex with a repeat", "rule R { strings: $a = /abcx*def/ condition: $a }", pad + "abcdef", pad},
        {"a regex that may skip", "rule R { strings: $a = /abcd?ef/ condition: $a }", pad + "abcef", pad},
        {"a regex without case", "rule R { strings: $a = /abcdef/i condition: $a }", pad + "ABCDEF", pad},
        {"a regex with a dot", "rule R { strings: $a = /abc.def/s condition: $a }", pad + "abc\ndef", pad},
        {"a wide regex", "rule R { strings: $a = /abcdef/ wide condition: $a }", pad + wide("abcdef"), pad},
        {"a hex string", "rule R { strings: $a = { 41 42 43 ?? 45 46 } condition: $a }", pad + "ABCxEF", pad + "ABCxEG"},
        {"a hex nibble", "rule R { strings: $a = { 41 4? 43 44 45 } condition: $a }", pad + "AOCDE", pad},
        {"a hex jump", "rule R { strings: $a = { 41 42 [1-3] 43 44 45 } condition: $a }", pad + "ABxyCDE", pad},
        {"a hex alternative", "rule R { strings: $a = { 41 ( 42 | 43 ) 44 45 46 } condition: $a }", pad + "ACDEF", pad},
        {"a hex that starts open", "rule R { strings: $a = { ?? ?? 41 42 43 } condition: $a }", pad + "ABC", pad},
        {"all of them, one nocase", "rule R { strings: $a = \"abcdef\" nocase $b = \"ghijkl\" condition: all of them }",
         pad + "ABCDEF ghijkl", pad + "ABCDEF"},
        {"N of a list", "rule R { strings: $a = \"aaaaaa\" $b = \"bbbbbb\" $c = \"cccccc\" condition: 2 of ($a, $c) and not $b }",
         pad + "aaaaaa cccccc", pad + "aaaaaa bbbbbb"},
        {"any of a prefix", "rule R { strings: $x1 = \"aaaaaa\" $x2 = \"bbbbbb\" $y = \"cccccc\" condition: any of ($x*) and not $y }",
         pad + "bbbbbb", pad + "cccccc"},
        {"a short string", "rule R { strings: $a = \"ab\" condition: $a }", pad + "ab", pad},
        {"anonymous strings", "rule R { strings: $ = \"aaaaaa\" $ = \"bbbbbb\" condition: any of them }", pad + "bbbbbb", pad},
        {"a for loop", "rule R { strings: $a = \"abcdef\" condition: for any i in (1..#a) : (@a[i] > 2) or filesize > 100 }",
         pad + pad, "x"},
        {"the rule it names",
         "private rule P { strings: $p = \"pppppp\" condition: $p }\nrule R { condition: not P }", pad, pad + "pppppp"},
        {"a global rule",
         "global private rule G { strings: $g = \"gggggg\" condition: $g }\nrule R { condition: filesize > 1 }", pad + "gggggg", pad},
        {"braces in a string and a comment",
         "rule R { /* } rule X { */ strings: $a = \"}//{\" // }\n $b = \"zzzzzz\" condition: any of them }",
         pad + "}//{", pad},
        {"meta and tags",
         "rule R : tag1 tag2 { meta: a = -1 b = true c = \"x } y\" strings: $a = \"abcdef\" condition: $a }",
         pad + "abcdef", pad},
        {"a condition string",
         "rule R { strings: $a = \"abcdef\" condition: $a or (\"x)\" == \"x)\" and filesize > 100) }", pad + pad, "x"},
    };
    for (const auto& c : cases) {
        // Filtered comes first in the source, so in a file where it and R both match, it is the
        // rule to report.
        const std::string source = std::string(FILTERED) + c.rule + "\n";
        const auto engine = engine_of(source);
        ASSERT_NE(engine.search(), nullptr) << c.name;  // the Filtered rule is always left out
        const Plain plain(source);
        // The last two files add the marker, so a match among the rules left out has to be put in
        // order with one among the rules run everywhere. The expected name is taken from `Plain`
        // because it is not fixed: an unmet global rule, as in the "a global rule" miss, also
        // silences Filtered.
        const std::vector<std::string> contents{c.hit, c.miss, c.hit + "filtered-marker-text",
                                                c.miss + "filtered-marker-text"};
        const auto scanned = scanned_firsts(engine, contents);
        for (std::size_t i = 0; i < contents.size(); ++i)
            EXPECT_EQ(scanned[i], plain.first(contents[i])) << c.name << " on \"" << contents[i] << "\"";
        // These two checks guard the table itself. A case whose rule never matched, or matched
        // everything, would agree on both sides and prove nothing about the filter.
        EXPECT_EQ(plain.first(c.hit), "R") << c.name;
        EXPECT_EQ(plain.first(c.miss), "") << c.name;
    }
}

// Which rules are left out of the set run everywhere, and what stays.
TEST(ThreatPrefilter, LeavesOutOnlyRulesThatNeedAString) {
    // A needs its one string, and C needs both of its strings whatever the file size, so both can
    // be left out. B has a string, but `nocase` gives no fixed literal, and D has no strings at
    // all, so both must stay.
    const std::string text =
        "import \"math\"\n"
        "rule A { strings: $a = \"aaaaaa\" condition: $a }\n"
        "rule B { strings: $b = \"bbbbbb\" nocase condition: $b }\n"
        "rule C { strings: $c = \"cccccc\" $d = { 01 02 03 04 } condition: all of them and filesize < 10MB }\n"
        "rule D { condition: math.entropy(0, filesize) > 7 }\n";
    const auto plan = prefilter::plan(text);
    ASSERT_TRUE(plan.has_value());
    EXPECT_EQ(plan->rules, (std::vector<std::string>{"A", "B", "C", "D"}));
    EXPECT_EQ(plan->always, (std::vector<std::string>{"B", "D"}));
    // The text of A and C is overwritten rather than removed: the length is unchanged and all five
    // line ends (the import and four rules) remain, so a position in `rest` is the same position
    // in the source.
    EXPECT_EQ(plan->rest.size(), text.size());
    EXPECT_EQ(std::count(plan->rest.begin(), plan->rest.end(), '\n'), 5);
    EXPECT_EQ(plan->rest.find("rule A"), std::string::npos);
    // The import has to stay because D, still in `rest`, calls `math.entropy`.
    EXPECT_NE(plan->rest.find("import \"math\""), std::string::npos);
    // All of them: the one string with the fewest needles is enough.
    ASSERT_EQ(plan->needles.size(), 2u);
    EXPECT_EQ(plan->needles[0].bytes, "aaaaaa");
    // Each of C's strings gives one needle and both must be present, so either would do; the test
    // leaves the choice open.
    EXPECT_TRUE(plan->needles[1].bytes == "cccccc" || plan->needles[1].bytes == "\x01\x02\x03\x04");

    // Forms the reader does not know leave the source to plain libyara.
    for (std::string_view unknown : {"rule A { strings: $a = { 41 42 43 // x\n } condition: $a }",
                                     "rule A { condition: true } something", "rule A { strings: $a = \"x\\q\" condition: $a }"})
        EXPECT_FALSE(prefilter::plan(unknown).has_value()) << unknown;
}

// Checks how needle lists combine: `or` must keep the needles of both sides, while `and` can rest
// on one side alone. A term that can hold without a known literal empties an `or` but not an
// `and`.
TEST(ThreatPrefilter, ConditionsThatNeedAString) {
    const auto n = [](std::string bytes) {
        prefilter::Needle out{std::move(bytes), {}};
        out.mask.assign(out.bytes.size(), '\xff');
        return out;
    };
    // The three strings differ in how many needles they give, one, two and none, so the count in
    // each result shows which strings it was built from.
    const std::vector<std::pair<std::string, std::vector<prefilter::Needle>>> strings{
        {"$a", {n("aaaa")}}, {"$b", {n("bbbb"), n(std::string("b\0b\0", 4))}}, {"$c", {}}};
    struct Case {
        std::string_view condition;
        std::size_t needles;  // 0: the condition can hold without the strings
    };
    // `$a or $b` gives 1 + 2 = 3, and `all of them` gives 1, the smallest list that is not empty.
    // `any of them` gives 0, as `$c` could match with no needle present. `and` binds tighter than
    // `or`, so `$a and $b or true` holds without any string. An unknown `$d` and a prefix that
    // names no string give 0 too.
    for (const auto& c : std::initializer_list<Case>{{"$a", 1},
                                                     {"$a or $b", 3},
                                                     {"$a or $c", 0},
                                                     {"$c and $b", 2},
                                                     {"any of them", 0},
                                                     {"all of them", 1},
                                                     {"1 of ($a, $b)", 3},
                                                     {"0 of ($a, $b)", 0},
                                                     {"any of ($a, $b) and filesize > 0", 3},
                                                     {"not $a", 0},
                                                     {"not $a and $b", 2},
                                                     {"$a at 0", 0},
                                                     {"#a > 0", 0},
                                                     {"($a)", 1},
                                                     {"($a or true)", 0},
                                                     {"$a and $b or true", 0},
                                                     {"$d", 0},
                                                     {"any of ($z*)", 0}}) {
        const auto got = prefilter::condition_needles(c.condition, strings);
        // No result and an empty list both count as 0 here, so the table does not tell the two
        // apart.
        EXPECT_EQ(got ? got->size() : 0u, c.needles) << c.condition;
    }
}

// The limit is inclusive: 100 levels still give the needle and 101 give nothing. In `plan`, a
// condition that is too deep does not reject the source; its rule just stays in `always` and adds
// no needles. Refusing such a source is left to `nesting_problem`.
TEST(ThreatPrefilter, AConditionTooDeepIsRunOnEveryFile) {
    const auto nest = [](std::size_t depth) { return std::string(depth, '(') + "$a" + std::string(depth, ')'); };
    const std::vector<std::pair<std::string, std::vector<prefilter::Needle>>> strings{{"$a", {{"abcdef", ""}}}};
    EXPECT_EQ(prefilter::condition_needles(nest(prefilter::MAX_NESTING), strings).value().size(), 1u);
    EXPECT_FALSE(prefilter::condition_needles(nest(prefilter::MAX_NESTING + 1), strings).has_value());
    EXPECT_FALSE(prefilter::condition_needles(nest(100'000), strings).has_value());
    const std::string text = "rule A { strings: $a = \"abcdef\" condition: " + nest(100'000) + " }";
    const auto plan = prefilter::plan(text);
    ASSERT_TRUE(plan.has_value());
    EXPECT_EQ(plan->always, (std::vector<std::string>{"A"}));
    EXPECT_TRUE(plan->needles.empty());

    EXPECT_EQ(prefilter::nesting_problem(text), "a condition nests deeper than 100 levels");
    // Exactly 100 parentheses inside a rule pass, so the rule's own braces do not count towards
    // the limit.
    EXPECT_EQ(prefilter::nesting_problem("rule A { condition: " + nest(prefilter::MAX_NESTING) + " }"), std::nullopt);
    // Closing brackets with nothing open are not nesting. The depth must not drop below zero here,
    // since an unsigned count would wrap round to a huge value and report a problem.
    EXPECT_EQ(prefilter::nesting_problem(std::string(100'000, ']')), std::nullopt);
}

// Every needle found wherever it sits, first and last bytes included; random bytes without one are passed.
TEST(ThreatPrefilter, FindsEachNeedleAtEveryPlace) {
    // The fixed seed gives the same bytes on each run, so the check that `plain` holds no needle
    // cannot fail now and then by chance.
    std::mt19937_64 rng(7);
    const auto random_bytes = [&](std::size_t n) {
        std::string out(n, '\0');
        for (auto& c : out) c = static_cast<char>(rng());
        return out;
    };
    std::vector<prefilter::Needle> needles;
    // Lengths run from 6 to 25 bytes, ten needles of each. The tightest are the 6-byte ones with
    // byte 4 wild: only the pieces at 0 and 1 are fixed throughout, which is just enough for a
    // step of 2, so the step can still be above 1.
    for (int i = 0; i < 200; ++i) {
        prefilter::Needle needle{random_bytes(6 + i % 20), {}};
        needle.mask.assign(needle.bytes.size(), '\xff');
        if (i % 5 == 0) needle.mask[4] = '\0';  // a hex wildcard
        needles.push_back(needle);
    }
    const prefilter::Search search(needles);
    ASSERT_TRUE(search.usable());
    EXPECT_GT(search.step(), 1u);
    const std::string plain = random_bytes(4096);
    const auto bytes = [](const std::string& s) { return reinterpret_cast<const unsigned char*>(s.data()); };
    EXPECT_FALSE(search.any(bytes(plain), plain.size()));
    // Every seventh needle is enough and still takes in some with a wildcard, such as 0, 35 and
    // 70, because 7 and 5 share no factor.
    for (std::size_t k = 0; k < needles.size(); k += 7) {
        std::string placed = needles[k].bytes;
        // The wildcard's place gets a byte picked without regard to the needle, so a search that
        // compared the stored byte there would miss it.
        if (placed.size() > 4 && !needles[k].mask[4]) placed[4] = 'w';
        // Starts 0 to 3 cover both odd and even places and every remainder for a step of up to 4.
        // The last start puts the needle's final byte on the final byte of the data.
        for (std::size_t at : {std::size_t{0}, std::size_t{1}, std::size_t{2}, std::size_t{3}, std::size_t{17},
                               plain.size() - placed.size()}) {
            std::string data = plain;
            data.replace(at, placed.size(), placed);
            // The shortened check that follows passes the same buffer with a smaller size, so the
            // needle's last byte still lies just past the end given: a search that read beyond
            // `size` would report a match.
            EXPECT_TRUE(search.any(bytes(data), data.size())) << k << " at " << at;
            // Cut one byte short of the needle's end: not found.
            EXPECT_FALSE(search.any(bytes(data), at + placed.size() - 1)) << k << " at " << at;
        }
    }
    // A needle without three fixed bytes in a row cannot be searched for.
    prefilter::Needle gappy{"ab?cd", std::string("\xff\xff\0\xff\xff", 5)};
    // "ab" and "cd" are two fixed bytes on each side of the wildcard, so no three-byte piece
    // exists. The step is then 0, which is what `usable` reports.
    EXPECT_FALSE(prefilter::Search({gappy}).usable());
}

// The benchmark's shape of rule (a text, a wide text and a hex string, any of them) is left out whole, also when
// one source of two does not compile.
TEST(ThreatPrefilter, EveryRuleLeftOutRunsNoRuleOnAnUnmarkedFile) {
    const std::string text = std::string(FILTERED) +
                             "rule Bench { meta: description = \"Bench_Family\" strings: $m = \"qndl-sig-1-1\" "
                             "$w = \"bench-text-1\" wide $h = { 01 02 03 04 ?? 05 06 07 } condition: any of them }\n";
    std::vector<std::string> warnings;
    // The second source names an undefined identifier. It costs one warning and adds no rules,
    // while the engine is still built from the first.
    const malware::RuleSource sources[] = {{"xprotect", text}, {"scripts", "rule broken { condition: nope }"}};
    auto engine = malware::Engine::from_sources(sources, &warnings);
    ASSERT_TRUE(engine.has_value());
    EXPECT_EQ(warnings.size(), 1u);
    ASSERT_NE(engine->search(), nullptr);
    // Both rules that compiled are left out, so there is no set to run over every file.
    EXPECT_EQ(engine->everywhere(), nullptr);
    EXPECT_EQ(scanned_first(*engine, "#!/bin/sh\n" + std::string(100, 'x')), "");
    EXPECT_EQ(scanned_first(*engine, "#!/bin/sh\n" + wide("bench-text-1")), "Bench");
    EXPECT_EQ(scanned_first(*engine, std::string("#!\x01\x02\x03\x04\xff\x05\x06\x07", 10)), "Bench");

    // Files are read in pieces of a MiB that overlap by the longest literal less one byte (the wide text's 24
    // bytes): a literal across a piece's end, or at the file's very end, is still found.
    const std::string marker = "filtered-marker-text";
    // One MiB plus the overlap of 24 - 1 = 23 bytes, 1048599 in all: the place where the first
    // piece read ends.
    const std::size_t piece = (std::size_t{1} << 20) + 23;
    std::vector<std::string> contents;
    // Seven files, with the 20-byte marker starting 1, 4, 7 and so on up to 19 bytes before that
    // end. At 1 a single byte lies inside the piece and 19 lie after it; at 19 it is the other way
    // round.
    for (std::size_t back = 1; back < marker.size(); back += 3) {
        std::string bytes(piece + 64, 'x');
        bytes.replace(piece - back, marker.size(), marker);
        contents.push_back(std::move(bytes));
    }
    contents.push_back(std::string(3 * piece, 'x') + marker);
    // The marker without its first byte, in the same place at the end of a long file, must not be
    // reported. It is the last entry, which the loop below leaves out.
    contents.push_back(std::string(3 * piece, 'x') + marker.substr(1));
    const auto firsts = scanned_firsts(*engine, contents);
    for (std::size_t i = 0; i + 1 < contents.size(); ++i) EXPECT_EQ(firsts[i], "Filtered") << i;
    EXPECT_EQ(firsts.back(), "");
}

// A failed source is reported in libyara's own words for that text, as a string source would be.
TEST(ThreatRulesCompile, ReportsAFailedSourceInLibyarasWords) {
    // The lambda below calls libyara directly, and this test may be run on its own, so it does not
    // count on another test having initialised the library.
    static const int ready = yr_initialize();
    (void)ready;
    // Compiles the text alone, under the same source name and with includes refused in the same
    // way, and returns libyara's message. The message is copied into a string before the compiler
    // is destroyed.
    const auto string_message = [](const std::string& text) {
        YR_COMPILER* compiler = nullptr;
        EXPECT_EQ(yr_compiler_create(&compiler), ERROR_SUCCESS);
        yr_compiler_set_include_callback(compiler, &no_include, nullptr, nullptr);
        EXPECT_NE(yr_compiler_add_string(compiler, text.c_str(), "xprotect"), 0) << text;
        char buffer[512];
        std::string out = yr_compiler_get_error_message(compiler, buffer, sizeof buffer);
        yr_compiler_destroy(compiler);
        return out;
    };
    // The texts fail at different stages: an unknown identifier, a rule cut off, a bad escape, a
    // refused include, a rule name used twice, an unterminated string and half a hex byte.
    for (const std::string text : {"rule a { condition: nope }", "rule {", "\n\nrule a { strings: $a = \"x\\q\" condition: $a }",
                                   "include \"/etc/passwd\"\nrule a { condition: true }",
                                   "rule a { condition: true }\nrule a { condition: false }",
                                   "rule a { strings: $a = \"unterminated condition: $a }",
                                   "rule a { strings: $a = { 41 4 } condition: $a }"}) {
        std::vector<std::string> warnings;
        // The second source always compiles, so the engine is still built and the failure of the
        // first arrives as the only warning.
        const malware::RuleSource sources[] = {{"xprotect", text}, {"scripts", "rule ok { condition: true }"}};
        ASSERT_TRUE(malware::Engine::from_sources(sources, &warnings).has_value()) << text;
        ASSERT_EQ(warnings.size(), 1u) << text;
        EXPECT_EQ(warnings[0], "signatures in xprotect did not compile: " + string_message(text)) << text;
    }
}

// The sampling step suits every needle at once, also a needle whose fixed pieces cover a larger step but not the
// step a shorter needle needs: each is found at every placement.
TEST(ThreatPrefilter, FindsGappyNeedlesBesideShortOnes) {
    const auto masked = [](std::string bytes, std::initializer_list<std::size_t> any) {
        prefilter::Needle n{std::move(bytes), {}};
        n.mask.assign(n.bytes.size(), '\xff');
        for (auto at : any) n.mask[at] = '\0';
        return n;
    };
    struct Case {
        prefilter::Needle gappy;
        prefilter::Needle other;
    };
    const Case cases[] = {
        // Pieces at 0, 4 and 8: every residue of 3, one of 2; beside a needle that allows 2.
        {masked("ABC_EFG_IJK", {3, 7}), prefilter::Needle{"wxyz", {}}},
        // Pieces at 0, 2 and 4 (2-4, 4-6 fixed, 3 and 7 wild): a step of 2 only by residue 0.
        {masked("ABCDEFGHIJ", {3, 5, 7}), prefilter::Needle{"wxyz", {}}},
        // Beside a needle that allows 3.
        {masked("ABC_EFG_IJK_MNO", {3, 7, 11}), prefilter::Needle{"vwxyz", {}}},
    };
    const std::string plain(256, '.');
    const auto bytes = [](const std::string& s) { return reinterpret_cast<const unsigned char*>(s.data()); };
    for (const auto& c : cases) {
        // Sampling every `step` bytes finds a needle at any start only if its pieces fall on every
        // remainder of that step. "wxyz" has pieces at 0 and 1 and so allows 2, but in the first
        // case the gappy needle's pieces at 0, 4 and 8 are all even: with a step of 2, one placed
        // at an odd start would be passed over, so the smaller of the two steps is not enough.
        const prefilter::Search search({c.gappy, c.other});
        ASSERT_TRUE(search.usable());
        EXPECT_FALSE(search.any(bytes(plain), plain.size()));
        for (const auto* n : {&c.gappy, &c.other})
            for (std::size_t at = 0; at < 2 * 16; ++at) {
                std::string data = plain;
                data.replace(at, n->bytes.size(), n->bytes);
                // Each wildcard gets a byte the needle does not hold. The other needle has an
                // empty mask, so nothing is overwritten for it.
                for (std::size_t i = 0; i < n->mask.size(); ++i)
                    if (!n->mask[i]) data[at + i] = '#';
                EXPECT_TRUE(search.any(bytes(data), data.size())) << n->bytes << " at " << at << ", step " << search.step();
            }
    }
}

// A string named twice gives its needles once and whole, and needles that differ only in their wildcards are both
// kept: the one that lets more bytes through is not dropped as the same needle.
TEST(ThreatPrefilter, RepeatedNeedlesAreKeptOnceAndWhole) {
    // In A, `$a` gives two needles, plain and wide, and is named on both sides of the `or`. In B,
    // `all of ($b, $c)` needs only one string's list, and the two are equally short.
    const std::string text =
        "rule A { strings: $a = \"aaaaaa\" wide ascii condition: $a or ($a and filesize > 0) }\n"
        "rule B { strings: $b = \"bbbbbb\" $c = \"cccccc\" condition: $b or $b or all of ($b, $c) }\n";
    const auto plan = prefilter::plan(text);
    ASSERT_TRUE(plan.has_value());
    std::vector<std::string> got;
    for (const auto& n : plan->needles) got.push_back(n.bytes);
    // Two needles for A, the wide one 6 * 2 = 12 bytes long, and one for B, where the tie goes to
    // `$b` and so adds nothing new. The comparison also fixes the order.
    EXPECT_EQ(got, (std::vector<std::string>{"aaaaaa", std::string("a\0a\0a\0a\0a\0a\0", 12), "bbbbbb"}));

    prefilter::Needle fixed{"abcXef", {}};
    prefilter::Needle wild{"abcXef", std::string("\xff\xff\xff\0\xff\xff", 6)};
    const std::string data = "......abcYef......";
    const auto* bytes = reinterpret_cast<const unsigned char*>(data.data());
    // The data has Y where the needles store X, so only `wild` can match. Either kind comes first
    // in one of the lists: if needles were compared by bytes alone, the first list would keep
    // `fixed`, drop `wild` and miss the match.
    for (const auto& needles : {std::vector{fixed, fixed, wild}, std::vector{wild, fixed, wild}}) {
        const prefilter::Search search(needles);
        ASSERT_TRUE(search.usable());
        EXPECT_TRUE(search.any(bytes, data.size()));
    }
    // With the fixed needle alone the same data must not match, which shows that the hits above
    // came from the wildcard.
    EXPECT_FALSE(prefilter::Search({fixed, fixed}).any(bytes, data.size()));
}
