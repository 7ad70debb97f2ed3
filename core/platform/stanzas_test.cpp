/*
 * Pins down the stanza reader's behaviour with a table of texts and expected results. A helper
 * flattens the reader's two callbacks, one per field and one per finished stanza, into one string
 * per stanza, so a whole parse compares as a list of strings.
 */
#include <vusk_core/platform/stanzas.hpp>

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace stanzas = vusk_core::platform::stanzas;

namespace {

// Each stanza as "key=value|key=value".
std::vector<std::string> read_all(std::string_view text) {
    std::vector<std::string> out;
    std::string current;
    stanzas::read(
        text,
        [&](const stanzas::Field& f) {
            // A separator goes in only between fields, which relies on the string being empty when
            // a stanza starts.
            if (!current.empty()) current += '|';
            current += std::string(f.key) + "=" + std::string(f.value);
        },
        [&] {
            // Fields reach the result only here, so a last stanza that was never reported as
            // finished would go missing; the case without a final line feed depends on this.
            out.push_back(current);
            current.clear();
        });
    return out;
}

TEST(Stanzas, ReadsFieldsAndStanzasWithTheFormatsOddities) {
    struct Case {
        std::string_view what, text;
        std::vector<std::string> stanzas;
    };
    // Continuation lines keep their line feed and leading blank in the value, but when the first
    // line is empty the value starts directly at "/etc/a 123". Repeated blank lines must not
    // produce empty stanzas, and a comment inside a stanza must not split it.
    for (const auto& c : std::initializer_list<Case>{
             {"two stanzas", "Package: a\nVersion: 1\n\nPackage: b\n", {"Package=a|Version=1", "Package=b"}},
             {"no final line feed", "Package: a", {"Package=a"}},
             {"blank lines around", "\n\nPackage: a\n\n\n", {"Package=a"}},
             {"a line of blanks ends a stanza", "Package: a\n \t\nPackage: b\n", {"Package=a", "Package=b"}},
             {"carriage returns", "Package: a\r\nVersion: 1\r\n\r\nPackage: b\r\n", {"Package=a|Version=1", "Package=b"}},
             {"continuation lines", "Description: short\n long one\n .\n end\nX: y\n",
              {"Description=short\n long one\n .\n end|X=y"}},
             {"empty first line", "Conffiles:\n /etc/a 123\nX: y\n", {"Conffiles=/etc/a 123|X=y"}},
             {"comments", "# about\nPackage: a\n# inside\nVersion: 1\n", {"Package=a|Version=1"}},
             {"a colon in the value", "Depends: a (>= 1:2)\n", {"Depends=a (>= 1:2)"}},
             {"no colon", "garbage\nPackage: a\n", {"Package=a"}},
             {"blanks around the value", "Package:   a  \t\n", {"Package=a"}},
             {"nothing", "", {}},
         })
        EXPECT_EQ(read_all(c.text), c.stanzas) << c.what;
}

}  // namespace
