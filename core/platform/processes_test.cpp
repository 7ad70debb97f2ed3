/*
 * Checks the process readers twice: against a small made-up proc folder, where each entry's
 * outcome is known, and against the real /proc, where the test's own pid must appear with a
 * readable executable. The made-up folder is passed in directly, so the root override is exercised
 * separately.
 */
#include <vusk_core/platform/processes.hpp>

#include <unistd.h>

#include <algorithm>
#include <filesystem>

#include <gtest/gtest.h>
#include <vusk_test/support.hpp>

#include <vusk_core/platform/roots.hpp>

namespace processes = vusk_core::platform::processes;

namespace {

TEST(Processes, ListsNumericEntriesAndReadsTheirExecutables) {
    const vusk_test::TempDir root("/tmp/processes_XXXXXX");
    const std::string proc = root / "proc";
    // 2147483648 is one past the largest 32-bit signed value, so it is all digits yet must be left
    // out.
    for (const char* name : {"1", "42", "self", "sys", "2147483648", "7"})
        std::filesystem::create_directories(proc + "/" + name);
    // The targets need not exist, since the link is read and never followed.
    std::filesystem::create_symlink("/usr/bin/editor", proc + "/42/exe");
    std::filesystem::create_symlink("/opt/App/app", proc + "/1/exe");

    vusk_core::platform::set_root("proc", root.path);
    EXPECT_EQ(processes::proc_root(), proc);
    // An empty root removes the override, which would otherwise outlast this test in the shared
    // table.
    vusk_core::platform::set_root("proc", "");
    EXPECT_EQ(processes::proc_root(), "/proc");

    auto pids = processes::list_pids(proc);
    // Directory order is unspecified, so sort before comparing.
    std::sort(pids.begin(), pids.end());
    EXPECT_EQ(pids, (std::vector<std::int32_t>{1, 7, 42}));  // names, and ids past the pid range, are not processes
    EXPECT_EQ(processes::folder_of(proc, 42), proc + "/42");
    EXPECT_EQ(processes::executable(proc, 42), "/usr/bin/editor");
    EXPECT_EQ(processes::executable(proc, 1), "/opt/App/app");
    EXPECT_EQ(processes::executable(proc, 7), std::nullopt);   // no link: a kernel thread, another user's
    EXPECT_EQ(processes::executable(proc, 99), std::nullopt);  // gone meanwhile
    EXPECT_TRUE(processes::list_pids(root / "absent").empty());
}

TEST(Processes, TheRealTableHoldsThisProcess) {
    const auto pids = processes::list_pids("/proc");
    EXPECT_NE(std::find(pids.begin(), pids.end(), ::getpid()), pids.end());
    EXPECT_TRUE(processes::executable("/proc", ::getpid()).has_value());
}

}  // namespace
