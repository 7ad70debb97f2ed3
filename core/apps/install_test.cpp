/*
 * Runs the update steps on real files in temporary folders: archives are built with libarchive,
 * signatures with fresh libsodium keys, and codesign and spctl are replaced by shell scripts. Many
 * cases compare the exact sentence returned, so a change of wording in the code under test shows
 * up here. Tool paths are shared by the whole process and are put back after each scope that
 * replaces codesign and spctl. One test forks, because what it rules out would end the test
 * program itself.
 */
#include <vusk_core/apps/install.hpp>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <archive.h>
#include <archive_entry.h>
#include <gtest/gtest.h>
#include <sodium.h>

#include <vusk_core/platform/tool_runner.hpp>

#include "test_support.hpp"

namespace install = vusk_core::apps::install;
namespace platform = vusk_core::platform;
using namespace vusk_core::apps::test;

namespace {

struct Entry {
    std::string name;
    std::string body;  // a folder when the name ends in "/"
    mode_t mode = 0644;
};

// A zip or ustar file of `entries`, written with libarchive.
void write_archive(const std::string& path, const std::vector<Entry>& entries, bool zip = true) {
    archive* a = archive_write_new();
    if (zip) archive_write_set_format_zip(a);
    else archive_write_set_format_ustar(a);
    archive_write_open_filename(a, path.c_str());
    for (const auto& e : entries) {
        archive_entry* entry = archive_entry_new();
        const bool dir = e.name.ends_with('/');
        archive_entry_set_pathname(entry, e.name.c_str());
        archive_entry_set_filetype(entry, dir ? AE_IFDIR : AE_IFREG);
        archive_entry_set_perm(entry, dir ? 0755 : e.mode);
        // The size has to be known ahead of the data, because a tar header is written first and
        // states it.
        archive_entry_set_size(entry, dir ? 0 : static_cast<la_int64_t>(e.body.size()));
        archive_write_header(a, entry);
        if (!dir) archive_write_data(a, e.body.data(), e.body.size());
        archive_entry_free(entry);
    }
    archive_write_close(a);
    archive_write_free(a);
}

std::string b64(const unsigned char* bytes, std::size_t n) {
    // The encoded length counts a closing zero byte: 32 bytes give 45, of which 44 are text. The
    // resize drops that byte, which would otherwise become part of the key string.
    std::string out(sodium_base64_ENCODED_LEN(n, sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(out.data(), out.size(), bytes, n, sodium_base64_VARIANT_ORIGINAL);
    out.resize(out.size() - 1);
    return out;
}

std::string info(const std::string& id, const std::string& version) {
    return plist_xml({{"CFBundleIdentifier", id}, {"CFBundleShortVersionString", version}});
}

// Puts shell scripts in place of codesign and spctl while it lives. The destructor sets the usual
// system paths, not whatever was set before, so two objects must not overlap. A script accepts or
// refuses by its exit status, which is what run looks at.
struct Tools {
    Tools(const TempDir& t, const std::string& codesign, const std::string& spctl) {
        write_exe(t / "codesign", "#!/bin/sh\n" + codesign + "\n");
        write_exe(t / "spctl", "#!/bin/sh\n" + spctl + "\n");
        platform::set_tool_path("codesign", t / "codesign");
        platform::set_tool_path("spctl", t / "spctl");
    }
    ~Tools() {
        platform::set_tool_path("codesign", "/usr/bin/codesign");
        platform::set_tool_path("spctl", "/usr/sbin/spctl");
    }
};

}  // namespace

// Each refusal changes one input and leaves the others good, so a sentence can come only from the
// check it names.
TEST(VerifySignature, NamesWhatIsWrongBeforeItChecks) {
    ASSERT_GE(sodium_init(), 0);
    TempDir t;
    write(t / "download.zip", "the update's bytes");
    unsigned char pk[32], sk[64], sig[64];
    crypto_sign_keypair(pk, sk);
    const std::string body = "the update's bytes";
    crypto_sign_detached(sig, nullptr, reinterpret_cast<const unsigned char*>(body.data()), body.size(), sk);
    const auto key = b64(pk, 32), good = b64(sig, 64);
    EXPECT_EQ(install::verify_signature(t / "download.zip", " " + key + "\n", good), std::nullopt);
    // 31 bytes also encode to 44 characters, only with two padding signs, so this is caught by the
    // decoded length and not by the length of the text.
    EXPECT_EQ(install::verify_signature(t / "download.zip", b64(pk, 31), good), "The app's update key could not be read.");
    // A 32 byte key ends in one padding sign; cutting at 43 removes just that, and missing padding
    // is refused.
    EXPECT_EQ(install::verify_signature(t / "download.zip", key.substr(0, 43), good), "The app's update key could not be read.");
    EXPECT_EQ(install::verify_signature(t / "download.zip", key, b64(sig, 63)), "The update's signature could not be read.");
    // It has the right length and decodes, so the curve point check has to stop it.
    const unsigned char small_order[32] = {1};  // the identity point
    EXPECT_EQ(install::verify_signature(t / "download.zip", b64(small_order, 32), good), "The app's update key is not valid.");
    write(t / "other.zip", "other bytes");
    EXPECT_EQ(install::verify_signature(t / "other.zip", key, good),
              "The download is not signed by the app's developer. Nothing was changed.");
    EXPECT_TRUE(install::verify_signature(t / "missing.zip", key, good)->starts_with("The download could not be read ("));
}

TEST(Unpack, TellsKindsByContentThenByName) {
    TempDir t;
    write_archive(t / "really-a-zip.tar", {{"A.app/", ""}});
    write(t / "unknown.bin", "plain text");
    EXPECT_EQ(install::kind_of(t / "really-a-zip.tar"), install::ArchiveKind::zip);
    // This file does not exist, so kind_of falls back to the name, and the capitals show that
    // suffixes are compared in lower case.
    EXPECT_EQ(install::kind_of(t / "missing.DMG"), install::ArchiveKind::disk_image);
    EXPECT_EQ(install::kind_of(t / "missing.pkg"), install::ArchiveKind::installer_package);
    // Ten bytes match no mark and are too few for the trailer test, and .bin is no known suffix,
    // which leaves tar.
    EXPECT_EQ(install::kind_of(t / "unknown.bin"), install::ArchiveKind::tar);
    write(t / "pkg.bin", "xar!rest");
    EXPECT_EQ(install::unpack(t / "pkg.bin", t / "out-pkg").error(),
              "This update comes as an installer package, which Quindle does not run. Get it from the developer's site.");
    // Pointing at a file that is not there makes the tool fail to start, so the error comes from
    // run and not from hdiutil.
    platform::set_tool_path("hdiutil", t / "no-hdiutil");
    EXPECT_TRUE(install::unpack(t / "missing.dmg", t / "out-dmg").error().ends_with("could not run (posix_spawn: No such file or directory)."))
        << install::unpack(t / "missing.dmg", t / "out-dmg").error();
    EXPECT_FALSE(install::unpack(t / "unknown.bin", t / "out-bin"));
}

TEST(Unpack, FindsTheBundleTwoLevelsDownAndNeverInMacosx) {
    TempDir t;
    // The file comes before the entry of its own folder, so that folder already exists when its
    // entry arrives, and this must not fail. Hidden.app lies higher than App.app, so a search of
    // __MACOSX could return it.
    write_archive(t / "a.zip", {{"__MACOSX/", ""}, {"__MACOSX/Hidden.app/", ""}, {"Inner/Deep/App.app/Contents/x", "1"},
                                {"Inner/Deep/App.app/", ""}});
    const auto found = install::unpack(t / "a.zip", t / "out");
    ASSERT_TRUE(found) << found.error();
    EXPECT_EQ(*found, t / "out/Inner/Deep/App.app");
    // Three near misses: one folder too deep for a search depth of 2, a suffix in capitals, and a
    // name that is only the suffix.
    write_archive(t / "b.zip", {{"One/Two/Three/App.app/", ""}, {"Shout.APP/", ""}, {".app/", ""}});
    EXPECT_EQ(install::unpack(t / "b.zip", t / "out-b").error(), "The download has no app in it.");
    write_archive(t / "c.tar", {{"Tool.app/Contents/MacOS/tool", "#!", 06755}}, false);
    const auto tar = install::unpack(t / "c.tar", t / "out-c");
    ASSERT_TRUE(tar) << tar.error();
    struct stat st{};
    ASSERT_EQ(::stat((t / "out-c/Tool.app/Contents/MacOS/tool").c_str(), &st), 0);
    // The mask is 07777 because 0777 would hide the very bits in question: the stored 06755 must
    // come out as 0755.
    EXPECT_EQ(st.st_mode & 07777, 0755u);  // set-id bits dropped
    struct stat out{};
    ASSERT_EQ(::stat((t / "out-c").c_str(), &out), 0);
    EXPECT_EQ(out.st_mode & 0777, 0700u);
}

TEST(Unpack, RefusesNamesOutsideTheDestination) {
    TempDir t;
    // From the folder `out` this name leads to escaped.txt beside it, which is where the check
    // below looks.
    write_archive(t / "evil.zip", {{"../escaped.txt", "x"}});
    EXPECT_FALSE(install::unpack(t / "evil.zip", t / "out"));
    EXPECT_FALSE(fs::exists(t / "escaped.txt"));
    write_archive(t / "abs.tar", {{"/tmp/quindle-absolute-escape", "x"}}, false);
    EXPECT_FALSE(install::unpack(t / "abs.tar", t / "out2"));
    EXPECT_FALSE(fs::exists("/tmp/quindle-absolute-escape"));
}

namespace {
// A tar holding links: each entry a regular file (body), a symbolic link (`link` "sym") or a hard link ("hard").
struct Linked {
    std::string name, body, link, target;
};
void write_links(const std::string& path, const std::vector<Linked>& entries) {
    archive* a = archive_write_new();
    // Unlike ustar, pax can hold a link target of more than 100 characters, which an absolute
    // temporary path may reach.
    archive_write_set_format_pax_restricted(a);
    archive_write_open_filename(a, path.c_str());
    for (const auto& e : entries) {
        archive_entry* entry = archive_entry_new();
        archive_entry_set_pathname(entry, e.name.c_str());
        archive_entry_set_perm(entry, 0644);
        if (e.link == "sym") {
            archive_entry_set_filetype(entry, AE_IFLNK);
            archive_entry_set_symlink(entry, e.target.c_str());
        } else if (e.link == "hard") {
            archive_entry_set_filetype(entry, AE_IFREG);
            archive_entry_set_hardlink(entry, e.target.c_str());
        } else {
            archive_entry_set_filetype(entry, AE_IFREG);
            archive_entry_set_size(entry, static_cast<la_int64_t>(e.body.size()));
        }
        archive_write_header(a, entry);
        if (e.link.empty()) archive_write_data(a, e.body.data(), e.body.size());
        archive_entry_free(entry);
    }
    archive_write_close(a);
    archive_write_free(a);
}
}  // namespace

// Names are resolved below the destination only: nothing reaches out through a link the archive made, and a
// destination that lies behind a link of the user's is fine.
TEST(Extract, StaysBelowTheDestinationWhereverItLies) {
    TempDir t;
    fs::create_directories(t / "real/work");
    fs::create_directory_symlink(t / "real", t / "linked");
    fs::create_directories(t / "outside");
    write_links(t / "good.tar", {{"App.app/Contents/x", "body"}, {"App.app/Contents/z", "", "sym", "x"}});
    // Order matters: the first entry makes `out` a link to a folder outside, and the second tries
    // to write through it. Neither name has a ".." or a leading slash, so relative_name lets both
    // pass and libarchive's link check has to refuse.
    write_links(t / "through.tar", {{"out", "", "sym", t / "outside"}, {"out/escaped.txt", "x"}});
    // The tar reader gives a hard link entry no file type, so the type filter in extract_from
    // passes over it before its target is looked at. The extraction then succeeds without making
    // the file.
    write_links(t / "hard-out.tar", {{"stolen", "", "hard", "../../outside/secret"}});
    write(t / "outside/secret", "secret");
    // The umask can only be read by setting it, so it is set and at once put back.
    const mode_t before = ::umask(022);
    ::umask(before);

    const auto good = install::extract(t / "good.tar", t / "linked/work");
    ASSERT_FALSE(good) << *good;
    EXPECT_EQ(vusk_test::read(t / "real/work/App.app/Contents/x"), "body");
    EXPECT_TRUE(fs::is_symlink(t / "real/work/App.app/Contents/z"));

    struct Case {
        const char* archive;
        const char* outside;
        bool refused;  // else the entry is passed over
    };
    for (const Case c : {Case{"through.tar", "outside/escaped.txt", true}, Case{"hard-out.tar", "dest/stolen", false}}) {
        fs::create_directories(t / "dest");
        EXPECT_EQ(install::extract(t / c.archive, t / "dest").has_value(), c.refused) << c.archive;
        EXPECT_FALSE(fs::exists(t / c.outside)) << c.archive;
        fs::remove_all(t / "dest");
    }
    EXPECT_EQ(vusk_test::read(t / "outside/secret"), "secret");
    const mode_t after = ::umask(022);
    ::umask(after);
    EXPECT_EQ(after, before) << "the process umask is left as it was";
}

TEST(CheckNewApp, RefusesWithTheMatchingSentence) {
    TempDir t;
    write(t / "Old.app/Contents/Info.plist", info("com.example.app", "1.0"));
    write(t / "New.app/Contents/Info.plist", info("com.example.app", "2.0"));
    write(t / "Other.app/Contents/Info.plist", info("com.example.other", "2.0"));
    // The script writes to standard error, where codesign prints its details. It ends with the
    // status 0 of echo, so it also passes --verify.
    const std::string team = "echo 'TeamIdentifier=ABCDE12345' >&2";
    {
        Tools tools(t, team, "exit 0");
        const auto ok = install::check_new_app(t / "New.app", t / "Old.app");
        ASSERT_TRUE(ok) << ok.error();
        EXPECT_EQ(ok->version, "2.0");
        EXPECT_EQ(ok->team, "ABCDE12345");
        EXPECT_EQ(install::check_new_app(t / "Other.app", t / "Old.app").error(),
                  "The download is a different app (com.example.other), not an update. Nothing was changed.");
        EXPECT_EQ(install::check_new_app(t / "Missing.app", t / "Old.app").error(), "The update's app could not be read.");
    }
    {
        // codesign is run both to verify and to read the team, so the script fails only when its
        // first argument is --verify. The refusal is then due to the verification and not to a
        // missing team.
        Tools tools(t, "case \"$1\" in --verify) echo broken >&2; exit 1;; esac; " + team, "exit 0");
        EXPECT_EQ(install::check_new_app(t / "New.app", t / "Old.app").error(),
                  "The update's code signature does not verify. Nothing was changed.");
    }
    {
        // Two empty teams are no developer at all.
        Tools tools(t, "echo 'TeamIdentifier=' >&2", "exit 0");
        EXPECT_EQ(install::check_new_app(t / "New.app", t / "Old.app").error(),
                  "The update is not signed by the developer of the app you have. Nothing was changed.");
    }
    {
        // codesign passes in full here, so only the status 3 of spctl can refuse.
        Tools tools(t, team, "echo rejected >&2; exit 3");
        EXPECT_EQ(install::check_new_app(t / "New.app", t / "Old.app").error(),
                  "Gatekeeper does not accept the update: it is not notarized by Apple. Nothing was changed.");
    }
    // Without codesign (this system) nothing verifies.
    EXPECT_EQ(install::check_new_app(t / "New.app", t / "Old.app").error(),
              "The update's code signature does not verify. Nothing was changed.");
}

// A download cut short while it is verified (another program truncating it) must give an answer, never end the
// process: each trial verifies in a child and truncates the file a moment after the child began.
TEST(VerifySignature, ADownloadThatShrinksWhileItIsReadIsAnAnswerNotACrash) {
    ASSERT_GE(sodium_init(), 0);
    TempDir t;
    const std::string path = t / "download.zip";
    // 64 MiB take at least 1024 reads of 64 KiB, which gives the truncation time to land in the
    // middle of the work.
    const std::string body(64u << 20, 'q');
    unsigned char pk[32], sk[64], sig[64];
    crypto_sign_keypair(pk, sk);
    crypto_sign_detached(sig, nullptr, reinterpret_cast<const unsigned char*>(body.data()), body.size(), sk);
    const auto key = b64(pk, 32), good = b64(sig, 64);
    // The file is written anew for each delay because the trial before cut it to 4096 bytes. The
    // delays aim at different moments, from the open to the late reads or the check after them.
    for (const int delay_ms : {0, 3, 15, 60}) {
        write(path, body);
        int ready[2];
        ASSERT_EQ(::pipe(ready), 0);
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            ::close(ready[0]);
            (void)!::write(ready[1], "g", 1);
            // Timing decides how much of the file was read, so accepted, wrongly signed and
            // unreadable are all fine answers. _exit leaves at once, without running the test
            // program's exit handlers in the child as well.
            const auto answer = install::verify_signature(path, key, good);
            ::_exit(answer == std::nullopt || answer->starts_with("The download is not signed") ||
                            answer->starts_with("The download could not be read (")
                        ? 0
                        : 3);
        }
        ::close(ready[1]);
        // The parent's copy of the write end is closed by now, so a child that dies early gives
        // end of file and a failed assertion here, not an endless wait.
        char go = 0;
        ASSERT_EQ(::read(ready[0], &go, 1), 1);
        ::close(ready[0]);
        ::usleep(static_cast<useconds_t>(delay_ms) * 1000);
        ASSERT_EQ(::truncate(path.c_str(), 4096), 0);
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFEXITED(status)) << "after " << delay_ms << " ms the child ended by signal "
                                       << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
        // A child ended by a signal has no exit code, so the code is compared only after a normal
        // end: 0 for an expected answer, 3 for any other.
        if (WIFEXITED(status)) {
            EXPECT_EQ(WEXITSTATUS(status), 0) << delay_ms;
        }
    }
}
