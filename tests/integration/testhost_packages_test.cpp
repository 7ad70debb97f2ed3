// End to end through HTTP, as root: an app a small package of this test's own installs is uninstalled through
// the package manager (app_uninstall_plan, app_uninstall), put back by the history's Undo and its held package
// deleted by emptying Recovery; the package it installs it takes away again.
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>
#include <vusk_base/json/writer.hpp>
#include <vusk_core/platform/dpkg.hpp>
#include <vusk_core/platform/tool_runner.hpp>

#include "testhost_client.hpp"

namespace fs = std::filesystem;
namespace json = vusk_base::json;
using vusk_desktop_lib::test_support::HostProcess;
using vusk_desktop_lib::test_support::json_string;

namespace {

// Builds a one-file Debian package, installs it on the machine itself and lets a separate host
// process uninstall and restore it through its HTTP commands. The fixture has the package
// installed before a test body runs and purges it afterwards, so neither test depends on the
// other. Replies are parsed as JSON, while installed() asks dpkg directly, so a reply that claims
// success is checked against the package database.
constexpr std::string_view PACKAGE = "quindle-test-pkgroad-host";

void write(const fs::path& p, const std::string& content, mode_t mode = 0644) {
    fs::create_directories(p.parent_path());
    // The temporary stream closes at the end of this statement, so the content is flushed before
    // the mode is set. A script such as the fake pkexec is therefore complete once it becomes
    // executable.
    std::ofstream(p, std::ios::binary) << content;
    ::chmod(p.c_str(), mode);
}

// A tool that gives no result at all becomes -1, so a check against 0 fails for it just as for a
// non-zero exit.
int run(const std::string& tool, const std::vector<std::string>& args) {
    const auto ran = vusk_core::platform::run_tool(tool, args);
    return ran ? ran->status : -1;
}

bool installed() {
    const auto p = vusk_core::platform::dpkg::package(PACKAGE);
    return p && p->installed;
}

// The tests vary only the name and the path; the path is what tells one case from another, such as
// this package's own desktop entry from /bin/dash.
std::string app_json(const std::string& name, const std::string& path) {
    return "{\"app\":{\"bundleId\":\"x\",\"name\":" + json_string(name) + ",\"version\":\"1.0\",\"path\":" +
           json_string(path) + ",\"source\":\"system\",\"system\":false,\"bundleBytes\":0}}";
}

class PackagesHost : public ::testing::Test {
protected:
    vusk_test::RootPlaceMade root_place_;  // first: it outlives the test's own teardown
    void SetUp() override {
        // The skip returns from SetUp at once, so host_ stays null. TearDown still runs after a
        // skip, which is why it repeats the root check.
        if (::geteuid() != 0) GTEST_SKIP() << "installs a package: root only";
        dir_.emplace("/tmp/quindle_packages_host_XXXXXX");
        root_ = dir_->path;
        const auto pkg = root_ / "pkg";
        // Architecture "all" lets dpkg install the same package whatever the machine's processor
        // is.
        write(pkg / "DEBIAN/control", "Package: " + std::string(PACKAGE) +
                                          "\nVersion: 1.0\nArchitecture: all\nMaintainer: Quindle Tests <t@example.org>\n"
                                          "Priority: optional\nDescription: a package Quindle's tests remove\n");
        // This desktop entry is the package's only installed file. Its path must stay equal to
        // `entry`, because the requests point at the app through that path.
        write(pkg / ("usr/share/applications/" + std::string(PACKAGE) + ".desktop"),
              "[Desktop Entry]\nType=Application\nName=Pkgroad\nExec=/bin/true\n");
        const auto deb = (root_ / "p.deb").string();
        // The option records root as owner of the packed files, whoever owns the temporary tree.
        ASSERT_EQ(run("dpkg-deb", {"--build", "--root-owner-group", pkg.string(), deb}), 0);
        ASSERT_EQ(run("dpkg", {"-i", deb}), 0);
        // Stands in for the real pkexec: it replaces itself with the command it is given, so no
        // password prompt can block the test, which is root already.
        write(root_ / "tools/pkexec", "#!/bin/sh\nexec \"$@\"\n", 0755);
        fs::create_directories(root_ / "home");
        host_ = std::make_unique<HostProcess>(TESTHOST_PATH, root_ / "home");
        host_->extra_env = {"QUINDLE_TEST_TOOLS={\"pkexec\":" + json_string(root_ / "tools/pkexec") + "}"};
        ASSERT_TRUE(host_->start());
    }
    // Recovery is emptied while the host can still answer, then the host stops, then dpkg purges.
    // The purge result is ignored because a test may end with the package already gone.
    void TearDown() override {
        if (::geteuid() != 0) return;
        if (host_) (void)host_->call("recovery_empty", R"({"everything":true})");
        host_.reset();
        (void)run("dpkg", {"--purge", std::string(PACKAGE)});
    }
    json::Document call(const std::string& name, const std::string& body, int status = 200) {
        const auto reply = host_->call(name, body);
        EXPECT_EQ(reply.status, status) << name << ": " << reply.body;
        auto doc = json::parse(reply.body);
        return doc ? std::move(*doc) : *json::parse("null");
    }

    std::optional<vusk_test::TempDir> dir_;
    fs::path root_;
    std::unique_ptr<HostProcess> host_;
    std::string entry = "/usr/share/applications/" + std::string(PACKAGE) + ".desktop";
};

}  // namespace

TEST_F(PackagesHost, UninstallsThroughThePackageManagerAndUndoInstallsItAgain) {
    const auto plan = call("app_uninstall_plan", app_json("Pkgroad", entry));
    EXPECT_EQ(json::text_of(plan.root()["manager"]), "apt");
    // Fatal on purpose, since the next line reads element 0.
    ASSERT_EQ(plan.root()["packages"].Size(), 1u);
    EXPECT_EQ(json::text_of(plan.root()["packages"][0]["name"]), PACKAGE);
    EXPECT_TRUE(plan.root()["refusal"].IsNull());
    EXPECT_EQ(json::text_of(plan.root()["command"]), "sudo apt remove " + std::string(PACKAGE));

    const auto tx = call("app_uninstall", app_json("Pkgroad", entry));
    EXPECT_EQ(json::text_of(tx.root()["label"]), "Uninstalled Pkgroad");
    EXPECT_EQ(json::text_of(tx.root()["items"][0]["outcome"]), "held");
    EXPECT_FALSE(installed());
    const std::string id(json::text_of(tx.root()["id"]));

    const auto undone = call("transaction_undo", "{\"id\":" + json_string(id) + "}");
    EXPECT_EQ(json::text_of(undone.root()["status"]), "restored");
    EXPECT_TRUE(installed());

    // Uninstalled again, then Recovery emptied: the held package goes and the app stays uninstalled.
    const auto again = call("app_uninstall", app_json("Pkgroad", entry));
    const std::string held(json::text_of(again.root()["items"][0]["heldAt"]));
    // Shows that the held file was there first; without this, its absence after emptying Recovery
    // would prove nothing.
    EXPECT_TRUE(fs::exists(held));
    (void)call("recovery_empty", R"({"everything":true})");
    EXPECT_FALSE(fs::exists(held));
    EXPECT_FALSE(installed());
}

TEST_F(PackagesHost, AnAppNoPackageOwnsOrOneOfTheBaseSystemStays) {
    const auto none = call("app_uninstall", app_json("Passwords", "/etc/passwd"), 500);
    EXPECT_EQ(json::text_of(none.root()["message"]),
              "No package manager lists Passwords as installed, so nothing was removed.");
    // Debian marks dash as essential, which makes it a stable example of a package that must be
    // refused.
    const auto base = call("app_uninstall", app_json("Dash", "/bin/dash"), 500);
    EXPECT_EQ(json::text_of(base.root()["message"]),
              "Uninstalling Dash would remove dash, which this computer's system needs, so nothing was removed.");
    EXPECT_TRUE(vusk_core::platform::dpkg::package("dash")->installed);
}
