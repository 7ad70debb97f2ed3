/*
 * Checks the function made by authority_check, which sees a call's raw JSON arguments where
 * Authority::allows sees a ready address. The rows cover the program's own commands, plain grants
 * and the operation whose address is scoped.
 */
#include <quindle_fw/gtk/services.hpp>

#include <gtest/gtest.h>

namespace quindle_fw::gtk {
namespace {

TEST(AuthorityCheck, GovernsPluginCallsOnlyAndScopesTheOpenedAddress) {
    Capability cap;
    cap.windows = {"main", "settings"};
    cap.grants = {{"opener", "open_url"}, {"store", "get"}};
    cap.open_scope = {"https://example.test/products/quindle/*", "x-apple.systempreferences:*"};
    // The local capability is copied into a shared Authority, which the check then keeps alive.
    const auto check = authority_check(std::make_shared<const Authority>(cap));

    struct Case {
        std::string_view window, service, op;
        std::optional<std::string> args;
        bool allowed;
    };
    // An empty service passes from a window that is not even listed. A url that is a number, or no
    // arguments at all, both give an empty address, which matches neither pattern in the scope.
    const std::initializer_list<Case> cases{
        {"main", "", "", std::nullopt, true},  // a command of the program
        {"elsewhere", "", "", std::nullopt, true},
        {"main", "store", "get", R"({"key":"a"})", true},
        {"settings", "store", "get", std::nullopt, true},
        {"menubar", "store", "get", std::nullopt, false},
        {"main", "store", "set", std::nullopt, false},
        {"main", "opener", "open_url", R"({"url":"https://example.test/products/quindle/help"})", true},
        {"main", "opener", "open_url", R"({"url":"x-apple.systempreferences:com.apple.preference.security"})", true},
        {"main", "opener", "open_url", R"({"url":"https://example.test/other"})", false},
        {"main", "opener", "open_url", R"({"url":7})", false},
        {"main", "opener", "open_url", std::nullopt, false},
    };
    for (const auto& c : cases) {
        const std::string name = std::string(c.service) + "|" + std::string(c.op);
        // The name is only a label here; the verdict comes from window, service, operation and
        // arguments.
        EXPECT_EQ(check(CapabilityQuery{c.window, name, c.service, c.op, c.args}), c.allowed)
            << c.window << " " << name << " " << c.args.value_or("-");
    }
}

}  // namespace
}  // namespace quindle_fw::gtk
