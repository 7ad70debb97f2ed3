/*
 * Checks the desktop entry parser, its locale choice and its command line splitting, along with
 * the program search. Most tests walk a table of cases and print the case's input or label on a
 * mismatch, so a new rule usually needs just one more row. The search test works on real files in
 * a temporary folder, because permissions and file types decide its results.
 */
#include <vusk_core/platform/desktop_entry.hpp>
#include <vusk_core/platform/program_path.hpp>

#include <gtest/gtest.h>
#include <vusk_test/support.hpp>

namespace de = vusk_core::platform::desktop_entry;

namespace {

using Words = std::vector<std::string>;

// Pins which lines belong to the entry: other groups are ignored, a reopened main group continues
// the first, and a later value replaces an earlier one.
TEST(DesktopEntry, ReadsTheEntryGroupAsTheLauncherDoes) {
    struct Case {
        std::string_view what, text, key;
        std::optional<std::string> value;
    };
    for (const auto& c : std::initializer_list<Case>{
             {"plain", "[Desktop Entry]\nName=Clock\n", "Name", "Clock"},
             {"no entry group", "[Other]\nName=Clock\n", "Name", std::nullopt},
             {"blanks around =", "[Desktop Entry]\n  Name =  Clock  \n", "Name", "Clock"},
             {"comment", "# Name=No\n[Desktop Entry]\n#Name=No\nName=Yes\n", "Name", "Yes"},
             {"other group's key", "[Desktop Entry]\nName=A\n[Desktop Action x]\nName=B\n", "Name", "A"},
             {"group given twice adds to it", "[Desktop Entry]\nName=A\n[X]\nK=1\n[Desktop Entry]\nIcon=i\n", "Icon", "i"},
             {"a later key replaces", "[Desktop Entry]\nName=A\n[X]\n[Desktop Entry]\nName=C\n", "Name", "C"},
             {"escapes", "[Desktop Entry]\nName=a\\sb\\tc\\\\d\\ne\\rf\n", "Name", "a b\tc\\d\ne\rf"},
             {"unknown escape kept", "[Desktop Entry]\nName=a\\qb\n", "Name", "a\\qb"},
             {"carriage returns", "[Desktop Entry]\r\nName=Clock\r\n", "Name", "Clock"},
             {"key is case-sensitive", "[Desktop Entry]\nname=x\n", "Name", std::nullopt},
         }) {
        const auto entry = de::parse(c.text);
        // Text that does not parse is folded into nullopt, so a missing group and a missing key
        // share one expectation.
        const auto value = entry ? entry->string(c.key) : std::nullopt;
        EXPECT_EQ(value, c.value) << c.what;
    }
}

TEST(DesktopEntry, PicksTheBestLocaleKeyAndReadsBooleansAndLists) {
    // The list value holds an empty item, an escaped semicolon and an item with blanks around it,
    // one for each rule of the list accessor.
    const auto entry = de::parse("[Desktop Entry]\nName=Clock\nName[de]=Uhr\nName[de_AT]=Uhr (AT)\nName[sr@latin]=Sat\n"
                                 "Hidden=true\nNoDisplay=1\nOnlyShowIn=GNOME;;KDE\\;x; Unity ;\n");
    ASSERT_TRUE(entry);
    struct Case {
        std::string_view locale;
        std::string name;
    };
    // No key exists for de_CH, so its second variant, de, is used; fr_FR matches nothing and
    // C.UTF-8 has no variants, so both end at the plain name.
    for (const auto& c : std::initializer_list<Case>{{"de_AT.UTF-8", "Uhr (AT)"},
                                                     {"de_CH.UTF-8", "Uhr"},
                                                     {"sr_RS.UTF-8@latin", "Sat"},
                                                     {"fr_FR", "Clock"},
                                                     {"C.UTF-8", "Clock"}})
        EXPECT_EQ(entry->locale_string("Name", de::locale_variants(c.locale)), c.name) << c.locale;
    EXPECT_EQ(de::locale_variants("sr_RS.UTF-8@latin"), (Words{"sr_RS@latin", "sr_RS", "sr@latin", "sr"}));
    EXPECT_TRUE(entry->boolean("Hidden"));
    EXPECT_FALSE(entry->boolean("NoDisplay"));  // "1" is no boolean of the format
    EXPECT_EQ(entry->list("OnlyShowIn"), (Words{"GNOME", "KDE;x", "Unity"}));
}

TEST(DesktopEntry, SplitsExecIntoTheWordsTheLauncherRuns) {
    struct Case {
        std::string_view exec;
        Words words;
    };
    // Quoting and percent codes meet the splitter directly here, without the value unescaping that
    // exec_of does first.
    for (const auto& c : std::initializer_list<Case>{
             {"clock --show", {"clock", "--show"}},
             {"clock %U", {"clock"}},
             {"clock a%fb", {"clock", "ab"}},  // a code inside a word expands to nothing, as with no files
             {"clock 100%%", {"clock", "100%"}},
             {"clock %i %c %k --x", {"clock", "--x"}},
             {"\"/opt/My App/run\" -x", {"/opt/My App/run", "-x"}},
             {"sh -c \"echo \\\"hi\\\" \\$HOME\"", {"sh", "-c", "echo \"hi\" $HOME"}},
             {"sh -c 'a \"b\"'", {"sh", "-c", "a \"b\""}},
             {"run my\\ file", {"run", "my file"}},
             {"run \"\"", {"run", ""}},
             {"  run   two  ", {"run", "two"}},
             {"run \"unclosed", {}},
         })
        EXPECT_EQ(de::exec_words(c.exec), c.words) << c.exec;
    // The value's own escapes come first: "\\\\" in the file is one backslash for the split.
    const auto escaped = de::parse("[Desktop Entry]\nExec=sh -c \"a\\\\\\\\b\"\n");
    // The entry text holds four backslashes: unescaping leaves two, and the double-quote rule of
    // the split leaves one.
    EXPECT_EQ(de::exec_of(*escaped), (Words{"sh", "-c", "a\\b"}));
}

TEST(ProgramPath, FindsANameOnTheSearchPathOnly) {
    vusk_test::TempDir dir;
    const std::string bin = dir.path + "/bin", other = dir.path + "/other";
    // The same name in both folders shows that the order of the search path decides.
    vusk_test::write_file(bin + "/tool", "#!/bin/sh\n", 0755);
    vusk_test::write_file(other + "/tool", "#!/bin/sh\n", 0755);
    vusk_test::write_file(bin + "/plain", "text", 0644);
    // A folder normally carries execute permission, so testing that permission alone would accept
    // it as a program.
    std::filesystem::create_directories(bin + "/folder");
    struct Case {
        std::string program, folders;
        std::optional<std::string> found;
    };
    // Relative and empty search folders are passed over, and a trailing slash is not doubled. An
    // absolute program path is found even with no folders given, while "bin/tool" is refused
    // although that file exists below the folder searched.
    for (const auto& c : std::initializer_list<Case>{
             {"tool", "relative:" + bin + ":" + other, bin + "/tool"},
             {"tool", "::" + other + "/", other + "/tool"},
             {"plain", bin, std::nullopt},  // not executable
             {"folder", bin, std::nullopt},
             {"gone", bin, std::nullopt},
             {bin + "/tool", "", bin + "/tool"},
             {bin + "/gone", bin, std::nullopt},
             {"bin/tool", dir.path, std::nullopt},
             {"", bin, std::nullopt},
         })
        EXPECT_EQ(vusk_core::platform::find_program(c.program, c.folders), c.found) << c.program << " in " << c.folders;
}

}  // namespace
