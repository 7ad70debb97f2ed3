#include <vusk_core/platform/admin.hpp>

#include <vector>

#include <vusk_base/text.hpp>
#include <vusk_core/error.hpp>
#include <vusk_core/platform/tool_runner.hpp>

namespace vusk_core::platform {

namespace {

std::string trimmed(std::string s) {
    const auto blank = [](char c) { return c == '\n' || c == ' ' || c == '\t' || c == '\r'; };
    while (!s.empty() && blank(s.back())) s.pop_back();
    std::size_t start = 0;
    while (start < s.size() && blank(s[start])) ++start;
    return s.substr(start);
}

}  // namespace

std::expected<std::string, AdminFailure> as_administrator_output(std::string_view script,
                                                                 std::span<const std::string> args, std::string_view) {
    std::vector<std::string> argv{tool_path("sh"), "-c", std::string(script), "sh"};
    argv.insert(argv.end(), args.begin(), args.end());
    auto ran = run_tool("pkexec", argv);
    if (!ran) return std::unexpected(AdminFailure{std::string(ADMIN_NOT_STARTED), ran.error().describe()});
    if (ran->status == 0) return std::move(ran->out);
    // pkexec: 126 when the user dismissed the authentication dialog (127, no authorization, is a refusal).
    if (ran->status == 126) return std::unexpected(AdminFailure{std::string(ADMIN_CANCELLED), "cancelled"});
    std::string err = trimmed(vusk_base::text::lossy_utf8(ran->err));
    if (err.empty()) err = "exit status " + std::to_string(ran->status);
    return std::unexpected(AdminFailure{std::string(ADMIN_FAILED), std::move(err)});
}

std::optional<AdminFailure> as_administrator(std::string_view script, std::span<const std::string> args,
                                             std::string_view prompt) {
    auto ran = as_administrator_output(script, args, prompt);
    if (ran) return std::nullopt;
    return std::move(ran).error();
}

}  // namespace vusk_core::platform
