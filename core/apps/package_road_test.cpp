/*
 * Tests the package code against recorded tool output, a sample status file and Flatpak folders
 * built in a temporary directory. The parsing and judging tests pass text or records straight in,
 * so they run no package manager. The Flatpak test goes through package_of_app, because that
 * function reads a real symbolic link.
 */
#include <vusk_core/apps/package_road.hpp>

#include <filesystem>

#include <gtest/gtest.h>
#include <vusk_test/support.hpp>

namespace road = vusk_core::apps::package_road;
namespace dpkg = vusk_core::platform::dpkg;

namespace {

// TESTDATA_DIR must be a string literal, because it is joined to the path at compile time.
std::string fixture(std::string_view name) {
    return vusk_test::read_all(std::string(TESTDATA_DIR "/package_road/") + std::string(name));
}

// Returns a reference into `all`, so the vector must outlive it. A missing name throws, which
// fails the test instead of judging the wrong package.
const dpkg::Package& named(const std::vector<dpkg::Package>& all, std::string_view name) {
    for (const auto& p : all)
        if (p.name == name) return p;
    throw std::runtime_error("no such package in the fixture");
}

}  // namespace

// The expected list keeps the order of the simulation, the epoch in "2:2.10-3", and an
// architecture only where the name carried one.
TEST(PackageRoad, ReadsTheRemovalsOfASimulationInAptsOrder) {
    const auto removed = road::parse_simulated_removal(fixture("remove_hello.txt"));
    const std::vector<road::PackageRef> expected{
        {"hello-plugins", "1.2-1", ""}, {"hello", "2:2.10-3", ""}, {"hello-data", "2:2.10-3", ""},
        {"libhello1", "2.10-3", "i386"}};
    EXPECT_EQ(removed, expected);
    // Installation and configuration lines are passed over even when they show a version in
    // brackets.
    EXPECT_TRUE(road::parse_simulated_removal("Inst hello [2.10-3]\nConf hello\n").empty());
}

// Covers each reason to refuse with its exact sentence, beside one removal that is allowed. The
// count shows that refused packages are still listed, while a name dpkg does not know is not:
// hello with "gone" gives 1.
TEST(PackageRoad, AllowsTheAppsOwnPackagesAndRefusesTheBaseSystemOrMore) {
    const auto status = dpkg::parse_status(fixture("status"));
    const auto& hello = named(status, "hello");
    struct Case {
        std::vector<road::PackageRef> removed;
        std::optional<std::string> refusal;
        std::size_t packages;
    };
    const std::vector<Case> cases{
        // The app's package with those of its own source (any architecture), nothing else.
        {{{"hello", "", ""}, {"hello-data", "", ""}, {"libhello1", "", "i386"}}, std::nullopt, 3},
        {{{"hello", "", ""}, {"hello-plugins", "", ""}},
         "Uninstalling Hello would also remove hello-plugins, which is not part of Hello, so nothing was removed.", 2},
        {{{"hello", "", ""}, {"nano", "", ""}, {"coreutils", "", ""}},
         "Uninstalling Hello would remove nano and coreutils, which this computer's system needs, so nothing was "
         "removed.",
         3},
        {{{"hello", "", ""}, {"gone", "", ""}},
         "Uninstalling Hello would remove gone, which the package database does not list as installed, so nothing "
         "was removed.",
         1},
        {{}, "The package manager would not remove hello, so nothing was removed.", 0},
    };
    for (const auto& c : cases) {
        // The same status list supplies both the app's package and the records the removals are
        // looked up in.
        const auto set = road::judge_removal("Hello", hello, c.removed, status);
        EXPECT_EQ(set.refusal, c.refusal);
        EXPECT_EQ(set.packages.size(), c.packages);
    }
    // Versions and architectures are dpkg's, whatever apt printed.
    const auto set = road::judge_removal("Hello", hello, {{"hello", "9", ""}, {"libhello1", "", "i386"}}, status);
    // Stops the test here on a wrong size, since the lines below index both elements.
    ASSERT_EQ(set.packages.size(), 2u);
    EXPECT_EQ(set.packages[0], (road::PackageRef{"hello", "2:2.10-3", "amd64"}));
    EXPECT_EQ(set.packages[1], (road::PackageRef{"libhello1", "2.10-3", "i386"}));
}

// Each text goes through both checks, since the two forms overlap only in part: "org.gnome" is a
// possible package name but has too few parts for an app id, and the capital in "org.gnome.Maps"
// rules it out as a package.
TEST(PackageRoad, AcceptsOnlyNamesThePackageManagersThemselvesAccept) {
    struct Case {
        std::string_view text;
        bool package, flatpak;
    };
    for (const auto& c : std::initializer_list<Case>{{"hello", true, false},
                                                     {"libc6:amd64", true, false},
                                                     {"g++", true, false},
                                                     {"h", false, false},
                                                     {"Hello", false, false},
                                                     {"-o=x", false, false},
                                                     {"hello world", false, false},
                                                     {"hello:", false, false},
                                                     {"org.gnome.Maps", false, true},
                                                     {"org.gnome", true, false},
                                                     {"org.1gnome.Maps", false, false},
                                                     {"org..Maps", false, false},
                                                     {"org.gnome.Maps/x86_64", false, false},
                                                     {"--system", false, false}}) {
        // Printing the text with a failure tells which row of the table broke.
        EXPECT_EQ(road::is_package_name(c.text), c.package) << c.text;
        EXPECT_EQ(road::is_flatpak_id(c.text), c.flatpak) << c.text;
    }
}

// An epoch's colon becomes "%3a" in the file name, and a version without one stays as it is.
TEST(PackageRoad, NamesACachedDebAsAptDoes) {
    EXPECT_EQ(road::deb_name({"hello", "2:2.10-3", "amd64"}), "hello_2%3a2.10-3_amd64.deb");
    EXPECT_EQ(road::deb_name({"hello-data", "2.10-3", "all"}), "hello-data_2.10-3_all.deb");
    EXPECT_EQ(road::parse_deb_fields("Package: hello\nVersion: 2.10-3\nArchitecture: amd64\n"),
              (road::PackageRef{"hello", "2.10-3", "amd64"}));
    // A missing Architecture makes the whole result empty, not a partly filled one.
    EXPECT_FALSE(road::parse_deb_fields("Package: hello\nVersion: 2.10-3\n"));
}

// The samples hold the surrounding text of real messages, so the phrases must be found anywhere in
// the output and not just at its start.
TEST(PackageRoad, TellsTheLockTheMissingNetworkAndARefusedPermissionFromOtherFailures) {
    EXPECT_EQ(road::known_failure("E: Could not get lock /var/lib/dpkg/lock-frontend. It is held by process 4242 "
                                  "(apt-get)\nE: Unable to acquire the dpkg frontend lock"),
              road::DPKG_LOCKED);
    EXPECT_EQ(road::known_failure("Err:1 http://deb.debian.org/debian bookworm/main amd64 hello amd64 2.10-3\n"
                                  "  Temporary failure resolving 'deb.debian.org'\nE: Failed to fetch ..."),
              road::NO_NETWORK);
    EXPECT_EQ(road::known_failure("error: Failed to uninstall org.example.App: Flatpak system operation Uninstall not "
                                  "allowed for user"),
              road::NOT_AUTHORISED);
    // A failure of some other kind gives none, so it is not mistaken for one of the three known
    // causes.
    EXPECT_EQ(road::known_failure("dpkg: error processing archive x.deb (--install):\n cannot access archive"),
              std::nullopt);
}

// The first root equals the data folder plus "/flatpak", which is what marks an installation as
// the user's; the second differs and so counts as the system's.
TEST(PackageRoad, FindsAFlatpakAppInItsOwnInstallationOnly) {
    vusk_test::TempDir t;
    vusk_core::apps::AppRoots roots;
    roots.data = t / "data";
    roots.flatpak = {t / "data/flatpak", t / "system/flatpak"};
    // Builds an app folder with its "current" link and returns the folder's path, the form
    // package_of_app expects. The link's target is never created, as only its text is read.
    const auto deploy = [&](const std::string& inst, const std::string& id, const std::string& link) {
        std::filesystem::create_directories(inst + "/app/" + id);
        std::filesystem::create_symlink(link, inst + "/app/" + id + "/current");
        return inst + "/app/" + id;
    };
    const auto user = road::package_of_app(roots, deploy(roots.flatpak[0], "org.example.Maps", "x86_64/stable"));
    // The lines below dereference the result, so the test has to stop when it is empty.
    ASSERT_TRUE(user.flatpak);
    EXPECT_TRUE(user.flatpak->user);
    EXPECT_EQ(user.flatpak->branch, "stable");
    EXPECT_EQ(user.flatpak->architecture, "x86_64");
    const auto system = road::package_of_app(roots, deploy(roots.flatpak[1], "org.example.Notes", "aarch64/beta"));
    ASSERT_TRUE(system.flatpak);
    EXPECT_FALSE(system.flatpak->user);
    // A deployment link that leaves its folder, and a folder that is no app id, name nothing.
    EXPECT_FALSE(road::package_of_app(roots, deploy(roots.flatpak[0], "org.example.Odd", "../../../etc")).flatpak);
    // "notanid" has one part where an id needs three, so its valid link is never read.
    EXPECT_FALSE(road::package_of_app(roots, deploy(roots.flatpak[0], "notanid", "x86_64/stable")).flatpak);
    // The folder name is a valid id, but it lies under neither installation.
    EXPECT_FALSE(road::package_of_app(roots, t / "elsewhere/org.example.Maps").flatpak);
}
