// The package manager's road end to end, as root: a small package these tests build and install is uninstalled
// through root's helper (held first), put back by Undo and deleted from Recovery by a purge; what they add to the
// machine (the package, a .deb in apt's cache, root's held copies) they take away again.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>

#include <gtest/gtest.h>
#include <vusk_test/support.hpp>

#include <vusk_core/apps/package_road.hpp>
#include <vusk_core/engine/packages.hpp>
#include <vusk_core/platform/admin.hpp>
#include <vusk_core/platform/dpkg.hpp>
#include <vusk_core/platform/roots.hpp>
#include <vusk_core/platform/tool_runner.hpp>

#include "../../../core/engine/test_support.hpp"

namespace road = vusk_core::apps::package_road;
namespace packages = vusk_core::engine::packages;
namespace engine = vusk_core::engine;
namespace fs = std::filesystem;

namespace {

constexpr std::string_view PACKAGE = "quindle-test-pkgroad";

// Runs a tool of the table by name: {"dpkg", "-i", DEB}.
int run(std::vector<std::string> argv) {
    const std::string tool = argv.front();
    argv.erase(argv.begin());
    const auto ran = vusk_core::platform::run_tool(tool, argv);
    if (ran && ran->status != 0) ADD_FAILURE() << tool << ": " << ran->err;
    return ran ? ran->status : -1;
}

std::optional<std::string> installed_version() {
    const auto p = vusk_core::platform::dpkg::package(PACKAGE);
    return p && p->installed ? std::optional(p->version) : std::nullopt;
}

// A package of one file and a desktop entry, built here in `version`.
std::string build_deb(const vusk_test::TempDir& t, std::string_view version) {
    const std::string root = t / ("pkg-" + std::string(version));
    vusk_test::write_file(root + "/DEBIAN/control",
                          "Package: " + std::string(PACKAGE) + "\nVersion: " + std::string(version) +
                              "\nArchitecture: all\nMaintainer: Quindle Tests <tests@example.org>\nPriority: optional\n"
                              "Section: misc\nDescription: a package Quindle's tests install and remove\n");
    vusk_test::write_file(root + "/usr/share/" + std::string(PACKAGE) + "/version", std::string(version) + "\n");
    vusk_test::write_file(root + "/usr/share/applications/" + std::string(PACKAGE) + ".desktop",
                          "[Desktop Entry]\nType=Application\nName=Pkgroad\nExec=/bin/true\n");
    const std::string deb = t / (std::string(PACKAGE) + "_" + std::string(version) + "_all.deb");
    EXPECT_EQ(run({"dpkg-deb", "--build", "--root-owner-group", root, deb}), 0);
    return deb;
}

class PackageRoad : public ::testing::Test {
protected:
    vusk_test::RootPlaceMade root_place_;  // first: it outlives the test's own teardown
    void SetUp() override {
        if (::geteuid() != 0) GTEST_SKIP() << "installs a package: root only";
        vusk_test::write_file(world.t / "tools/pkexec", "#!/bin/sh\nexec \"$@\"\n", 0755);
        vusk_core::platform::set_tool_path("pkexec", world.t / "tools/pkexec");
        vusk_core::platform::set_helper_path(QUINDLE_ADMIN_HELPER);
        deb = build_deb(world.t, "1.0");
        ASSERT_EQ(run({"dpkg", "-i", deb}), 0);
    }
    void TearDown() override {
        if (::geteuid() != 0) return;
        (void)vusk_core::platform::run_tool("dpkg", std::vector<std::string>{"--purge", std::string(PACKAGE)});
        std::error_code ec;
        fs::remove(cached, ec);
        for (const auto& tx : store.newest(100).value_or(std::vector<engine::Transaction>{})) {
            auto copy = tx;
            (void)packages::purge(copy, world.recovery);
        }
        vusk_core::platform::set_tool_path("pkexec", "");
        vusk_core::platform::set_helper_path("");
    }

    // A local archive offering 2.0, read by an apt of its own lists only: the machine's sources stay untouched.
    // Root's helper takes that apt from QUINDLE_TEST_TOOLS. The archive's folder.
    std::string offer_update() {
        const std::string repo = world.t / "repo";
        fs::create_directories(repo);
        fs::copy_file(build_deb(world.t, "2.0"), repo + "/" + std::string(PACKAGE) + "_2.0_all.deb");
        const auto packages_file = [&] {
            // dpkg-scanpackages reads the folder it runs in: this one runs it through a shell of our own making.
            vusk_test::write_file(world.t / "scan.sh", "#!/bin/sh\ncd '" + repo + "' && exec dpkg-scanpackages -m . > Packages\n", 0755);
            return run({"sh", world.t / "scan.sh"});
        };
        EXPECT_EQ(packages_file(), 0);
        vusk_test::write_file(world.t / "sources.list", "deb [trusted=yes] file:" + repo + " ./\n");
        fs::create_directories(world.t / "lists/partial");
        vusk_test::write_file(world.t / "tools/apt-get",
                              "#!/bin/sh\nexec /usr/bin/apt-get -o Dir::Etc::sourcelist='" + (world.t / "sources.list") +
                                  "' -o Dir::Etc::sourceparts=- -o Dir::State::Lists='" + (world.t / "lists") +
                                  "' -o APT::Get::List-Cleanup=0 \"$@\"\n",
                              0755);
        EXPECT_EQ(run({"sh", world.t / "tools/apt-get", "update", "-q"}), 0);
        ::setenv("QUINDLE_TEST_TOOLS", ("{\"apt-get\":\"" + (world.t / "tools/apt-get") + "\"}").c_str(), 1);
        return repo;
    }

    engine::Transaction uninstall() {
        const auto set = road::removal_set("Pkgroad", PACKAGE);
        EXPECT_FALSE(set.refusal) << set.refusal.value_or("");
        engine::RunHooks hooks;
        hooks.store = &store;
        auto tx = packages::uninstall("Pkgroad", set.packages, world.ctx, world.recovery, hooks);
        EXPECT_TRUE(tx) << (tx ? "" : tx.error().text());
        return tx ? *tx : engine::Transaction{};
    }

    vusk_test::EngineWorld world;
    vusk_test::MemoryStore store;
    std::string deb;
    std::string cached = std::string(road::APT_ARCHIVES) + "/" + std::string(PACKAGE) + "_1.0_all.deb";
};

}  // namespace

TEST_F(PackageRoad, UninstallsHoldingThePackageAndUndoInstallsItAgain) {
    // Without a cached .deb the installed files are packed again; with apt's own copy that one is held.
    for (const bool in_cache : {false, true}) {
        SCOPED_TRACE(in_cache ? "cached" : "repacked");
        if (in_cache) {
            fs::copy_file(deb, cached, fs::copy_options::overwrite_existing);
            ASSERT_EQ(run({"dpkg", "-i", deb}), 0);
        }
        auto tx = uninstall();
        ASSERT_EQ(tx.items.size(), 1u);
        const auto& item = tx.items[0];
        EXPECT_EQ(item.outcome, engine::Outcome::held) << item.error.value_or("");
        EXPECT_EQ(tx.status, engine::TxStatus::completed);
        EXPECT_EQ(installed_version(), std::nullopt);
        ASSERT_TRUE(item.held_at);
        EXPECT_TRUE(fs::is_regular_file(*item.held_at));
        EXPECT_GT(item.bytes_done, 0u);
        // The stored record says where the package is held.
        const auto stored = store.load(tx.id);
        ASSERT_TRUE(stored);
        EXPECT_EQ(stored->items[0].held_at, item.held_at);

        ASSERT_TRUE(packages::holds_packages(tx));
        const auto back = packages::undo(tx, world.recovery);
        EXPECT_EQ(back.restored, 1u);
        EXPECT_TRUE(back.problems.empty()) << back.problems.front();
        EXPECT_EQ(installed_version(), "1.0");
        EXPECT_EQ(tx.status, engine::TxStatus::restored);
        EXPECT_FALSE(fs::exists(*item.held_at));
    }
}

TEST_F(PackageRoad, EmptyingRecoveryDeletesTheHeldPackage) {
    auto tx = uninstall();
    ASSERT_EQ(tx.items.size(), 1u);
    ASSERT_TRUE(tx.items[0].held_at);
    const auto held = *tx.items[0].held_at;
    EXPECT_EQ(packages::purge(tx, world.recovery), tx.items[0].bytes_done);
    EXPECT_EQ(tx.items[0].outcome, engine::Outcome::purged);
    EXPECT_FALSE(fs::exists(held));
    EXPECT_FALSE(fs::exists(fs::path(held).parent_path().parent_path()));  // its transaction folder went too
    EXPECT_EQ(installed_version(), std::nullopt);
}

TEST_F(PackageRoad, RootRefusesARecordThatNamesAnotherVersionOrPlace) {
    const auto set = road::removal_set("Pkgroad", PACKAGE);
    ASSERT_EQ(set.packages.size(), 1u);
    auto other = set.packages;
    other[0].version = "0.9";
    engine::RunHooks hooks;
    hooks.store = &store;
    const auto tx = packages::uninstall("Pkgroad", other, world.ctx, world.recovery, hooks);
    ASSERT_FALSE(tx);
    EXPECT_EQ(tx.error().text(), std::string(PACKAGE) + " 0.9 is not installed, so nothing was changed.");
    EXPECT_EQ(installed_version(), "1.0");
}

TEST_F(PackageRoad, InstallsAnUpdateFromTheArchiveAndUndoPutsTheOldVersionBack) {
    (void)offer_update();
    engine::RunHooks hooks;
    hooks.store = &store;
    auto tx = packages::update("Pkgroad", {std::string(PACKAGE), "1.0", "all"}, "2.0", world.ctx, world.recovery, hooks);
    ::unsetenv("QUINDLE_TEST_TOOLS");
    ASSERT_TRUE(tx) << tx.error().text();
    EXPECT_EQ(tx->label, "Updated Pkgroad from 1.0 to 2.0");
    ASSERT_EQ(tx->items.size(), 1u);
    EXPECT_EQ(tx->items[0].outcome, engine::Outcome::held) << tx->items[0].error.value_or("");
    EXPECT_EQ(installed_version(), "2.0");

    const auto back = packages::undo(*tx, world.recovery);
    EXPECT_EQ(back.restored, 1u);
    EXPECT_EQ(installed_version(), "1.0");
    EXPECT_EQ(tx->status, engine::TxStatus::restored);
}

namespace {

// A Flatpak app in an installation below the test's folder, and a fake flatpak that acts on it as the real one
// would: a bundle file, the app's folder gone on uninstall and back on install, each call logged. While the file
// "refuse" is there, uninstall and install fail with what it holds on standard error.
struct FlatpakRoad : ::testing::Test {
    vusk_test::EngineWorld world;
    vusk_test::MemoryStore store;
    std::string inst;
    std::string app;
    vusk_core::apps::package_road::FlatpakRef ref;

    // The system installation lies below the fixture "system" root, as Flatpak's records are read there.
    explicit FlatpakRoad(bool user = true)
        : inst(user ? world.t / "flatpak" : world.t / "sys/var/lib/flatpak"),
          app(inst + "/app/org.example.Pkgroad"),
          ref{"org.example.Pkgroad", "x86_64", "stable", inst, user} {
        if (!user) vusk_core::platform::set_root("system", world.t / "sys");
    }
    void SetUp() override {
        make_app();
        const std::string refuse = world.t / "refuse";
        vusk_test::write_file(world.t / "tools/flatpak",
                              "#!/bin/sh\necho \"$*\" >> '" + (world.t / "flatpak.log") + "'\n"
                              "case \"$1\" in\n"
                              "  build-bundle) printf 'bundle' > \"$4\" ;;\n"
                              "  uninstall) [ -e '" + refuse + "' ] && { cat '" + refuse + "' >&2; exit 1; }\n"
                              "             rm -rf '" + app + "' ;;\n"
                              "  install) [ -e '" + refuse + "' ] && { cat '" + refuse + "' >&2; exit 1; }\n"
                              "           mkdir -p '" + app + "/x86_64/stable' && ln -sfn x86_64/stable '" + app + "/current' ;;\n"
                              "  update) [ -e '" + refuse + "' ] && { cat '" + refuse + "' >&2; exit 1; }\n"
                              "          ln -sfn newer '" + app + "/x86_64/stable/active' ;;\n"
                              "esac\n",
                              0755);
        vusk_core::platform::set_tool_path("flatpak", world.t / "tools/flatpak");
    }
    void TearDown() override {
        vusk_core::platform::set_tool_path("flatpak", "");
        vusk_core::platform::set_root("system", "");
    }
    // No copy of the app's bundle anywhere in the user's Recovery.
    void expect_no_bundle() {
        std::error_code ec;
        for (fs::recursive_directory_iterator it(world.recovery.home_folder, ec), end; !ec && it != end; it.increment(ec))
            EXPECT_NE(it->path().filename(), "org.example.Pkgroad") << it->path();
    }
    void make_app() {
        fs::create_directories(app + "/x86_64/stable");
        fs::create_symlink("x86_64/stable", app + "/current");
    }
    vusk_core::error::Result<engine::Transaction> uninstall() {
        engine::RunHooks hooks;
        hooks.store = &store;
        return packages::uninstall_flatpak("Pkgroad", ref, world.ctx, world.recovery, hooks);
    }
    // The uninstall, the app gone and held as its bundle in the user's Recovery.
    std::optional<engine::Transaction> uninstalled() {
        auto tx = uninstall();
        if (!tx || tx->items.size() != 1 || !tx->items[0].held_at) {
            ADD_FAILURE() << (tx ? tx->items.empty() ? "no item" : tx->items[0].error.value_or("not held") : tx.error().text());
            return std::nullopt;
        }
        const auto& item = tx->items[0];
        EXPECT_EQ(item.path, app);
        EXPECT_EQ(item.outcome, engine::Outcome::held) << item.error.value_or("");
        EXPECT_EQ(vusk_test::read_all(*item.held_at), "bundle");
        EXPECT_TRUE(item.held_at->starts_with(world.recovery.home_folder)) << *item.held_at;
        EXPECT_FALSE(fs::exists(app));
        return std::move(*tx);
    }
    // Its Undo: the app back and the bundle gone.
    void undone(engine::Transaction& tx) {
        ASSERT_TRUE(packages::holds_packages(tx));
        const auto held = *tx.items[0].held_at;
        const auto back = packages::undo(tx, world.recovery);
        EXPECT_EQ(back.restored, 1u);
        EXPECT_TRUE(fs::exists(app));
        EXPECT_FALSE(fs::exists(held));
        EXPECT_EQ(tx.status, engine::TxStatus::restored);
    }
};

}  // namespace

TEST_F(FlatpakRoad, HoldsABundleBeforeUninstallingAndUndoInstallsIt) {
    auto tx = uninstalled();
    ASSERT_TRUE(tx);
    // The bundle is built from the installation's own repository, before the app goes.
    EXPECT_EQ(vusk_test::read_all(world.t / "flatpak.log"),
              "build-bundle --arch=x86_64 " + inst + "/repo " + *tx->items[0].held_at + " org.example.Pkgroad stable\n"
              "uninstall --user -y --noninteractive app/org.example.Pkgroad/x86_64/stable\n");
    undone(*tx);
}

TEST_F(FlatpakRoad, AnUninstallThatFailsKeepsTheAppAndNoBundleAndAPurgeDeletesAHeldOne) {
    vusk_test::write_file(world.t / "refuse", "error: it is busy\n");
    const auto refused = uninstall();
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().text(), "error: it is busy");
    EXPECT_TRUE(fs::exists(app));
    expect_no_bundle();

    fs::remove(world.t / "refuse");
    auto tx = uninstall();
    ASSERT_TRUE(tx);
    const auto held = *tx->items[0].held_at;
    EXPECT_EQ(packages::purge(*tx, world.recovery), tx->items[0].bytes_done);
    EXPECT_EQ(tx->items[0].outcome, engine::Outcome::purged);
    EXPECT_FALSE(fs::exists(held));
}

namespace {

struct SystemFlatpakRoad : FlatpakRoad {
    SystemFlatpakRoad() : FlatpakRoad(false) {}
};

// What Flatpak's system helper answers when polkit's prompt is dismissed.
constexpr std::string_view POLKIT_DISMISSED =
    "error: Failed to uninstall org.example.Pkgroad: Flatpak system operation Uninstall not allowed for user\n";

}  // namespace

// An app of the system installation goes through that installation, as the user, letting Flatpak ask polkit.
TEST_F(SystemFlatpakRoad, HoldsABundleInTheUsersRecoveryUninstallsWithSystemAndUndoInstallsWithSystem) {
    auto tx = uninstalled();
    ASSERT_TRUE(tx);
    const auto held = *tx->items[0].held_at;
    undone(*tx);
    EXPECT_EQ(vusk_test::read_all(world.t / "flatpak.log"),
              "build-bundle --arch=x86_64 " + inst + "/repo " + held + " org.example.Pkgroad stable\n"
              "uninstall --system -y app/org.example.Pkgroad/x86_64/stable\n"
              "install --system -y --reinstall --bundle " + held + "\n");
}

// An update of the system installation's app holds the installed version first, then asks Flatpak to update it there.
TEST_F(SystemFlatpakRoad, AnUpdateHoldsTheInstalledVersionAndUpdatesWithSystem) {
    engine::RunHooks hooks;
    hooks.store = &store;
    auto tx = packages::update_flatpak("Pkgroad", ref, "1.0", "2.0", world.ctx, world.recovery, hooks);
    ASSERT_TRUE(tx) << tx.error().text();
    ASSERT_EQ(tx->items.size(), 1u);
    EXPECT_EQ(tx->items[0].outcome, engine::Outcome::held) << tx->items[0].error.value_or("");
    ASSERT_TRUE(tx->items[0].held_at);
    EXPECT_EQ(vusk_test::read_all(world.t / "flatpak.log"),
              "build-bundle --arch=x86_64 " + inst + "/repo " + *tx->items[0].held_at + " org.example.Pkgroad stable\n"
              "update --system -y app/org.example.Pkgroad/x86_64/stable\n");
}

// A dismissed prompt: the app stays installed and no bundle is kept; at Undo, the bundle stays held.
TEST_F(SystemFlatpakRoad, ARefusedPermissionChangesNothing) {
    vusk_test::write_file(world.t / "refuse", std::string(POLKIT_DISMISSED));
    const auto refused = uninstall();
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().text(), road::NOT_AUTHORISED);
    EXPECT_TRUE(fs::exists(app));
    expect_no_bundle();

    fs::remove(world.t / "refuse");
    auto tx = uninstall();
    ASSERT_TRUE(tx) << tx.error().text();
    const auto held = *tx->items[0].held_at;
    vusk_test::write_file(world.t / "refuse", std::string(POLKIT_DISMISSED));
    const auto back = packages::undo(*tx, world.recovery);
    EXPECT_EQ(back.restored, 0u);
    EXPECT_FALSE(fs::exists(app));
    EXPECT_TRUE(fs::exists(held));
    EXPECT_EQ(tx->items[0].error, road::NOT_AUTHORISED);
}

// Only an app Flatpak's own records list as deployed in the system installation is the road's own item.
TEST_F(SystemFlatpakRoad, OnlyAnAppListedInTheSystemInstallationIsTheRoadsOwn) {
    struct Case {
        std::string_view what;
        std::function<void(road::FlatpakRef&)> change;
        bool own;
    };
    for (const auto& c : std::initializer_list<Case>{
             {"as listed", [](road::FlatpakRef&) {}, true},
             {"said to be the user's", [](road::FlatpakRef& r) { r.user = true; }, false},
             {"another installation", [](road::FlatpakRef& r) { r.installation = "/var/lib/flatpak"; }, false},
             {"another branch", [](road::FlatpakRef& r) { r.branch = "beta"; }, false},
             {"an id Flatpak refuses", [](road::FlatpakRef& r) { r.id = "org.example.Pkgroad/../x"; }, false},
         }) {
        auto r = ref;
        c.change(r);
        EXPECT_EQ(packages::system_flatpak_app(r), c.own ? std::optional(app) : std::nullopt) << c.what;
    }
    fs::remove(app + "/current");
    EXPECT_EQ(packages::system_flatpak_app(ref), std::nullopt) << "not deployed";
}

// A folder under /var/lib that Flatpak's records of the system installation do not list stays refused, and
// Flatpak is never run.
TEST_F(SystemFlatpakRoad, APathUnderVarLibThatIsNotItsDeploymentStaysRefused) {
    ref.installation = "/var/lib/quindle-test-none";
    const auto refused = uninstall();
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().text(), "System data. Quindle won't remove it.");
    EXPECT_FALSE(fs::exists(world.t / "flatpak.log"));
    EXPECT_TRUE(fs::exists(app));
}

// Root's helper killed (kill -9) at each point of an uninstall and of its undo: the package is installed or held,
// never neither, the record says which, and a later Undo finishes what the stopped one began.
TEST_F(PackageRoad, AKilledHelperLeavesThePackageInstalledOrHeldNeverNeither) {
    struct Trial {
        std::string_view tool, when;
        bool installed_after;
    };
    for (const auto& trial : {Trial{"apt-get", "before", true}, Trial{"apt-get", "after", false},
                              Trial{"dpkg", "after", true}}) {
        SCOPED_TRACE(std::string(trial.tool) + " " + std::string(trial.when));
        const std::string real = "/usr/bin/" + std::string(trial.tool);
        const std::string act = trial.tool == "apt-get" ? "remove" : "-i";
        const std::string killer = world.t / ("tools/kill-" + std::string(trial.tool));
        // Its parent is root's helper (the fake pkexec execs it).
        vusk_test::write_file(killer, "#!/bin/sh\n[ \"$1\" = " + act + " ] || exec " + real + " \"$@\"\n" +
                                          (trial.when == "after" ? real + " \"$@\"\n" : "") + "kill -9 $PPID\nexit 1\n",
                              0755);
        const auto arm = [&] {
            ::setenv("QUINDLE_TEST_TOOLS", ("{\"" + std::string(trial.tool) + "\":\"" + killer + "\"}").c_str(), 1);
        };
        if (trial.tool == "apt-get") arm();
        auto tx = uninstall();
        ASSERT_EQ(tx.items.size(), 1u);
        auto& item = tx.items[0];
        ASSERT_EQ(item.outcome, engine::Outcome::held) << item.error.value_or("");
        ASSERT_TRUE(item.held_at);
        EXPECT_TRUE(fs::is_regular_file(*item.held_at));
        if (trial.tool == "apt-get") {
            EXPECT_EQ(installed_version().has_value(), trial.installed_after);
            EXPECT_EQ(item.error, trial.installed_after ? std::optional<std::string>(packages::HELD_BUT_INSTALLED)
                                                       : std::nullopt);
        } else {
            arm();
            const auto stopped = packages::undo(tx, world.recovery);
            EXPECT_EQ(stopped.restored, 0u);
            EXPECT_EQ(installed_version(), "1.0");  // dpkg finished before the helper went
            EXPECT_TRUE(fs::is_regular_file(*item.held_at));
        }
        ::unsetenv("QUINDLE_TEST_TOOLS");
        const auto back = packages::undo(tx, world.recovery);
        EXPECT_EQ(back.restored, 1u) << (back.problems.empty() ? "" : back.problems.front());
        EXPECT_EQ(installed_version(), "1.0");
        EXPECT_FALSE(fs::exists(*item.held_at));
    }
}

TEST_F(PackageRoad, TheStartUpRepairSaysAnInstalledPackageIsStillInstalled) {
    engine::Transaction tx;
    tx.id = "tx-1";
    tx.interrupted = true;
    const auto path = packages::item_path({std::string(PACKAGE), "1.0", "all"});
    tx.items = {{path, "Pkgroad", 0, engine::Disposition::hold, engine::Outcome::failed, 0, std::nullopt,
                 "It is neither in its place nor in Recovery.", ""},
                {path, "Pkgroad", 0, engine::Disposition::hold, engine::Outcome::held, 10, "/x", std::nullopt, ""},
                {packages::item_path({std::string(PACKAGE), "0.9", "all"}), "Pkgroad", 0, engine::Disposition::hold,
                 engine::Outcome::failed, 0, std::nullopt, "It is neither in its place nor in Recovery.", ""}};
    auto finished = tx;
    finished.interrupted = false;
    EXPECT_FALSE(packages::settle_interrupted(finished));
    ASSERT_TRUE(packages::settle_interrupted(tx));
    EXPECT_EQ(tx.items[0].error, std::string(packages::STILL_INSTALLED));
    EXPECT_EQ(tx.items[1].outcome, engine::Outcome::held);
    EXPECT_EQ(tx.items[1].error, std::string(packages::HELD_BUT_INSTALLED));
    EXPECT_EQ(tx.items[2].error, "It is neither in its place nor in Recovery.");  // another version: true
    EXPECT_FALSE(packages::settle_interrupted(tx));
}

TEST_F(PackageRoad, AnotherProgramHoldingDpkgsLockChangesNothing) {
    // Another program installing: it holds dpkg's front-end lock as apt itself takes it (fcntl).
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t holder = ::fork();
    ASSERT_GE(holder, 0);
    if (holder == 0) {
        const int fd = ::open("/var/lib/dpkg/lock-frontend", O_RDWR | O_CREAT, 0640);
        struct flock lock{};
        lock.l_type = F_WRLCK;
        lock.l_whence = SEEK_SET;
        if (fd < 0 || ::fcntl(fd, F_SETLKW, &lock) != 0) ::_exit(1);
        (void)::write(ready[1], "x", 1);
        for (;;) ::pause();
    }
    char c = 0;
    ASSERT_EQ(::read(ready[0], &c, 1), 1);
    const auto set = road::removal_set("Pkgroad", PACKAGE);
    engine::RunHooks hooks;
    hooks.store = &store;
    const auto tx = packages::uninstall("Pkgroad", set.packages, world.ctx, world.recovery, hooks);
    ::kill(holder, SIGKILL);
    ::waitpid(holder, nullptr, 0);
    ::close(ready[0]);
    ::close(ready[1]);
    ASSERT_FALSE(tx);
    EXPECT_EQ(tx.error().text(), road::DPKG_LOCKED);
    EXPECT_EQ(installed_version(), "1.0");
    // Nothing of it is held: the copy made before apt ran went when apt could not.
    const auto stored = store.newest(1).value();
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored[0].items[0].outcome, engine::Outcome::failed);
    EXPECT_FALSE(stored[0].items[0].held_at);
}

TEST_F(PackageRoad, AnUpdateThatCannotBeFetchedChangesNothing) {
    const auto repo = offer_update();
    // The archive's lists offer 2.0, but its file cannot be had: as with no network, apt cannot fetch it.
    fs::remove(repo + "/" + std::string(PACKAGE) + "_2.0_all.deb");
    engine::RunHooks hooks;
    hooks.store = &store;
    const auto tx = packages::update("Pkgroad", {std::string(PACKAGE), "1.0", "all"}, "2.0", world.ctx, world.recovery, hooks);
    ::unsetenv("QUINDLE_TEST_TOOLS");
    ASSERT_FALSE(tx);
    EXPECT_EQ(tx.error().text(), road::NO_NETWORK);
    EXPECT_EQ(installed_version(), "1.0");
    const auto stored = store.newest(1).value();
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_FALSE(stored[0].items[0].held_at);
}
