/*
 * Checks the small system commands against temporary folders, fake tool scripts and an overridden
 * environment. Helpers such as file_uri and login_program are compared directly with tables of
 * inputs, while the commands run on a TestApp and are judged by the JSON text of their reply or by
 * the code and message of their error. The DMI root, the tool path and the environment live
 * outside the TestApp, so a test sets them before the call that reads them.
 */
#include "system.hpp"

#include <vusk_core/platform/places.hpp>
#include <gtest/gtest.h>
#include <vusk_test/support.hpp>

#include <filesystem>
#include <fstream>
#include <sys/stat.h>

#include <vusk_core/platform/access.hpp>
#include <vusk_core/platform/tool_runner.hpp>

#include "../test_support.hpp"

using namespace vusk_desktop_lib;
using namespace vusk_desktop_lib::commands::system;
namespace fs = std::filesystem;

namespace {
std::string fake_tool(const fs::path& dir, const std::string& body) {
    const auto path = dir / "tool";
    // The stream is a temporary, so the file is closed when this statement ends; Linux refuses to
    // execute a file that is still open for writing. A second call in the same folder truncates
    // the earlier script and returns the same path.
    std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
    chmod(path.c_str(), 0755);
    return path.string();
}
}  // namespace

TEST(HardwareReport, TakesTheFirstMachineNameAndNothingElse) {
    struct Case {
        std::string_view output;
        std::optional<std::string> model;
    };
    // White space around the report is accepted and the first entry wins, even with a second name
    // behind it. A wrong shape at whichever level (empty list, number for a name, text for an
    // entry, object for the list, list at the top) gives none instead of an error, and so does a
    // name that is not valid UTF-8.
    for (const auto& c : std::initializer_list<Case>{
             {R"({"SPHardwareDataType":[{"machine_name":"MacBook Pro","x":1}]})", "MacBook Pro"},
             {"  \n{\"SPHardwareDataType\":[{\"machine_name\":\"Mac mini\"},{\"machine_name\":\"no\"}]}\n", "Mac mini"},
             {R"({"SPHardwareDataType":[]})", std::nullopt},
             {R"({"SPHardwareDataType":[{"machine_name":5}]})", std::nullopt},
             {R"({"SPHardwareDataType":["x"]})", std::nullopt},
             {R"({"SPHardwareDataType":{}})", std::nullopt},
             {R"([{"machine_name":"x"}])", std::nullopt},
             {"not json", std::nullopt},
             {"   ", std::nullopt},
             {"{\"SPHardwareDataType\":[{\"machine_name\":\"\xff\"}]}", std::nullopt},
         })
        EXPECT_EQ(parse_hardware_report(c.output), c.model) << c.output;
}

TEST(MacModel, ReadsTheDmiProductName) {
    const vusk_test::TempDir temp("/tmp/desktop_system_XXXXXX");
    const fs::path dir = temp.path;
    EXPECT_EQ(read_dmi_model(dir.string()), std::nullopt);  // no DMI on this machine: null
    // A file of blanks trims down to nothing and counts as no model, just like the absent file
    // above.
    std::ofstream(dir / "product_name") << "  \n";
    EXPECT_EQ(read_dmi_model(dir.string()), std::nullopt);
    std::ofstream(dir / "product_name") << "ThinkPad X1 Carbon\n";
    EXPECT_EQ(read_dmi_model(dir.string()), "ThinkPad X1 Carbon");

    test_support::TestApp t;
    set_dmi_root(dir.string());
    EXPECT_EQ(mac_model(t.app)->text, R"("ThinkPad X1 Carbon")");
    // The command turns a missing model into JSON null, a successful reply, so the caller has no
    // error to handle.
    set_dmi_root((dir / "missing").string());
    EXPECT_EQ(mac_model(t.app)->text, "null");
}

TEST(Reveal, PathsTravelPercentEncodedAndNodeIdsAreChecked) {
    // The name tries to close a quoted list element and open another. After encoding no quote,
    // bracket, comma or space is left: the apostrophe becomes %27 and "]" becomes %5D, while the
    // slashes stay and keep the path's structure.
    EXPECT_EQ(file_uri("/a b/it's\"x'],['/etc"), "file:///a%20b/it%27s%22x%27%5D%2C%5B%27/etc");
    // Encoding goes byte by byte, not by character: "ü" is the two UTF-8 bytes C3 BC and so gives
    // two escapes.
    EXPECT_EQ(file_uri("/ünï"), "file:///%C3%BCn%C3%AF");

    state::TreeSlot slot;
    // An empty slot answers no_tree whatever the id; unknown_node needs a stored tree to look in.
    EXPECT_EQ(path_for(slot, 0).error().code(), "no_tree");
    vusk_core::tree::Tree tree("/r", {}, 100);
    // The sole node has no parent and becomes id 0, the root, whose path is the tree's own "/r".
    // That makes 1 the first id past the end.
    tree.push(vusk_core::tree::no_node, "r", vusk_core::tree::NodeKind::Dir, vusk_core::tree::Category::Other, 0, 0,
              0, 100, 100, 0);
    tree.finalize();
    slot.store(1, std::move(tree));
    EXPECT_EQ(path_for(slot, 0).value(), "/r");
    EXPECT_EQ(path_for(slot, 1).error().code(), "unknown_node");
}

TEST(Simulators, AnswersByTheToolsExitAndOutput) {
    const vusk_test::TempDir temp("/tmp/desktop_system_XXXXXX");
    const fs::path dir = temp.path;
    test_support::TestApp t;
    struct Case {
        std::string script;
        bool ok;
        std::string text;
    };
    // With exit 0 the trimmed output is the answer, and blank output is replaced by a fixed
    // sentence. With another exit code the trimmed error output becomes the message, which stays
    // empty when the tool said nothing.
    for (const auto& c : std::initializer_list<Case>{
             {"exit 0", true, R"("No unavailable simulators were found.")"},
             {"echo '  '; exit 0", true, R"("No unavailable simulators were found.")"},
             {"echo ' Deleted 2 '; exit 0", true, R"("Deleted 2")"},
             {"echo '  no devices  ' >&2; exit 1", false, "no devices"},
             {"exit 2", false, ""},
         }) {
        // Each case rewrites the one script, so it has to be installed and run before the next
        // case is written.
        vusk_core::platform::set_tool_path("xcrun", fake_tool(dir, c.script));
        auto r = remove_unavailable_simulators(t.app);
        ASSERT_EQ(r.has_value(), c.ok) << c.script;
        if (c.ok) EXPECT_EQ(r->text, c.text);
        else EXPECT_EQ(r.error().message(), c.text);
    }
    // A tool that cannot be started is told apart from one that fails: the message is then the
    // program's own sentence followed by the system's error text.
    vusk_core::platform::set_tool_path("xcrun", (dir / "absent").string());
    auto absent = remove_unavailable_simulators(t.app);
    ASSERT_FALSE(absent);
    EXPECT_EQ(absent.error().message(), "Quindle could not run Xcode's tools. No such file or directory");
}

TEST(LoginItem, IsAnAutostartEntryThatStartsWithAtLogin) {
    const vusk_test::TempDir temp("/tmp/desktop_system_XXXXXX");
    const fs::path dir = temp.path;
    std::optional<vusk_core::platform::places::Override> env;
    // Points the configuration folder at the temporary one, so the user's own autostart entries
    // are not touched, and keeps the home as it is. The optional lets the override end before the
    // test does.
    env.emplace(vusk_core::platform::places::Environment{.home = vusk_core::platform::places::home_variable(), .config_home = dir.string()});
    test_support::TestApp t;
    EXPECT_EQ(login_item_get(t.app)->text, "false");
    EXPECT_EQ(login_item_set(t.app, {false})->text, "null");  // not registered: still fine
    EXPECT_EQ(login_item_set(t.app, {true})->text, "null");
    // Both directions can be repeated: switching off without an entry and switching on over an
    // existing one answer null, as a first call does.
    EXPECT_EQ(login_item_set(t.app, {true})->text, "null");  // again: registered again
    EXPECT_EQ(login_item_get(t.app)->text, "true");
    std::ifstream in(dir / "autostart/com.quenmarrow.quindle.desktop");
    const std::string entry(std::istreambuf_iterator<char>(in), {});
    // The leading blank and the closing newline pin the flag as a separate, last argument of its
    // line.
    EXPECT_NE(entry.find(" --at-login\n"), std::string::npos) << entry;
    EXPECT_EQ(login_item_set(t.app, {false})->text, "null");
    EXPECT_EQ(login_item_get(t.app)->text, "false");
    env.reset();

    // Exec and TryExec escape differently. In Exec, "$" is first escaped for the quoting and that
    // backslash is then doubled, giving two backslashes before it, and "%" is doubled because a
    // single one starts a field code. TryExec is a plain path and keeps both characters as they
    // are.
    EXPECT_EQ(autostart_entry("/opt/My $App/100%/a\"b"),
              "[Desktop Entry]\nType=Application\nName=Quindle\nTryExec=/opt/My $App/100%/a\"b\n"
              "Exec=\"/opt/My \\\\$App/100%%/a\\\\\"b\" --at-login\nX-GNOME-Autostart-enabled=true\nNoDisplay=true\n");
    // A backslash: escaped for the quoting, then both doubled for the string value; TryExec only doubles it.
    EXPECT_NE(autostart_entry("/opt/a\\sb").find("Exec=\"/opt/a\\\\\\\\sb\" --at-login\n"), std::string::npos)
        << autostart_entry("/opt/a\\sb");
    EXPECT_NE(autostart_entry("/opt/a\\sb").find("\nTryExec=/opt/a\\\\sb\n"), std::string::npos);
}

TEST(LoginItem, StartsTheInstalledProgramWhenRunningInstalled) {
    struct Case {
        const char *exe, *bindir, *real_bindir, *want;
    };
    // The folder of exe is compared with real_bindir, and on a match the answer is built from
    // bindir, without doubling a trailing slash. With no match exe comes back untouched, including
    // the " (deleted)" that Linux appends to the link of a removed program. Empty folders match
    // nothing.
    const Case cases[] = {
        {"/usr/bin/Quindle", "/usr/bin", "/usr/bin", "/usr/bin/Quindle"},
        // Replaced by an upgrade while running: the new program at the same place.
        {"/usr/bin/Quindle (deleted)", "/usr/bin", "/usr/bin", "/usr/bin/Quindle"},
        // A prefix reached through a link: the configured path, not the one the kernel resolved.
        {"/opt/q-2.2/bin/Quindle", "/opt/q/bin", "/opt/q-2.2/bin", "/opt/q/bin/Quindle"},
        {"/usr/local/bin/Quindle", "/usr/local/bin/", "/usr/local/bin", "/usr/local/bin/Quindle"},
        // Run from a build folder, a staging folder or a folder below the prefix's: the running executable.
        {"/work/q/build-release/bin/Quindle", "/usr/local/bin", "/usr/local/bin", "/work/q/build-release/bin/Quindle"},
        {"/tmp/stage/usr/bin/Quindle", "/usr/bin", "/usr/bin", "/tmp/stage/usr/bin/Quindle"},
        {"/usr/bin/x/Quindle", "/usr/bin", "/usr/bin", "/usr/bin/x/Quindle"},
        {"/work/b/Quindle (deleted)", "/usr/bin", "/usr/bin", "/work/b/Quindle (deleted)"},
        {"/usr/bin/Quindle", "", "", "/usr/bin/Quindle"},
    };
    for (const auto& c : cases) EXPECT_EQ(login_program(c.exe, c.bindir, c.real_bindir), c.want) << c.exe << " in " << c.bindir;
}

TEST(HomeDir, IsHomeOrEmpty) {
    test_support::TestApp t;
    namespace places = vusk_core::platform::places;
    {
        const places::Override env({.home = "/home/\xff" "x"});
        // The byte FF is not valid UTF-8, so it is replaced by U+FFFD (EF BF BD), which keeps the
        // reply valid JSON.
        EXPECT_EQ(home_dir(t.app)->text, "\"/home/\xEF\xBF\xBDx\"");
    }
    {
        const places::Override env({});
        // Without a home the answer is an empty string, neither null nor an error.
        EXPECT_EQ(home_dir(t.app)->text, "\"\"");
        // Linux has no Full Disk Access gate: the program reads what the user can, with or without a home.
        EXPECT_EQ(fda_status(t.app)->text, "true");
    }
    EXPECT_EQ(fda_status(t.app)->text, "true");
}

TEST(LogsFolder, IsTheStateFolderAsWrittenWithTheHomeAsTilde) {
    test_support::TestApp t;
    namespace places = vusk_core::platform::places;
    struct Case {
        std::optional<std::string> home, state;
        std::string shown;
    };
    // A trailing slash on either folder does not double, and a relative state folder is ignored in
    // favour of the default below the home. The tilde replaces whole path components:
    // "/home/annex/st" begins with the text "/home/ann" but does not lie in that folder, so it is
    // shown in full.
    for (const auto& c : std::initializer_list<Case>{
             {"/home/ann", std::nullopt, "~/.local/state/com.quenmarrow.quindle/logs"},
             {"/home/ann/", std::nullopt, "~/.local/state/com.quenmarrow.quindle/logs"},
             {"/home/ann", "relative/state", "~/.local/state/com.quenmarrow.quindle/logs"},
             {"/home/ann", "/home/ann/st", "~/st/com.quenmarrow.quindle/logs"},
             {"/home/ann", "/home/annex/st", "/home/annex/st/com.quenmarrow.quindle/logs"},
             {"/home/ann", "/var/tmp/st/", "/var/tmp/st/com.quenmarrow.quindle/logs"},
         }) {
        const places::Override env({.home = c.home, .state_home = c.state});
        EXPECT_EQ(logs_folder(t.app)->text, "\"" + c.shown + "\"") << c.home.value_or("") << " " << c.state.value_or("");
    }
}

TEST(FullDiskAccess, TheMacProbeOpensOnlyItsProtectedFolders) {
    const vusk_test::TempDir temp("/tmp/fda_probe_XXXXXX");
    const std::filesystem::path home = temp.path;
    std::filesystem::create_directories(home / "Library");
    // Library alone proves nothing, as it is not one of the probed folders. The answer turns true
    // once a folder such as Safari below it exists and can be opened.
    EXPECT_FALSE(vusk_core::platform::protected_folders_open(home.string()));
    std::filesystem::create_directories(home / "Library" / "Safari");
    EXPECT_TRUE(vusk_core::platform::protected_folders_open(home.string()));
}
