#include <vusk_core/platform/tool_runner.hpp>

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sys/stat.h>

using namespace vusk_core::platform;

namespace {
std::string fake_tool(const std::string& name, const std::string& body) {
    char dir[] = "/tmp/tool_runner_XXXXXX";
    const std::string path = std::string(mkdtemp(dir)) + "/" + name;
    std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
    chmod(path.c_str(), 0755);
    return path;
}
}  // namespace

TEST(ToolRunner, PassesArgumentsVerbatimWithoutAShellAndCapturesBothStreams) {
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
    for (int i = 0; i < 50 && stat(marker.c_str(), &st) != 0; ++i) usleep(50'000);
    EXPECT_EQ(stat(marker.c_str(), &st), 0);
    unlink(marker.c_str());
}
