// quindle-admin-helper ACTION: root's part of the administrator's moves, run by the one administrator runner
// (pkexec): hold|undo|purge of an app's leftovers in the shared /Library folders, package-remove|package-update|
// package-undo|package-purge of an app's packages. The record comes sealed on standard input (pkexec passes it
// on), read once; the user it is for is pkexec's PKEXEC_UID; for the leftovers the program's requests, one item
// at a time, come on a socket as its standard output, which carries the answers back. What root may touch is
// decided by vusk_core::engine::admin and ::packages from root's own view of the disk.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include <vusk_core/engine/admin.hpp>
#include <vusk_core/engine/packages.hpp>

#ifdef QUINDLE_HELPER_FIXTURE
#include <vusk_base/json/codec.hpp>
#include <vusk_core/platform/roots.hpp>
#include <vusk_core/platform/tool_runner.hpp>
#endif

namespace admin = vusk_core::engine::admin;

namespace {

constexpr int USAGE = 2;

int say(int status, const std::string& why) {
    std::fprintf(stderr, "%s\n", why.c_str());
    return status;
}

// The user who asked: pkexec's PKEXEC_UID, else (root running it directly) the real uid.
std::optional<std::uint32_t> caller() {
    const char* text = std::getenv("PKEXEC_UID");
    if (!text) return static_cast<std::uint32_t>(::getuid());
    std::uint32_t uid = 0;
    const std::string_view s = text;
    const auto [end, err] = std::from_chars(s.data(), s.data() + s.size(), uid);
    if (s.empty() || err != std::errc{} || end != s.data() + s.size()) return std::nullopt;
    return uid;
}

#ifdef QUINDLE_HELPER_FIXTURE
// The tests' build only (never installed): the "system" root of QUINDLE_TEST_ROOTS stands for "/", and the
// tools of QUINDLE_TEST_TOOLS stand in for the system's.
void apply_fixture_root() {
    if (const char* text = std::getenv("QUINDLE_TEST_ROOTS")) {
        const auto roots = vusk_base::json::decode_text<std::map<std::string, std::string>>(text);
        if (roots && roots->contains("system")) vusk_core::platform::set_root("system", roots->at("system"));
    }
    // The tests' apt, dpkg and dpkg-repack (a local archive), as the test host's tool table has them.
    if (const char* tools = std::getenv("QUINDLE_TEST_TOOLS"))
        if (const auto table = vusk_base::json::decode_text<std::map<std::string, std::string>>(tools))
            for (const auto& [tool, path] : *table) vusk_core::platform::set_tool_path(tool, path);
}
#endif

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) return say(USAGE, "usage: quindle-admin-helper hold|undo|purge|package-ACTION < RECORD");
    const auto action = admin::action_named(argv[1]);
    const bool package = vusk_core::engine::packages::is_root_action(argv[1]);
    if (!action && !package) return say(USAGE, "unknown action " + std::string(argv[1]));
    ::umask(022);
    // The program that asked may be gone (killed) with the pipe of our error output: the work goes on.
    ::signal(SIGPIPE, SIG_IGN);
#ifdef QUINDLE_HELPER_FIXTURE
    apply_fixture_root();
#endif
    const auto uid = caller();
    if (!uid) return say(admin::ROOT_FAILED, "the user who asked is unknown");
    const auto record = admin::read_sealed(STDIN_FILENO);
    if (!record) return say(admin::ROOT_FAILED, record.error());
    // The program asks item by item over a socket on our standard output; without one, every item in order.
    struct stat out{};
    const int channel = ::fstat(STDOUT_FILENO, &out) == 0 && S_ISSOCK(out.st_mode) ? STDOUT_FILENO : -1;
    const auto answer = package ? vusk_core::engine::packages::act_as_root(argv[1], *record, *uid)
                                : admin::act_as_root(*action, *record, *uid, channel);
    if (answer.status != 0) return say(answer.status, answer.why);
    return 0;
}
