// The threat scan's pre-filter: most rules cannot match a file that holds none of their literal bytes, and
// libyara spends nearly all its time walking every byte through every rule's atoms. So the rule sources are read
// here, each rule whose condition provably needs one of its strings gives the literals those strings cannot match
// without, and a file with none of them is run only through the other rules (compiled apart from the rest).
// Anything this reader does not understand keeps its rule with the others, so the matches stay the same.
#pragma once
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vusk_core::security::malware::prefilter {

// Bytes a match cannot do without; a zero in `mask` marks a byte that may be anything. Text and regular
// expressions leave `mask` empty: every byte is fixed.
struct Needle {
    std::string bytes;
    std::string mask;
    friend bool operator==(const Needle&, const Needle&) = default;
};

// One source read: its rules in order, the literals of the rules that need them, and the source without those
// rules (blanked, so line numbers stay), which compiles into the set run over every file; `rest` is empty when no
// rule of the source stays.
struct SourcePlan {
    std::vector<std::string> rules;          // every rule's identifier, in source order
    std::vector<std::string> always;         // the identifiers left in `rest`, in order
    std::vector<Needle> needles;             // of the rules left out of `rest`
    std::string rest;
};

// The deepest nesting of parentheses and brackets a rule source may hold; real rules stay below ten.
inline constexpr std::size_t MAX_NESTING = 100;

// The sentence for a source that nests deeper than MAX_NESTING, so it is refused like one that does not compile.
[[nodiscard]] std::optional<std::string> nesting_problem(std::string_view text);

// Nothing when the text has a form this reader does not know (the scan then runs every rule on every file).
[[nodiscard]] std::optional<SourcePlan> plan(std::string_view text);

// Literals of the rules that need them when `text` is one rule's condition over its named strings; for tests.
// Each entry of `strings` is a name ("$a") and its needles (empty: the string gives none).
[[nodiscard]] std::optional<std::vector<Needle>> condition_needles(
    std::string_view condition, const std::vector<std::pair<std::string, std::vector<Needle>>>& strings);

// A multi-literal search: three-byte pieces of each needle, sampled every `step` bytes of the data through a
// bitmap, each hit verified against the needles that hold that piece.
class Search {
public:
    explicit Search(std::vector<Needle> needles);
    // Whether any needle occurs in the bytes.
    [[nodiscard]] bool any(const unsigned char* data, std::size_t size) const;
    [[nodiscard]] unsigned step() const { return step_; }
    [[nodiscard]] std::size_t longest() const { return longest_; }
    [[nodiscard]] bool usable() const { return step_ > 0; }

private:
    // A needle's bytes in `bytes_`, and its mask in `masks_` when it has a wildcard.
    struct Span {
        static constexpr std::uint32_t PLAIN = 0xFFFFFFFF;
        std::uint32_t at;
        std::uint32_t size;
        std::uint32_t mask;  // PLAIN: every byte fixed
    };
    struct At {
        std::uint32_t needle;
        std::uint32_t offset;
    };
    // The tables of the pieces sampled, built at the first search rather than with the rules: a compile need not
    // wait behind the pages they fill, and a scan pays for them once.
    struct Tables {
        std::vector<std::uint64_t> bits;    // the pieces, hashed
        std::vector<std::uint64_t> second;  // the pieces, hashed another way
        std::vector<std::uint32_t> keys;    // each piece once, sorted
        std::vector<std::uint32_t> starts;  // keys[i]'s places are at[starts[i]] up to at[starts[i + 1]]
        std::vector<At> at;
    };
    [[nodiscard]] const Tables& tables() const;
    // The needles given, each once, into the flat copy below; done with the tables.
    void flatten() const;
    [[nodiscard]] bool verify(const Tables& t, const unsigned char* data, std::size_t size, std::size_t at,
                              std::uint32_t gram) const;
    // The needles as given, kept until the first search: a compile need not wait behind their flat copy.
    mutable std::vector<Needle> given_;
    // One flat copy of the needles rather than a string or node each: fewer pages to fill.
    mutable std::string bytes_;
    mutable std::string masks_;
    mutable std::vector<Span> needles_;
    mutable std::once_flag built_;
    mutable Tables tables_;
    unsigned step_ = 0;
    std::size_t longest_ = 0;
};

}  // namespace vusk_core::security::malware::prefilter
