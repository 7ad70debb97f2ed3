/*
 * Checks how tools are started, limited and reported by running throwaway shell scripts in place
 * of real ones. Each test writes a script with fake_tool, binds it to a name through
 * set_tool_path, then starts it by that name. The binding outlives the call, so a later step can
 * run the same name again. The last test covers path roots, which are also kept between calls, and
 * so puts back the one it changes.
 */
#include <vusk_core/platform/tool_runner.hpp>
#include <vusk_core/platform/roots.hpp>

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace vusk_core::platform;

namespace {
// mkdtemp fills in the X's in place, so dir must be a writable array. The stream is a temporary
// that closes at the end of its statement, so the script is complete before it is made executable
// and run.
std::string fake_tool(const std::string& name, const std::string& body) {
    char dir[] = "/tmp/tool_runner_XXXXXX";
    const std::string path = std::string(mkdtemp(dir)) + "/" + name;
    std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
    chmod(path.c_str(), 0755);
    return path;
}
}  // namespace

TEST(ToolRunner, PassesArgumentsVerbatimWithoutAShellAndCapturesBothStreams) {
    // The shell's printf reuses its format for each argument, so four arguments give four pieces
    // that each end in "|". Any splitting or expansion on the way would change the count or the
    // text.
    set_tool_path("fake-echo", fake_tool("echo", R"(printf '%s|' "$@"; echo oops >&2; exit 3)"));
    const std::vector<std::string> args{"a b", "$HOME", "'; rm -rf /", "*"};
    auto r = run_tool("fake-echo", args);
    ASSERT_TRUE(r) << r.error().code;
    EXPECT_EQ(r->out, "a b|$HOME|'; rm -rf /|*|");
    EXPECT_EQ(r->err, "oops\n");
    EXPECT_EQ(r->status, 3);
}

TEST(ToolRunner, AMissingToolIsAStartFailureNamingTheCause) {
    set_tool_path("fake-missing", "/nonexistent/tool");
    auto r = run_tool("fake-missing", {});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().code, ENOENT);
    EXPECT_FALSE(spawn_tool("fake-missing", {}));
}

TEST(ToolRunner, SpawnReturnsBeforeTheToolEnds) {
    const std::string marker = "/tmp/tool_runner_marker_" + std::to_string(getpid());
    set_tool_path("fake-slow", fake_tool("slow", "sleep 0.3; touch \"$1\""));
    const std::vector<std::string> args{marker};
    ASSERT_TRUE(spawn_tool("fake-slow", args, Output::discard));
    struct stat st {};
    EXPECT_NE(stat(marker.c_str(), &st), 0);  // not yet there: the call did not wait
    // Polls for up to 50 times 50 ms, 2.5 s in all, against a tool that needs about 0.3 s.
    for (int i = 0; i < 50 && stat(marker.c_str(), &st) != 0; ++i) usleep(50'000);
    EXPECT_EQ(stat(marker.c_str(), &st), 0);
    unlink(marker.c_str());
}

TEST(ToolRunner, LimitsSetTheEnvironmentCapTheOutputAndKillAHungTool) {
    set_tool_path("fake-env", fake_tool("env", R"(printf '%s/%s' "$QUINDLE_X" "$HOME")"));
    ToolLimits env_limits;
    env_limits.env = {{"QUINDLE_X", "set"}, {"HOME", "/nowhere"}};
    auto env = run_tool("fake-env", {}, env_limits);
    ASSERT_TRUE(env);
    EXPECT_EQ(env->out, "set//nowhere");

    set_tool_path("fake-flood", fake_tool("flood", "head -c 1000000 /dev/zero; echo done >&2"));
    ToolLimits cap;
    cap.max_output = 100;
    auto flood = run_tool("fake-flood", {}, cap);
    ASSERT_TRUE(flood);
    EXPECT_EQ(flood->out.size(), 100u);  // the rest was read and dropped, so the tool could finish
    EXPECT_EQ(flood->err, "done\n");
    EXPECT_EQ(flood->status, 0);

    // With exec, sleep takes over the shell's own process, so killing that one process ends the
    // tool.
    set_tool_path("fake-hang", fake_tool("hang", "echo started; exec sleep 30"));
    ToolLimits quick;
    quick.time_limit = std::chrono::milliseconds(300);
    auto hung = run_tool("fake-hang", {}, quick);
    ASSERT_TRUE(hung);
    EXPECT_TRUE(hung->timed_out);
    // 137, the shell's way of reporting death by signal 9, SIGKILL.
    EXPECT_EQ(hung->status, 128 + 9);
    EXPECT_EQ(hung->out, "started\n");

    auto fast = run_tool("fake-env", {}, quick);
    ASSERT_TRUE(fast);
    EXPECT_FALSE(fast->timed_out);

    // Standard input from a descriptor the caller gives (else /dev/null); the caller's own stays open.
    set_tool_path("fake-cat", fake_tool("cat", "cat"));
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    // Ten bytes fit in the pipe's buffer, so this does not block. The write end is closed before
    // the run, or cat would never see the end of its input.
    ASSERT_EQ(::write(fds[1], "the record", 10), 10);
    ::close(fds[1]);
    ToolLimits input;
    input.input = fds[0];
    auto fed = run_tool("fake-cat", {}, input);
    ASSERT_TRUE(fed);
    EXPECT_EQ(fed->out, "the record");
    EXPECT_EQ(::fcntl(fds[0], F_GETFD), 0);
    ::close(fds[0]);
    auto none = run_tool("fake-cat", {}, quick);
    ASSERT_TRUE(none);
    EXPECT_EQ(none->out, "");
}

TEST(FixtureRoots, MovePlacesBelowAFolderAndBack) {
    EXPECT_EQ(rooted("proc", "/proc/stat"), "/proc/stat");
    // The trailing slash must not be doubled in the joined path.
    set_root("proc", "/tmp/fixture/");
    EXPECT_EQ(rooted("proc", "/proc/stat"), "/tmp/fixture/proc/stat");
    EXPECT_EQ(rooted("sys", "/sys/class"), "/sys/class");
    set_root("proc", "");
    EXPECT_EQ(rooted("proc", "/proc/stat"), "/proc/stat");
}
