/*
 * Runs a shell script or a separate helper program with raised rights through pkexec, and sorts
 * the ways it can end into output or an AdminFailure. Both routes build an argument vector and
 * meet in run_pkexec; failure_of then drops the output for callers that need just success or
 * failure. The helper's location is an override, shared behind a mutex, or else is worked out from
 * the running executable's own place.
 */
#include <vusk_core/platform/admin.hpp>

#include <unistd.h>

#include <mutex>
#include <vector>

#include <vusk_base/path.hpp>
#include <vusk_base/text.hpp>
#include <vusk_core/error.hpp>
#include <vusk_core/platform/tool_runner.hpp>

namespace vusk_core::platform {

namespace {

std::string trimmed(std::string s) { return std::string(vusk_base::text::trim(s, " \t\n\r")); }

// A test's helper in place of the fixed one.
struct HelperOverride {
    std::mutex lock;
    std::string path;
};
HelperOverride& helper_override() {
    static HelperOverride o;
    return o;
}

// pkexec with `argv` (the program first): what it printed, or how it ended.
std::expected<std::string, AdminFailure> run_pkexec(const std::vector<std::string>& argv, int input = -1,
                                                    int output = -1) {
    ToolLimits limits;
    limits.input = input;
    limits.output = output;
    auto ran = run_tool("pkexec", argv, limits);
    // There is no exit status to report here, so the failure carries just the error's description.
    if (!ran) return std::unexpected(AdminFailure{std::string(ADMIN_NOT_STARTED), ran.error().describe()});
    if (ran->status == 0) return std::move(ran->out);
    // pkexec: 126 when the user dismissed the authentication dialog (127, no authorization, is a refusal).
    if (ran->status == 126)
        return std::unexpected(AdminFailure{std::string(ADMIN_CANCELLED), "cancelled", ran->status});
    std::string err = trimmed(vusk_base::text::lossy_utf8(ran->err));
    // A silent failure still gets a message, such as "exit status 127".
    if (err.empty()) err = "exit status " + std::to_string(ran->status);
    return std::unexpected(AdminFailure{std::string(ADMIN_FAILED), std::move(err), ran->status});
}

std::optional<AdminFailure> failure_of(std::expected<std::string, AdminFailure> ran) {
    if (ran) return std::nullopt;
    return std::move(ran).error();
}

}  // namespace

std::expected<std::string, AdminFailure> as_administrator_output(std::string_view script,
                                                                 std::span<const std::string> args, std::string_view) {
    // After -c and the script, sh takes the next word as $0; the extra "sh" fills that place so
    // that args[0] arrives as $1.
    std::vector<std::string> argv{tool_path("sh"), "-c", std::string(script), "sh"};
    argv.insert(argv.end(), args.begin(), args.end());
    return run_pkexec(argv);
}

std::optional<AdminFailure> as_administrator(std::string_view script, std::span<const std::string> args,
                                             std::string_view prompt) {
    return failure_of(as_administrator_output(script, args, prompt));
}

// Without an override, an executable at /usr/bin/app gives the helper in /usr/bin if one is there,
// and otherwise the path under /usr/libexec/quindle.
std::string helper_path() {
    {
        auto& o = helper_override();
        std::lock_guard lock(o.lock);
        if (!o.path.empty()) return o.path;
    }
    std::string self(4096, '\0');
    const auto n = ::readlink("/proc/self/exe", self.data(), self.size());
    // readlink does not report truncation, so a result that fills the whole buffer counts as cut
    // off and gives an empty path.
    if (n <= 0 || static_cast<std::size_t>(n) >= self.size()) return {};
    self.resize(static_cast<std::size_t>(n));
    const std::string folder(vusk_base::path::parent_of(self));
    std::string beside = folder + "/" + std::string(ADMIN_HELPER);
    if (::access(beside.c_str(), F_OK) == 0) return beside;
    // Returned without a look at the disk; run_helper checks that it can be executed.
    return std::string(vusk_base::path::parent_of(folder)) + "/libexec/quindle/" + std::string(ADMIN_HELPER);
}

void set_helper_path(std::string path) {
    auto& o = helper_override();
    std::lock_guard lock(o.lock);
    o.path = std::move(path);
}

std::optional<AdminFailure> run_helper(std::span<const std::string> args, std::string_view, int input, int output) {
    std::string helper = helper_path();
    if (helper.empty()) return AdminFailure{std::string(ADMIN_NOT_STARTED), "the program's own place is unknown"};
    if (::access(helper.c_str(), X_OK) != 0)
        return AdminFailure{std::string(ADMIN_NOT_STARTED), helper + " is missing"};
    std::vector<std::string> argv{std::move(helper)};
    argv.insert(argv.end(), args.begin(), args.end());
    return failure_of(run_pkexec(argv, input, output));
}

}  // namespace vusk_core::platform
