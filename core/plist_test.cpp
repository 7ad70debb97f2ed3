/*
 * Feeds the property list reader the same content in several forms and checks that the resulting
 * Values agree. to_binary makes the binary samples from XML through libplist itself, and
 * expect_example holds the checks that every reading of the XML sample must pass. The other tests
 * cover the ASCII syntax, refusal of malformed or very deep input, which paths read_file accepts,
 * and NUL bytes and huge numbers that must not end the program.
 */
#include <vusk_core/plist.hpp>

#include <gtest/gtest.h>

#include <plist/plist.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>

namespace plist = vusk_core::plist;
using Kind = plist::Value::Kind;

namespace {

// The expected values follow from this text: AAEC is base64 for the bytes 0, 1 and 2, and the date
// lies one day and ten seconds after the start of 2001, 86400 + 10 = 86410.
constexpr std::string_view XML = R"(<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE plist PUBLIC "-//Apple//DTD PLIST 1.0//EN" "http://www.apple.com/DTDs/PropertyList-1.0.dtd">
<plist version="1.0">
<dict>
  <key>CFBundleIdentifier</key><string>com.example.Editor</string>
  <key>Count</key><integer>-3</integer>
  <key>Ratio</key><real>0.5</real>
  <key>On</key><true/>
  <key>Last Backup Date</key><date>2001-01-02T00:00:10Z</date>
  <key>Blob</key><data>AAEC</data>
  <key>List</key><array><string>a</string><integer>7</integer></array>
</dict>
</plist>)";

// A failed ASSERT leaves only this helper, not the test that called it. The checks for presence
// come first, as the lines after them follow pointers.
void expect_example(const plist::Value& v) {
    ASSERT_TRUE(v.is_dict());
    ASSERT_NE(v.get("CFBundleIdentifier"), nullptr);
    EXPECT_EQ(*v.get("CFBundleIdentifier")->string(), "com.example.Editor");
    EXPECT_EQ(v.get("Count")->integer, -3);
    EXPECT_DOUBLE_EQ(v.get("Ratio")->real, 0.5);
    EXPECT_TRUE(v.get("On")->boolean);
    EXPECT_EQ(v.get("Last Backup Date")->kind, Kind::date);
    EXPECT_DOUBLE_EQ(v.get("Last Backup Date")->real, 86410.0);  // counted from 2001-01-01
    EXPECT_EQ(v.get("Blob")->text, std::string("\0\1\2", 3));
    ASSERT_EQ(v.get("List")->items.size(), 2u);
    EXPECT_EQ(v.get("List")->items[1].integer, 7);
    EXPECT_EQ(v.get("Missing"), nullptr);
    EXPECT_EQ(v.get("Count")->string(), nullptr);
}

// The binary form holds zero bytes, so the string is built from the length and not as C text. The
// buffer and the tree are both released here.
std::string to_binary(std::string_view xml) {
    plist_t root = nullptr;
    plist_from_xml(xml.data(), static_cast<std::uint32_t>(xml.size()), &root);
    char* bin = nullptr;
    std::uint32_t len = 0;
    plist_to_bin(root, &bin, &len);
    std::string out(bin, len);
    free(bin);
    plist_free(root);
    return out;
}

}  // namespace

TEST(Plist, XmlAndBinaryFormsReadAlike) {
    auto xml = plist::parse(XML);
    ASSERT_TRUE(xml) << xml.error().display();
    expect_example(*xml);
    const auto binary = to_binary(XML);
    ASSERT_TRUE(binary.starts_with("bplist"));
    auto bin = plist::parse(binary);
    ASSERT_TRUE(bin) << bin.error().display();
    expect_example(*bin);
}

TEST(Plist, AsciiFormWithCommentsEscapesAndData) {
    // Covers both comment styles, a trailing comma that must not add a fourth item, digits parted
    // by a blank, and an octal escape directly after a four-digit \U one.
    auto v = plist::parse(R"(// old style
{
    CFBundleIdentifier = com.example.Old;   /* unquoted */
    Name = "Line\none \"quoted\" \U00e9\101";
    Items = (one, "two", (nested), );
    Bytes = <00 01ff>;
    Empty = {};
})");
    ASSERT_TRUE(v) << v.error().display();
    EXPECT_EQ(*v->get("CFBundleIdentifier")->string(), "com.example.Old");
    // The literal is split so that the "A" is not read as a further digit of the \xA9 escape.
    EXPECT_EQ(*v->get("Name")->string(), "Line\none \"quoted\" \xC3\xA9" "A");
    ASSERT_EQ(v->get("Items")->items.size(), 3u);
    EXPECT_EQ(v->get("Items")->items[2].kind, Kind::array);
    EXPECT_EQ(v->get("Bytes")->text, std::string("\0\1\xff", 3));
    EXPECT_TRUE(v->get("Empty")->is_dict());
}

TEST(Plist, MalformedInputIsRefusedNeverCrashes) {
    // Named strings, because the views in the list below point into them. Nesting of 100000 levels
    // would exhaust the stack if either reader followed it all the way down.
    const std::string deep_ascii = std::string(100000, '(') + std::string(100000, ')');
    std::string deep_xml = "<?xml version=\"1.0\"?><plist>";
    for (int i = 0; i < 100000; ++i) deep_xml += "<array>";
    // Each entry breaks one rule: for instance, "{ a b; }" lacks its "=", "<012>" has an odd
    // number of digits and "( a b )" has no comma.
    for (const std::string_view bad :
         {std::string_view("{ a = b "), std::string_view("{ a b; }"), std::string_view("( a b )"),
          std::string_view("<0g>"), std::string_view("<012>"), std::string_view("\"open"),
          std::string_view("{ a = b; } trailing"), std::string_view("/* open"), std::string_view(""),
          std::string_view("bplist00garbage"), std::string_view("<?xml version=\"1.0\"?><plist><dict><key>"),
          std::string_view(deep_ascii), std::string_view(deep_xml)}) {
        auto v = plist::parse(bad);
        EXPECT_FALSE(v) << bad.substr(0, 40);
    }
}

TEST(Plist, ReadFileTakesRegularFilesOnlyAndNoLinks) {
    // The process id keeps runs at the same time out of each other's folder.
    const auto dir = std::filesystem::temp_directory_path() / ("plist_test_" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    std::ofstream(dir / "Info.plist") << XML;
    std::filesystem::create_symlink(dir / "Info.plist", dir / "link.plist");
    auto ok = plist::read_file((dir / "Info.plist").string());
    ASSERT_TRUE(ok) << ok.error().display();
    expect_example(*ok);
    // The link leads to the very file that was just read, so it is refused for being a link and
    // not for its content.
    EXPECT_FALSE(plist::read_file((dir / "link.plist").string()));
    EXPECT_FALSE(plist::read_file(dir.string()));
    EXPECT_FALSE(plist::read_file((dir / "absent.plist").string()));
    std::filesystem::remove_all(dir);
}

// Found by fuzzing: a string holding NUL made libplist's copying getter abort the whole program, and a real
// beyond the 64-bit range made the integer beside it undefined.
TEST(Plist, HostileScalarsReadWithoutAborting) {
    // The NUL needs a string built with an explicit length; in a plain literal the text would end
    // there.
    const std::string xml = std::string(R"(<?xml version="1.0"?><plist><dict><key>Name</key><string>x)") +
                            std::string("\0y", 2) + R"(</string><key>Big</key><real>1e300</real>)" +
                            R"(<key>Small</key><real>-1e300</real><key>Half</key><real>-2.5</real></dict></plist>)";
    for (const auto& form : {xml, to_binary(xml)}) {
        auto v = plist::parse(form);
        ASSERT_TRUE(v) << v.error().display();
        EXPECT_EQ(*v->get("Name")->string(), "x");  // the text ends at the NUL in both forms
        EXPECT_EQ(v->get("Big")->integer, std::numeric_limits<std::int64_t>::max());
        EXPECT_EQ(v->get("Small")->integer, std::numeric_limits<std::int64_t>::min());
        // Cut toward zero; rounding down would give -3.
        EXPECT_EQ(v->get("Half")->integer, -2);
        EXPECT_DOUBLE_EQ(v->get("Big")->real, 1e300);
    }
}

// Found by fuzzing: libplist aborts when asked for a key that holds a NUL byte.
TEST(Plist, KeysHoldingANulReadToTheNulWithoutAborting) {
    // The same key must come out as "Na" in both forms, and the entry after it must still be
    // found.
    const std::string xml = std::string(R"(<?xml version="1.0"?><plist><dict><key>Na)") + std::string("\0me", 3) +
                            R"(</key><string>k</string><key>Plain</key><string>p</string></dict></plist>)";
    for (const auto& form : {xml, to_binary(xml)}) {
        auto v = plist::parse(form);
        ASSERT_TRUE(v) << v.error().display();
        ASSERT_NE(v->get("Na"), nullptr);
        EXPECT_EQ(*v->get("Na")->string(), "k");
        EXPECT_EQ(*v->get("Plain")->string(), "p");
    }
    std::ifstream in(TESTDATA_DIR "/plist/key_with_nul.bplist", std::ios::binary);
    const std::string fuzzed((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Makes sure the sample was really read; with a missing file the parse below would only see
    // empty text and prove nothing.
    ASSERT_FALSE(fuzzed.empty());
    (void)plist::parse(fuzzed);  // a value or a refusal, never an abort
}
