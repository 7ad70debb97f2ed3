#include <vusk_core/security/signature.hpp>

#include <filesystem>

#include <gtest/gtest.h>

#include "test_tools.hpp"

namespace sig = vusk_core::security::signature;
using vusk_core::security::Level;
using vusk_test::TempDir;

TEST(Signature, ReadsCodesignLines) {
    const auto r = sig::read_codesign("Executable=/x\r\nIdentifier=com.a\nIdentifier=com.b\n  TeamIdentifier=not set\n"
                                      "Authority=Developer ID Application: Ann (T1)\nAuthority=Developer ID CA\n"
                                      "CodeDirectory v=20500 size=1 flags=0x2(adhoc) hashes=1\n");
    EXPECT_EQ(r.identifier, "com.b");
    EXPECT_EQ(r.team_id, std::nullopt);
    EXPECT_EQ(r.authority, "Developer ID Application: Ann (T1)");
    EXPECT_TRUE(r.ad_hoc);
    EXPECT_TRUE(sig::read_codesign("/x: code object is not signed at all").not_signed);
    EXPECT_EQ(sig::read_codesign("TeamIdentifier=T2\n").team_id, "T2");
}

TEST(Signature, ReadsGatekeeperAndSignerNames) {
    struct Case { std::string_view text; std::optional<sig::Trust> trust; };
    for (const auto& c : std::initializer_list<Case>{{"x: accepted\nsource=Notarized Developer ID\n", sig::Trust::notarized},
                                                     {"source=Unnotarized Developer ID", sig::Trust::developer_id},
                                                     {"source=Apple System", sig::Trust::apple},
                                                     {"source=Mac App Store", sig::Trust::app_store},
                                                     {"source=no usable signature", sig::Trust::unsigned_},
                                                     {"invalid signature\nsource=Apple", sig::Trust::broken},
                                                     {"source=Something else", std::nullopt},
                                                     {"", std::nullopt}})
        EXPECT_EQ(sig::read_spctl(c.text), c.trust) << c.text;
    EXPECT_EQ(sig::signer_name("Developer ID Application: Ann Smith (ABCDE12345)"), "Ann Smith");
    EXPECT_EQ(sig::signer_name("Plain"), "Plain");
    EXPECT_EQ(sig::signer_name("Apple Development: A (B) C"), "A (B) C");
}

TEST(Signature, JudgesBundlesAndToolsThroughTheTools) {
    TempDir tmp;
    vusk_test::write_file(tmp / "Foo.app/Contents/MacOS/Foo", "bin");
    vusk_test::write_file(tmp / "tool", "bin");
    const std::string dev = "echo 'Identifier=com.foo' >&2; echo 'TeamIdentifier=T1' >&2; "
                            "echo 'Authority=Developer ID Application: Ann (T1)' >&2";

    // Not there: no tool runs.
    vusk_test::fake_tool(tmp, "codesign", "exit 1");
    auto gone = sig::of(tmp / "missing");
    EXPECT_EQ(gone.trust, sig::Trust::unknown);
    EXPECT_EQ(gone.summary, sig::GONE);
    EXPECT_EQ(vusk_test::argv_of(tmp, "codesign"), "");

    // A path that is not absolute names nothing, even when the working folder holds such a file.
    vusk_test::write_file(tmp / "-dv", "bin");
    const auto cwd = std::filesystem::current_path();
    std::filesystem::current_path(tmp.path);
    for (const std::string_view relative : {"tool", "-dv", "./tool", "Foo.app", ""}) {
        const auto answer = sig::of(relative);
        EXPECT_EQ(answer.trust, sig::Trust::unknown) << relative;
        EXPECT_EQ(answer.summary, sig::GONE) << relative;
    }
    std::filesystem::current_path(cwd);
    EXPECT_EQ(vusk_test::argv_of(tmp, "codesign"), "");

    // No codesign at all: unreadable.
    vusk_test::absent_tool("codesign");
    auto unread = sig::of(tmp / "tool");
    EXPECT_EQ(unread.level, Level::unknown);
    EXPECT_EQ(unread.summary, sig::UNREADABLE);

    // A file inside a bundle is judged as the bundle; Gatekeeper's notarized answer decides.
    vusk_test::fake_tool(tmp, "codesign", dev);
    vusk_test::fake_tool(tmp, "spctl", "echo 'source=Notarized Developer ID'");
    auto app = sig::of(tmp / "Foo.app/Contents/MacOS/Foo");
    EXPECT_EQ(app.trust, sig::Trust::notarized);
    EXPECT_EQ(app.signer, "Ann");
    EXPECT_EQ(app.team_id, "T1");
    EXPECT_EQ(app.summary, "Signed by Ann and notarized by Apple.");
    EXPECT_EQ(vusk_test::argv_of(tmp, "spctl"), "--assess\n-vv\n--type\nexecute\n" + (tmp / "Foo.app") + "\n");

    // A tool outside a bundle: verified by codesign's status, no Gatekeeper.
    vusk_test::fake_tool(tmp, "codesign", "[ \"$1\" = --verify ] && exit 0; " + dev);
    auto tool = sig::of(tmp / "tool");
    EXPECT_EQ(tool.trust, sig::Trust::developer_id);
    EXPECT_EQ(tool.level, Level::good);
    EXPECT_EQ(tool.summary, "Signed by Ann.");
    vusk_test::fake_tool(tmp, "codesign", "[ \"$1\" = --verify ] && exit 1; " + dev);
    auto changed = sig::of(tmp / "tool");
    EXPECT_EQ(changed.trust, sig::Trust::broken);
    EXPECT_EQ(changed.level, Level::risk);
    EXPECT_EQ(changed.signer, "Ann");

    vusk_test::fake_tool(tmp, "codesign", "echo 'Identifier=x' >&2; echo 'Signature=adhoc' >&2");
    auto adhoc = sig::of(tmp / "Foo.app");
    EXPECT_EQ(adhoc.trust, sig::Trust::ad_hoc);
    EXPECT_EQ(adhoc.level, Level::review);
    vusk_test::absent_tool("codesign");
    vusk_test::absent_tool("spctl");
}
