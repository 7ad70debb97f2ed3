/*
 * Checks how an update's folders come and go: a work folder is made private under a name not yet
 * taken, a file name is drawn from a download URL, and folders left by ended processes are swept.
 * It all runs under temporary folders, with a real forked child supplying the pid of an ended
 * process.
 */
#include <vusk_core/apps/prepare.hpp>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

#include <gtest/gtest.h>
#include <vusk_test/support.hpp>

namespace fs = std::filesystem;
namespace prepare = vusk_core::apps::prepare;

namespace {

void write(const fs::path& p, const std::string& body) { vusk_test::write_file(p, body); }

}  // namespace

TEST(UpdateWorkFolder, IsMadeFreshAndNamedSafely) {
    const vusk_test::TempDir dir("/tmp/quindle_work_XXXXXX");
    const std::string& root = dir.path;
    const auto first = prepare::make_work_folder(root + "/Updates", "Foo-1");
    const auto second = prepare::make_work_folder(root + "/Updates", "Foo-1");
    ASSERT_TRUE(first && second);
    EXPECT_NE(*first, *second);
    // A repeated request keeps the whole name, its own "-1" included, and adds a number: "Foo-1"
    // becomes "Foo-1-1".
    EXPECT_EQ(*second, root + "/Updates/Foo-1-1");
    struct stat st{};
    ASSERT_EQ(::stat(first->c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    struct Case { std::string_view url, name; };
    // The query is dropped before the last path step is taken, and a step that is empty or ".."
    // gives way to a fixed name, so ".." can't lead out of the folder.
    for (const auto& c : std::initializer_list<Case>{{"https://x/a/App-2.zip?sig=1", "App-2.zip"},
                                                     {"https://x/a/", "update.zip"},
                                                     {"https://x/a/?q=1", "update.zip"},
                                                     {"https://x/a/..", "update.zip"}})
        EXPECT_EQ(prepare::download_name(c.url), c.name) << c.url;
}

TEST(UpdateFolders, ThoseOfProcessesGoneAreSweptAtStart) {
    vusk_test::TempDir data;
    // A process that has ended: its pid is not alive once it is reaped.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // _exit ends the child at once, without running exit handlers or flushing output buffers it
    // copied from the test process.
    if (child == 0) ::_exit(0);
    ASSERT_EQ(::waitpid(child, nullptr, 0), child);
    // The pid sits above the last six digits: pid 1234 gives 1234000042. The cast comes first
    // because a 32-bit product would overflow from pid 2148 on.
    const auto stamp = [](pid_t pid) { return std::to_string(static_cast<std::uint64_t>(pid) * 1'000'000 + 42); };
    struct Case {
        std::string name;
        bool stays;
    } cases[] = {
        {"Example-" + stamp(child), false},
        {"My-App-" + stamp(child) + "-3", false},  // a taken name, numbered
        {"Example-" + stamp(::getpid()), true},     // a live process's download
        {"Example-" + stamp(1), true},
        {"notes", true},
        {"Example-17", true},  // not a stamp this program writes
    };
    // The nested file makes each folder non-empty, so the sweep has to remove whole trees.
    for (const auto& c : cases) write(fs::path(data / "Updates") / c.name / "unpacked/App.app/f", "x");
    EXPECT_EQ(prepare::sweep_work_folders(data.path), 2u);  // what a killed install left: its swap is settled
    for (const auto& c : cases) EXPECT_EQ(fs::exists(fs::path(data / "Updates") / c.name), c.stays) << c.name;
    EXPECT_EQ(prepare::sweep_work_folders(data / "missing"), 0u);  // no folder, nothing to do
}
