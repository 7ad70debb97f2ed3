/*
 * Checks the parsers on stored sample texts, then the lookups on a small dpkg database built in a
 * temporary folder. Database points the "dpkg" root at that folder, so a test must create one
 * before it calls a function that reads files. The apt-cache test puts a script in the tool's
 * place and checks both the answers and the arguments it was given.
 */
#include <vusk_core/platform/dpkg.hpp>

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>

#include <gtest/gtest.h>
#include <vusk_test/support.hpp>

#include <vusk_core/platform/roots.hpp>
#include <vusk_core/platform/tool_runner.hpp>

namespace dpkg = vusk_core::platform::dpkg;

namespace {

std::string fixture(std::string_view name) { return vusk_test::read_all(std::string(TESTDATA_DIR "/dpkg/") + std::string(name)); }

// A database below a temporary root, the "dpkg" root pointing at it for the test's length.
struct Database {
    // A member is destroyed after the destructor's body, so the root is set back before this
    // folder object goes away.
    vusk_test::TempDir root{"/tmp/dpkg_XXXXXX"};
    Database() {
        // The path leads through info and back up, which names var/lib/dpkg/status, the file
        // beside the info folder.
        vusk_test::write_file(info("") + "/../status", fixture("status"));
        vusk_core::platform::set_root("dpkg", root.path);
    }
    ~Database() { vusk_core::platform::set_root("dpkg", ""); }
    [[nodiscard]] std::string info(std::string_view name) const {
        return root / ("var/lib/dpkg/info/" + std::string(name));
    }
};

TEST(Dpkg, ReadsTheStatusFileAndKeepsInstalledPackagesOnly) {
    const auto all = dpkg::parse_status(fixture("status"));
    // ASSERT rather than EXPECT, since the lines below index into the vector.
    ASSERT_EQ(all.size(), 4u);
    EXPECT_EQ(all[0].name, "at-spi2-core");
    EXPECT_EQ(all[0].version, "2.46.0-5");
    // The sample gives the size in KiB, the parser in bytes: 210 * 1024 = 215040.
    EXPECT_EQ(all[0].installed_size, 210u * 1024);
    EXPECT_EQ(dpkg::maintainer_name(all[0].maintainer), "Debian Accessibility Team");
    EXPECT_EQ(all[1].source, "glibc");  // "glibc (2.36-9)": the name only
    EXPECT_TRUE(all[1].essential);
    EXPECT_EQ(all[1].priority, "required");
    EXPECT_FALSE(all[0].essential);
    EXPECT_EQ(all[0].priority, "optional");
    EXPECT_FALSE(all[2].installed);     // config files left behind
    EXPECT_EQ(all[3].origin, "Example");

    // From here on the same sample is read through the file functions.
    const Database db;
    EXPECT_TRUE(dpkg::present());
    const auto installed = dpkg::installed();
    // Four paragraphs less the one whose package is no longer installed.
    EXPECT_EQ(installed.size(), 3u);
    EXPECT_EQ(dpkg::package("libc6:amd64").value().version, "2.36-9+deb12u14");
    // The name matches, but the installed libc6 is neither i386 nor "all".
    EXPECT_EQ(dpkg::package("libc6:i386"), std::nullopt);
    EXPECT_EQ(dpkg::package("oldthing"), std::nullopt);
}

TEST(Dpkg, FindsTheOwnerOfAPathAndSeesNewLists) {
    const Database db;
    // Four lines that start with "/", counted by files_of below; folders and "/." are among them.
    vusk_test::write_file(db.info("at-spi2-core.list"), "/.\n/usr\n/usr/libexec\n/usr/libexec/at-spi-bus-launcher\n");
    // The architecture is part of the file name, so owner_of returns it as part of the package's
    // name.
    vusk_test::write_file(db.info("libc6:amd64.list"), "/lib/x86_64-linux-gnu/libc.so.6\n");
    // The first sum mixes upper and lower case to show that it is stored in lower case; the second
    // line is too short to be an entry.
    vusk_test::write_file(db.info("at-spi2-core.md5sums"),
                          "0123456789ABCDEF0123456789abcdef  usr/libexec/at-spi-bus-launcher\nnot a line\n");
    EXPECT_EQ(dpkg::owner_of("/usr/libexec/at-spi-bus-launcher"), "at-spi2-core");
    EXPECT_EQ(dpkg::owner_of("/lib/x86_64-linux-gnu/libc.so.6"), "libc6:amd64");
    EXPECT_EQ(dpkg::owner_of("/usr/bin/nobody"), std::nullopt);
    // A list made before /usr was merged names the other spelling.
    const auto merged = dpkg::listing_of("/usr/lib/x86_64-linux-gnu/libc.so.6").value();
    EXPECT_EQ(merged.package, "libc6:amd64");
    EXPECT_EQ(merged.path, "/lib/x86_64-linux-gnu/libc.so.6");
    EXPECT_EQ(dpkg::files_of("at-spi2-core").value().size(), 4u);
    const auto sums = dpkg::md5sums_of("at-spi2-core").value();
    // Guards the at() below and shows that the malformed line was dropped.
    ASSERT_EQ(sums.size(), 1u);
    EXPECT_EQ(sums.at("/usr/libexec/at-spi-bus-launcher"), "0123456789abcdef0123456789abcdef");
    // This package has a list but no checksum file, which gives nullopt rather than an empty map.
    EXPECT_EQ(dpkg::md5sums_of("libc6:amd64"), std::nullopt);

    // A package installed since: the index is read again.
    vusk_test::write_file(db.info("later.list"), "/usr/bin/later\n");
    // Creating the new list changed the info folder's modification time, so the cached index no
    // longer matches its stamp.
    EXPECT_EQ(dpkg::owner_of("/usr/bin/later"), "later");
}

TEST(Dpkg, DiversionsDecideWhichPackagesFileIsWhere) {
    const Database db;
    // libpq-dev ships /usr/bin/pg_config, which postgresql-common diverted to make room for its own.
    vusk_test::write_file(db.info("libpq-dev.list"), "/usr/bin\n/usr/bin/pg_config\n");
    vusk_test::write_file(db.info("postgresql-common.list"), "/usr/bin\n/usr/bin/pg_config\n");
    vusk_test::write_file(db.info("mawk.list"), "/usr/bin/awk\n");
    vusk_test::write_file(db.info("tool.list"), "/usr/bin/tool\n");
    vusk_test::write_file(db.info("../diversions"), "/usr/bin/pg_config\n/usr/bin/pg_config.libpq-dev\npostgresql-common\n"
                                                   "/usr/bin/tool\n/usr/bin/tool.distrib\n:\n"
                                                   "/usr/bin/awk\n/usr/bin/awk.real\nnobody-ships-it\n"
                                                   "/usr/bin/cut-short\n");
    EXPECT_EQ(dpkg::parse_diversions(vusk_test::read_all(db.info("../diversions"))).size(), 3u);
    // `package` is the answer expected from owner_of and `listed_as` the path expected in the
    // Listing; both are nullopt where no package should be found.
    struct Case {
        std::string_view path;
        std::optional<std::string> package, listed_as;
    };
    for (const auto& c : std::initializer_list<Case>{
             {"/usr/bin/pg_config", "postgresql-common", "/usr/bin/pg_config"},
             {"/usr/bin/pg_config.libpq-dev", "libpq-dev", "/usr/bin/pg_config"},
             {"/usr/bin/tool", std::nullopt, std::nullopt},  // the administrator's own file now
             {"/usr/bin/tool.distrib", "tool", "/usr/bin/tool"},
             {"/usr/bin/awk", std::nullopt, std::nullopt},
             {"/usr/bin/awk.real", "mawk", "/usr/bin/awk"},
             {"/usr/bin", "libpq-dev", "/usr/bin"},  // a shared folder: the first list by name, whatever the order
         }) {
        // The path is added to the message so that a failure names its row of the table.
        EXPECT_EQ(dpkg::owner_of(c.path), c.package) << c.path;
        const auto listed = dpkg::listing_of(c.path);
        EXPECT_EQ(listed ? std::optional<std::string>(listed->path) : std::nullopt, c.listed_as) << c.path;
        if (listed) EXPECT_EQ(listed->file, c.path);
    }
    // A diversion removed: the index is read again.
    std::filesystem::remove(db.info("../diversions"));
    ::utimensat(AT_FDCWD, db.info("").c_str(), nullptr, 0);
    // Removing a file beside info does not alter that folder's own time, so the touch above is
    // what changes the index's stamp.
    EXPECT_EQ(dpkg::owner_of("/usr/bin/pg_config.libpq-dev"), std::nullopt);
}

TEST(Dpkg, RefusesNamesOutsideTheInfoFolderAndFilesThatAreNotRegular) {
    const Database db;
    // Lies one folder above info, exactly where "../secret" plus ".list" would lead if the name
    // were accepted.
    vusk_test::write_file(db.root / "var/lib/dpkg/secret.list", "/usr/bin/x\n");
    // A link to a device that never ends: reading it as a list would only stop at the size limit.
    std::filesystem::create_symlink("/dev/zero", db.info("zero.list"));
    // Nobody writes to this pipe, so a plain blocking open for reading would hang the test instead
    // of failing it.
    ASSERT_EQ(::mkfifo(db.info("fifo.md5sums").c_str(), 0644), 0);
    // Refused for its slash before a path is built, although the file exists.
    EXPECT_EQ(dpkg::files_of("../secret"), std::nullopt);
    EXPECT_EQ(dpkg::files_of("zero"), std::nullopt);
    EXPECT_EQ(dpkg::md5sums_of("fifo"), std::nullopt);
    // The index takes names from the info folder only, so the list above it is not seen. The
    // unreadable "zero.list" is skipped without spoiling the rest.
    EXPECT_EQ(dpkg::owner_of("/usr/bin/x"), std::nullopt);
}

TEST(Dpkg, TellsEachPackagesArchiveFromAptCachePolicy) {
    const auto releases = dpkg::parse_policy_releases(fixture("policy_releases.txt"));
    // The key is the source line without its priority, the form in which the package tables are
    // matched later.
    EXPECT_EQ(releases.at("http://deb.debian.org/debian bookworm/main amd64 Packages"), "Debian");
    EXPECT_EQ(releases.at("https://dl.google.com/linux/chrome/deb stable/main amd64 Packages"), "Google LLC");
    // The status file is listed as a source, but its release line names no origin.
    EXPECT_FALSE(releases.contains("/var/lib/dpkg/status"));

    // The releases parsed above are passed in, as the package tables name sources but not their
    // origins.
    const auto found = dpkg::parse_policy_packages(fixture("policy_packages.txt"), releases);
    EXPECT_EQ(found.at("at-spi2-core"), "Debian");
    EXPECT_EQ(found.at("libc6"), "Debian");  // the installed version's archive, not the candidate's
    EXPECT_EQ(found.at("google-chrome-stable"), "Google LLC");
    EXPECT_FALSE(found.contains("localtool"));  // only dpkg's own status knows it
    // An installed version the archive has since replaced: not the installed version's, but offered there.
    const auto archives = dpkg::parse_policy_archives(fixture("policy_packages.txt"), releases);
    // The installed version is found only in dpkg's status, while another version's row names the
    // archive; hence the package is in `offered` alone.
    EXPECT_FALSE(archives.installed.contains("dpkg"));
    EXPECT_EQ(archives.offered.at("dpkg"), "Debian");
    EXPECT_EQ(archives.offered.at("libc6"), "Debian");
    EXPECT_FALSE(archives.offered.contains("localtool"));

    // Through a fake apt-cache: one run for the releases, one for the packages.
    const vusk_test::TempDir dir("/tmp/dpkg_tool_XXXXXX");
    vusk_test::write_file(dir / "releases.txt", fixture("policy_releases.txt"));
    vusk_test::write_file(dir / "packages.txt", fixture("policy_packages.txt"));
    // The releases run passes the single argument "policy" and the packages run passes more, so
    // the argument count tells the script which sample to print.
    vusk_test::write_tool(dir / "apt-cache", "if [ $# = 1 ]; then cat " + (dir / "releases.txt") + "; else cat " +
                                                 (dir / "packages.txt") + "; fi");
    vusk_core::platform::set_tool_path("apt-cache", dir / "apt-cache");
    // The sample lists "libc6" without an architecture, so the first name is found only by the
    // second lookup, yet the answer is keyed by "libc6:amd64".
    const auto origins = dpkg::origins({"libc6:amd64", "localtool", "google-chrome-stable"});
    EXPECT_EQ(origins.at("libc6:amd64"), "Debian");
    EXPECT_EQ(origins.at("google-chrome-stable"), "Google LLC");
    EXPECT_FALSE(origins.contains("localtool"));
    // The two runs go side by side, so only what they were given is compared, not its order.
    std::vector<std::string> given;
    const std::string argv = vusk_test::read_all(dir / "apt-cache.argv");
    for (std::string_view rest = argv; !rest.empty();) {
        given.emplace_back(rest.substr(0, rest.find('\n')));
        // The extra one skips the newline; min keeps the step inside the text when the last line
        // has none.
        rest.remove_prefix(std::min(rest.size(), given.back().size() + 1));
    }
    std::sort(given.begin(), given.end());
    // Six arguments from two runs: "policy" alone, and "policy", "--" and three names. "-" sorts
    // before letters, so "--" comes first.
    EXPECT_EQ(given, (std::vector<std::string>{"--", "google-chrome-stable", "libc6:amd64", "localtool", "policy", "policy"}));
    // The changed tool path also rules out the cached releases, so neither run can answer and the
    // result is empty.
    vusk_core::platform::set_tool_path("apt-cache", "/nonexistent/apt-cache");
    EXPECT_TRUE(dpkg::origins({"libc6"}).empty());
}

}  // namespace
