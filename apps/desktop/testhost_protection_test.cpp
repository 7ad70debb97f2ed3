// End to end through HTTP: the Protection commands on a temporary HOME with a fixture system root (our rules,
// launchd and systemd folders, browser profiles) and fake tools that record their argv.
#include <sys/stat.h>

#include <fstream>

#include <gtest/gtest.h>

#include <vusk_base/json/writer.hpp>

#include "testhost_client.hpp"

namespace fs = std::filesystem;
namespace json = vusk_base::json;
using vusk_desktop_lib::test_support::HostProcess;

namespace {

// Each test gets its own folder tree under /tmp, plants files in it, then launches the host as a
// child process and compares its JSON replies with what was planted. The fixture roots and tools
// travel in environment variables that the host reads at startup, so they must be settled before
// start() is called. This marker is the standard harmless antivirus test string, which the copied
// rules report as Eicar.
constexpr std::string_view EICAR = "X5O!P%@AP[4\\PZX54(P^)7CC)7}$EICAR-STANDARD-ANTIVIRUS-TEST-FILE!$H+H*";

// The stream is closed before the mode is set, and chmod makes the mode exact whatever the umask.
// The default leaves a file without its execute bit.
void write_file(const fs::path& p, std::string_view content, mode_t mode = 0644) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << content;
    ::chmod(p.c_str(), mode);
}

// A file that cannot be opened reads as an empty string.
std::string read_all(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// Quotes and escapes the text, so a path can be joined straight into a JSON object.
std::string jtext(std::string_view s) {
    json::Writer w;
    w.string(s);
    return w.take();
}

// The literal is split because E is a hex digit and would be taken into the \x7f escape. The
// length counts 1 + 3 + 3 = 7 header bytes.
std::string elf_with(std::string_view body) { return std::string("\x7f" "ELF\x02\x01\x01", 7) + std::string(body); }

class ProtectionHost : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp writes the final name over the X's, so this has to be a writable array.
        char tmpl[] = "/tmp/quindle_protection_host_XXXXXX";
        root_ = ::mkdtemp(tmpl);
        home_ = root_ / "home";
        system_ = root_ / "system";
        tools_ = root_ / "tools";
        fs::create_directories(home_);
        fs::create_directories(tools_);
        const fs::path rules = system_ / "usr/share/com.quenmarrow.quindle/rules/Contents";
        fs::create_directories(rules / "Resources");
        // The rules go where the host looks under its system root, so a test can take them away
        // without touching the real system.
        for (const char* f : {"Resources/XProtect.yara", "Resources/XPScripts.yr", "Info.plist"})
            fs::copy_file(fs::path(RULES_DIR) / f, rules / f);
    }
    // The host goes before the folder it works in. The variables were set in the test process
    // itself and would otherwise carry over to later tests.
    void TearDown() override {
        host_.reset();
        ::unsetenv("QUINDLE_TEST_ROOTS");
        ::unsetenv("QUINDLE_TEST_TOOLS");
        std::error_code ec;
        // With an error code, a failed removal does not throw out of the teardown.
        fs::remove_all(root_, ec);
    }

    // A fake tool: a shell script that appends its arguments, one per line, to <tools>/<name>.argv, then runs `body`.
    void fake_tool(const std::string& name, std::string_view body) {
        tools_json_ += (tools_json_.empty() ? "" : ",") + jtext(name) + ":" + jtext((tools_ / name).string());
        write_file(tools_ / name,
                   "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\" >> \"$0.argv\"; done\n" + std::string(body) + "\n",
                   0755);
    }
    std::string argv_of(const std::string& name) { return read_all(tools_ / (name + ".argv")); }

    // Builds {"system":"<root>/system","proc":"<root>/proc"}; with no fake tools the other
    // variable is {}, which the host accepts as an empty object.
    void start() {
        const std::string roots = "{" + jtext("system") + ":" + jtext(system_.string()) + "," + jtext("proc") + ":" +
                                  jtext((root_ / "proc").string()) + "}";
        ::setenv("QUINDLE_TEST_ROOTS", roots.c_str(), 1);
        ::setenv("QUINDLE_TEST_TOOLS", ("{" + tools_json_ + "}").c_str(), 1);
        host_ = std::make_unique<HostProcess>(TESTHOST_PATH, home_);
        ASSERT_TRUE(host_->start());
    }

    json::Document call(const std::string& name, const std::string& body, int status = 200) {
        // The checks are EXPECTs because an ASSERT cannot be used in a function that returns a
        // value. A reply that does not parse becomes JSON null, so the caller still has a document
        // to look at.
        auto reply = host_->call(name, body);
        EXPECT_EQ(reply.status, status) << name << ": " << reply.body;
        auto doc = json::parse(reply.body);
        EXPECT_TRUE(doc) << reply.body;
        return doc ? std::move(*doc) : *json::parse("null");
    }

    fs::path root_, home_, system_, tools_;
    std::string tools_json_;
    std::unique_ptr<HostProcess> host_;
};

TEST_F(ProtectionHost, TheThreatScanStreamsItsPhasesAndFindsTheTwoMarkedPrograms) {
    write_file(home_ / "Downloads/installer.sh", "#!/bin/sh\necho '" + std::string(EICAR) + "'\n", 0755);
    write_file(home_ / "Downloads/nested/tool", elf_with("..." + std::string(EICAR) + "..."), 0755);
    // This file and the next two hold the same marker but must not be reported or counted. Unlike
    // the two above, they are written with the default mode 0644.
    write_file(home_ / "Downloads/a/b/c/d/e/deep.sh", "#!/bin/sh\n" + std::string(EICAR));
    write_file(home_ / "Downloads/project/node_modules/pkg/run.sh", "#!/bin/sh\n" + std::string(EICAR));
    write_file(home_ / "Downloads/notes.txt", std::string(EICAR));
    start();

    auto reply = call("security_scan_start", R"({"extra":[],"onEvent":"__CHANNEL__:7"})");
    // The channel number matches the 7 in onEvent; the frames are fetched once the call has
    // returned its report.
    const auto frames = host_->pull_channel(7);
    const auto& report = reply.root();
    ASSERT_TRUE(report.IsObject());
    // An ASSERT, since the lines below index both entries.
    ASSERT_EQ(report["threats"].Size(), 2u);
    EXPECT_EQ(json::text_of(report["threats"][0]["path"]), (home_ / "Downloads/installer.sh").string());
    EXPECT_EQ(json::text_of(report["threats"][0]["name"]), "Eicar");
    EXPECT_EQ(json::text_of(report["threats"][0]["rule"]), "EICAR_Test_String");
    EXPECT_EQ(json::text_of(report["threats"][1]["path"]), (home_ / "Downloads/nested/tool").string());
    // Five files were planted, and only the two reported ones count as scanned.
    EXPECT_EQ(report["scanned"].GetUint64(), 2u);
    EXPECT_EQ(report["rules"].GetUint(), 7u);
    EXPECT_EQ(json::text_of(report["version"]), QUINDLE_VERSION);
    EXPECT_FALSE(report["cancelled"].GetBool());
    EXPECT_EQ(report["places"].Size(), 10u);

    // loading, listing, one listing per place, scanning, done; in that order.
    std::vector<std::string> phases;
    for (const auto& f : frames) {
        if (f.find(R"("event":"progress")") != std::string::npos) {
            // The 9 skips the characters of "phase":" so that at points to the first letter of the
            // value; the text up to the next quote is the phase, such as listing.
            const auto at = f.find(R"("phase":")") + 9;
            phases.push_back(f.substr(at, f.find('"', at) - at));
        } else if (f.find(R"("event":"done")") != std::string::npos) {
            phases.push_back("done");
        }
    }
    // One loading, ten listing, one scanning and one done make 13, which also keeps the fixed
    // indexes below in range. More is allowed, because scanning may report progress repeatedly.
    ASSERT_GE(phases.size(), 13u);
    EXPECT_EQ(phases[0], "loading");
    for (std::size_t i = 1; i <= 10; ++i) EXPECT_EQ(phases[i], "listing") << i;
    EXPECT_EQ(phases[11], "scanning");
    EXPECT_EQ(phases.back(), "done");
}

TEST_F(ProtectionHost, TheThreatScanSaysSoWhenTheRulesAreMissing) {
    // Removed before the host starts, so it never sees the rules that SetUp copied.
    fs::remove_all(system_ / "usr/share/com.quenmarrow.quindle");
    start();
    auto reply = call("security_scan_start", R"({"extra":[],"onEvent":"__CHANNEL__:3"})", 500);
    EXPECT_EQ(json::text_of(reply.root()["code"]), "engine");
    EXPECT_EQ(json::text_of(reply.root()["message"]), "Apple's malware signatures are not on this Mac.");
    // Cancelling after the failed start is still answered with null and not with an error.
    EXPECT_EQ(host_->call("security_scan_cancel").body, "null");
}

}  // namespace
