#include <vusk_core/security/signature.hpp>

#include <filesystem>

#include <glib.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <vusk_core/platform/places.hpp>
#include <vusk_core/platform/roots.hpp>

#include "test_tools.hpp"

namespace sig = vusk_core::security::signature;
using vusk_core::security::Level;
using vusk_test::TempDir;

TEST(Signature, ReadsCodesignLines) {
    // One input carries several edge cases: a CRLF line end, a repeated key, an indented line and
    // two authorities. A later Identifier replaces an earlier one (com.a, then com.b), while the
    // first Authority is kept, because codesign lists the signing certificate before the ones that
    // issued it. The text "not set" has to come back as no team at all, not as a team of that
    // name.
    const auto r = sig::read_codesign("Executable=/x\r\nIdentifier=com.a\nIdentifier=com.b\n  TeamIdentifier=not set\n"
                                      "Authority=Developer ID Application: Ann (T1)\nAuthority=Developer ID CA\n"
                                      "CodeDirectory v=20500 size=1 flags=0x2(adhoc) hashes=1\n");
    EXPECT_EQ(r.identifier, "com.b");
    EXPECT_EQ(r.team_id, std::nullopt);
    EXPECT_EQ(r.authority, "Developer ID Application: Ann (T1)");
    EXPECT_TRUE(r.ad_hoc);
    // This report is a plain sentence with no key=value line, so it needs a flag of its own.
    EXPECT_TRUE(sig::read_codesign("/x: code object is not signed at all").not_signed);
    EXPECT_EQ(sig::read_codesign("TeamIdentifier=T2\n").team_id, "T2");
}

TEST(Signature, ReadsGatekeeperAndSignerNames) {
    struct Case { std::string_view text; std::optional<sig::Trust> trust; };
    // The source line picks the trust, except that "invalid signature" outranks it: that row also
    // says source=Apple and must still be broken. A source the reader does not recognise and an
    // empty answer both give nullopt, which keeps "no answer" apart from "unsigned".
    for (const auto& c : std::initializer_list<Case>{{"x: accepted\nsource=Notarized Developer ID\n", sig::Trust::notarized},
                                                     {"source=Unnotarized Developer ID", sig::Trust::developer_id},
                                                     {"source=Apple System", sig::Trust::apple},
                                                     {"source=Mac App Store", sig::Trust::app_store},
                                                     {"source=no usable signature", sig::Trust::unsigned_},
                                                     {"invalid signature\nsource=Apple", sig::Trust::broken},
                                                     {"source=Something else", std::nullopt},
                                                     {"", std::nullopt}})
        EXPECT_EQ(sig::read_spctl(c.text), c.trust) << c.text;
    // The certificate kind up to the colon and the bracketed team at the end are both cut away.
    EXPECT_EQ(sig::signer_name("Developer ID Application: Ann Smith (ABCDE12345)"), "Ann Smith");
    EXPECT_EQ(sig::signer_name("Plain"), "Plain");
    // Brackets in the middle belong to the name: "(B)" is followed by more text, so it stays.
    EXPECT_EQ(sig::signer_name("Apple Development: A (B) C"), "A (B) C");
}

TEST(Signature, JudgesBundlesAndToolsThroughTheTools) {
    TempDir tmp;
    vusk_test::write_file(tmp / "Foo.app/Contents/MacOS/Foo", "bin");
    vusk_test::write_file(tmp / "tool", "bin");
    // The lines go to standard error because codesign writes its description there; a judge that
    // read standard output alone would see nothing.
    const std::string dev = "echo 'Identifier=com.foo' >&2; echo 'TeamIdentifier=T1' >&2; "
                            "echo 'Authority=Developer ID Application: Ann (T1)' >&2";

    // Not there: no tool runs.
    vusk_test::fake_tool(tmp, "codesign", "exit 1");
    // The fake is installed although no call is expected, since a call would then leave its
    // arguments behind. The empty record checked below is the proof that none was made.
    auto gone = sig::of(tmp / "missing");
    EXPECT_EQ(gone.trust, sig::Trust::unknown);
    EXPECT_EQ(gone.summary, sig::GONE);
    EXPECT_EQ(vusk_test::argv_of(tmp, "codesign"), "");

    // A path that is not absolute names nothing, even when the working folder holds such a file.
    vusk_test::write_file(tmp / "-dv", "bin");
    // The names in the loop exist in this folder, so a judge that resolved them against the
    // working folder would find them. "-dv" would also read as an option if it were passed on to
    // codesign. The loop uses EXPECT and not ASSERT, so a failed check still reaches the line that
    // restores the folder.
    const auto cwd = std::filesystem::current_path();
    std::filesystem::current_path(tmp.path);
    for (const std::string_view relative : {"tool", "-dv", "./tool", "Foo.app", ""}) {
        const auto answer = sig::of(relative);
        EXPECT_EQ(answer.trust, sig::Trust::unknown) << relative;
        EXPECT_EQ(answer.summary, sig::GONE) << relative;
    }
    std::filesystem::current_path(cwd);
    EXPECT_EQ(vusk_test::argv_of(tmp, "codesign"), "");

    // A codesign that prints no identifier: unreadable.
    vusk_test::fake_tool(tmp, "codesign", "exit 1");
    // The same silent script as before, but now the file exists, so the answer moves from GONE to
    // UNREADABLE.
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
    // The question named the program inside, yet the last argument is the bundle folder. Arguments
    // are appended on each run, so equality with the whole text also shows that spctl ran exactly
    // once.
    EXPECT_EQ(vusk_test::argv_of(tmp, "spctl"), "--assess\n-vv\n--type\nexecute\n" + (tmp / "Foo.app") + "\n");

    // A tool outside a bundle: verified by codesign's status, no Gatekeeper.
    vusk_test::fake_tool(tmp, "codesign", "[ \"$1\" = --verify ] && exit 0; " + dev);
    auto tool = sig::of(tmp / "tool");
    EXPECT_EQ(tool.trust, sig::Trust::developer_id);
    EXPECT_EQ(tool.level, Level::good);
    EXPECT_EQ(tool.summary, "Signed by Ann.");
    // Just the verify status differs from the case above. The description is still printed, which
    // is why a broken result can name its signer.
    vusk_test::fake_tool(tmp, "codesign", "[ \"$1\" = --verify ] && exit 1; " + dev);
    auto changed = sig::of(tmp / "tool");
    EXPECT_EQ(changed.trust, sig::Trust::broken);
    EXPECT_EQ(changed.level, Level::risk);
    EXPECT_EQ(changed.signer, "Ann");

    // Here the ad hoc mark comes from a Signature line, where the parser test took it from the
    // CodeDirectory flags. The verdict holds for a bundle even though the spctl script would still
    // answer "Notarized".
    vusk_test::fake_tool(tmp, "codesign", "echo 'Identifier=x' >&2; echo 'Signature=adhoc' >&2");
    auto adhoc = sig::of(tmp / "Foo.app");
    EXPECT_EQ(adhoc.trust, sig::Trust::ad_hoc);
    EXPECT_EQ(adhoc.level, Level::review);
    // The tool paths outlast this test, so they must not go on pointing at scripts in its
    // temporary folder.
    vusk_test::absent_tool("codesign");
    vusk_test::absent_tool("spctl");
}

namespace {

std::string md5_of(std::string_view text) {
    // GLib returns a newly allocated hex string that the caller owns, so it is copied and then
    // released with g_free. Hashing here without sig::file_md5 keeps the expected value
    // independent of the code under test.
    gchar* hex = g_compute_checksum_for_data(G_CHECKSUM_MD5, reinterpret_cast<const guchar*>(text.data()), text.size());
    std::string out(hex);
    g_free(hex);
    return out;
}

// A dpkg database, an os-release and a fake apt-cache below one root; programs in <root>/usr/bin.
struct Packages {
    // Declared before info, whose initialiser uses it; members are initialised in the order they
    // are declared.
    TempDir root{"/tmp/signature_pkg_XXXXXX"};
    std::string info = root / "var/lib/dpkg/info/";
    Packages() {
        // The three names share one folder, so the dpkg files, os-release and system paths written
        // below all resolve under it. The destructor has to cover the same three names.
        for (const char* place : {"dpkg", "etc", "system"}) vusk_core::platform::set_root(place, root.path);
        // With no codesign to run, the verdicts in these tests have to come from the package
        // files.
        vusk_test::absent_tool("codesign");
        vusk_test::write_file(root / "etc/os-release", "NAME=\"Debian GNU/Linux\"\nID=debian\n");
        // The stanzas differ on purpose: chrome has no Maintainer, so a signer reported for it
        // cannot come from here, while local has one to fall back on.
        vusk_test::write_file(root / "var/lib/dpkg/status",
                              "Package: tool-pkg\nStatus: install ok installed\nMaintainer: Ann Smith <ann@example.org>\n"
                              "Version: 1.0\n\nPackage: chrome\nStatus: install ok installed\nVersion: 2.0\n\n"
                              "Package: local\nStatus: install ok installed\nMaintainer: Bo <bo@example.org>\nVersion: 3\n");
        origins("tool-pkg", "Debian");
    }
    ~Packages() {
        for (const char* place : {"dpkg", "etc", "system"}) vusk_core::platform::set_root(place, "");
    }
    // `apt-cache policy` saying that `package` came from `origin`.
    void origins(std::string_view package, std::string_view origin) const {
        // The script tells two questions apart by argument count: "policy" alone prints the
        // archives with their origins, and "policy" with a package prints that package's version
        // table. The archive line is the same in both texts, and that is what ties a version to an
        // origin.
        vusk_test::write_file(root / "releases", " 500 http://archive x/main amd64 Packages\n     release o=" +
                                                     std::string(origin) + ",a=stable\n");
        // The *** marks the installed version, and the line below it names where that version is
        // offered. The script prints this text for whichever package is asked about, so only the
        // package named in the latest call has a matching heading.
        vusk_test::write_file(root / "packages", std::string(package) + ":\n  Installed: 1\n  Version table:\n *** 1 500\n"
                                                 "        500 http://archive x/main amd64 Packages\n");
        vusk_test::fake_tool(root, "apt-cache", "if [ $# = 1 ]; then cat " + (root / "releases") + "; else cat " +
                                                    (root / "packages") + "; fi");
    }
    // Installs one program for a package: the file itself, the list of paths the package owns and
    // the checksum recorded for it. The list holds a single program, so a second call for the same
    // package replaces what it owned before.
    std::string program(std::string_view package, std::string_view name, std::string_view content) const {
        const std::string path = root / ("usr/bin/" + std::string(name));
        vusk_test::write_file(path, content, 0755);
        vusk_test::write_file(info + std::string(package) + ".list", "/.\n" + path + "\n");
        // dpkg records checksums under paths without the leading slash, so /tmp/x/usr/bin/prog is
        // written as tmp/x/usr/bin/prog.
        vusk_test::write_file(info + std::string(package) + ".md5sums", md5_of(content) + "  " + path.substr(1) + "\n");
        return path;
    }
};

}  // namespace

TEST(SignatureLinux, ADivertedProgramIsJudgedByThePackageWhoseFileItIs) {
    const Packages pkgs;
    // "local" ships pg_config; "tool-pkg" diverted it and ships its own. "local" comes first by name.
    pkgs.program("local", "pg_config", "libpq bytes");
    // This writes the same path as the call above, so the file now holds the wrapper's bytes while
    // both packages list it. The checksum recorded for "local" is still that of "libpq bytes".
    const std::string wrapper = pkgs.program("tool-pkg", "pg_config", "wrapper bytes");
    const std::string moved = wrapper + ".libpq-dev";
    vusk_test::write_file(moved, "libpq bytes", 0755);
    // A diversion takes three lines: the original path, the path the file was moved to and the
    // package that diverted it. Both answers follow from it: the original path belongs to
    // tool-pkg, and the moved one leads back to the other package that lists the original.
    vusk_test::write_file(pkgs.root / "var/lib/dpkg/diversions", wrapper + "\n" + moved + "\ntool-pkg\n");
    const auto own = sig::of(wrapper);
    EXPECT_EQ(own.summary, "Part of Debian, from the package tool-pkg.");
    const auto diverted = sig::of(moved);
    EXPECT_EQ(diverted.identifier, "local");
    EXPECT_EQ(diverted.trust, sig::Trust::developer_id);
    // Changed at its new place: broken, checked against what its package recorded.
    vusk_test::write_file(moved, "libpq bytes, patched", 0755);
    // The checksum to compare with stands under the original path in the records of "local",
    // because the moved path is in no package's list.
    EXPECT_EQ(sig::of(moved).trust, sig::Trust::broken);
}

TEST(SignatureLinux, ThePackageThatInstalledAProgramStandsBehindIt) {
    const Packages pkgs;
    const std::string prog = pkgs.program("tool-pkg", "prog", "program bytes");
    auto part = sig::of(prog);
    // On this platform Trust::apple stands for the system's own packages: the archive's origin
    // "Debian" matches the distribution named in os-release. No separate signer is reported then.
    EXPECT_EQ(part.trust, sig::Trust::apple);
    EXPECT_EQ(part.level, Level::good);
    EXPECT_EQ(part.summary, "Part of Debian, from the package tool-pkg.");
    EXPECT_EQ(part.identifier, "tool-pkg");
    EXPECT_EQ(part.signer, std::nullopt);

    // Named through a link, the file it leads to is judged.
    std::filesystem::create_symlink(prog, pkgs.root / "usr/bin/alias");
    // No package lists the alias, so a verdict on the link's own path would have found no owner.
    EXPECT_EQ(sig::of(pkgs.root / "usr/bin/alias").trust, sig::Trust::apple);

    // Changed since installed.
    vusk_test::write_file(prog, "program bytes, patched", 0755);
    auto broken = sig::of(prog);
    EXPECT_EQ(broken.trust, sig::Trust::broken);
    EXPECT_EQ(broken.level, Level::risk);
    EXPECT_EQ(broken.summary, "Changed since it was installed: it no longer matches the checksum its package tool-pkg recorded.");

    // Another archive: its origin signs; no archive at all: the maintainer's name, a note.
    pkgs.origins("chrome", "Google LLC");
    auto other = sig::of(pkgs.program("chrome", "chrome", "c"));
    EXPECT_EQ(other.trust, sig::Trust::developer_id);
    // The status stanza of chrome names no maintainer, so this can only be the o= field of the
    // archive's release line.
    EXPECT_EQ(other.signer, "Google LLC");
    EXPECT_EQ(other.level, Level::good);
    EXPECT_EQ(other.summary, "From Google LLC, in the package chrome.");
    // The version table still describes chrome, so nothing in it offers "local". The signer then
    // falls back to the Maintainer field, cut before the address, and the level drops from good to
    // info.
    auto local = sig::of(pkgs.program("local", "local", "l"));
    EXPECT_EQ(local.trust, sig::Trust::developer_id);
    EXPECT_EQ(local.signer, "Bo");
    EXPECT_EQ(local.level, Level::info);
    EXPECT_EQ(local.summary, "From the package local, which no software source of this computer offers.");

    // A version the archive has since replaced: still the distribution's, and said so.
    pkgs.origins("tool-pkg", "Debian");
    // Written after origins, which would otherwise overwrite it; the script reads the file on each
    // run. The installed 1.0 is listed only by the local status file, while the archive offers
    // 1.1, so the package is still known to the archive but this version is not.
    vusk_test::write_file(pkgs.root / "packages", "tool-pkg:\n  Installed: 1.0\n  Version table:\n     1.1 500\n"
                                                  "        500 http://archive x/main amd64 Packages\n *** 1.0 100\n"
                                                  "        100 /var/lib/dpkg/status\n");
    vusk_test::write_file(pkgs.root / "var/lib/dpkg/status", "Package: tool-pkg\nStatus: install ok installed\nVersion: 0.9\n");
    const auto older = sig::of(pkgs.program("tool-pkg", "older", "o"));
    EXPECT_EQ(older.trust, sig::Trust::apple);
    EXPECT_EQ(older.summary, "Part of Debian, from the package tool-pkg, in a version its archive no longer offers.");

    // Owned by nothing.
    vusk_test::write_file(pkgs.root / "opt/own/run", "x", 0755);
    auto mine = sig::of(pkgs.root / "opt/own/run");
    EXPECT_EQ(mine.trust, sig::Trust::unsigned_);
    EXPECT_EQ(mine.level, Level::review);
    EXPECT_EQ(mine.summary, "No package installed it, so nothing says who made it.");
}

TEST(SignatureLinux, HostileListedFilesAreNeverReadThroughAndFlatpakAppsAreTheStores) {
    const Packages pkgs;
    // A listed path that is now a link out of the package, or a FIFO: not read, not trusted.
    const std::string prog = pkgs.program("tool-pkg", "zero", "z");
    // The package's list still names the path, so the judge gets as far as checking the file.
    // /dev/zero has no end, so a read through the link would not finish by itself.
    std::filesystem::remove(prog);
    std::filesystem::create_symlink("/dev/zero", prog);
    EXPECT_EQ(sig::of(prog).trust, sig::Trust::unknown);  // the listed file is a link now: not read through
    const std::string fifo = pkgs.program("chrome", "fifo", "f");
    std::filesystem::remove(fifo);
    // Opening a FIFO for reading waits until something writes to it, so a judge that simply opened
    // the file would hang here. ASSERT is used because the checks below mean nothing if the FIFO
    // was not made.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
    auto unread = sig::of(fifo);
    EXPECT_EQ(unread.trust, sig::Trust::unknown);
    EXPECT_EQ(unread.summary, "Quindle could not read it to check it.");
    // The second argument is a limit of 1 << 20, that is 1,048,576 bytes. The checksum reader must
    // refuse the FIFO by itself, not rely on its caller.
    EXPECT_EQ(sig::file_md5(fifo, 1 << 20), std::nullopt);

    vusk_test::write_file(pkgs.root / "var/lib/flatpak/app/org.example.Maps/x86_64/stable/active/files/bin/maps", "m", 0755);
    // No package list names this path; the application's name is taken from the folder that
    // follows app/.
    auto flatpak = sig::of(pkgs.root / "var/lib/flatpak/app/org.example.Maps/x86_64/stable/active/files/bin/maps");
    EXPECT_EQ(flatpak.trust, sig::Trust::app_store);
    EXPECT_EQ(flatpak.summary, "Installed with Flatpak as org.example.Maps.");

    // The info folder stays, so it is the missing status file alone that makes the answer "no
    // database" and not "no owner".
    std::filesystem::remove(pkgs.root / "var/lib/dpkg/status");
    vusk_test::write_file(pkgs.root / "opt/own/run", "x", 0755);
    auto none = sig::of(pkgs.root / "opt/own/run");
    EXPECT_EQ(none.trust, sig::Trust::unknown);
    EXPECT_EQ(none.summary, "This computer has no package database to tell who installed it.");
}
