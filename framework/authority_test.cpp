/*
 * Runs one capability through a table of calls, then tests the pattern matcher alone. The table
 * covers the conditions of Authority::allows: window, embedded page, grant and, for the scoped
 * operation, the address. On a mismatch the row's window, operation and address are printed.
 */
#include <quindle_fw/authority.hpp>

#include <gtest/gtest.h>

using namespace quindle_fw;

TEST(Authority, WindowsPageGrantAndScope) {
    Capability cap;
    cap.windows = {"main", "settings", "menubar"};
    // Two operations of the same service are granted, and the scope is meant to bind open_url
    // alone; the last row of the table checks that the other one ignores the address.
    cap.grants = {{"store", "get"}, {"opener", "open_url"}, {"opener", "reveal_item_in_dir"}};
    // Text before a star must match exactly, so a different host, path or mail recipient is
    // refused, while a query after the mail address falls under the star.
    cap.open_scope = {"https://maker.example/products/quindle/*", "mailto:help@maker.example*",
                      "x-apple.systempreferences:*"};
    Authority a(cap);
    struct Case {
        std::string_view window;
        bool embedded;
        std::string_view service, op, address;
        bool allowed;
    };
    for (const auto& c : std::initializer_list<Case>{
             {"main", true, "store", "get", "", true},
             {"menubar", true, "store", "get", "", true},
             {"settings", true, "store", "get", "", true},
             {"other", true, "store", "get", "", false},
             {"main", false, "store", "get", "", false},  // a remote page gets nothing
             {"main", true, "store", "set", "", false},
             {"main", true, "window", "close", "", false},
             {"main", true, "opener", "open_url", "https://maker.example/products/quindle/help", true},
             {"main", true, "opener", "open_url", "https://maker.example/blog", false},
             {"main", true, "opener", "open_url", "https://evil.example/products/quindle/", false},
             {"main", true, "opener", "open_url", "mailto:help@maker.example?subject=x", true},
             {"main", true, "opener", "open_url", "mailto:someone@else.example", false},
             {"main", true, "opener", "open_url",
              "x-apple.systempreferences:com.apple.preference.security?Privacy_AllFiles", true},
             {"main", true, "opener", "reveal_item_in_dir", "/anything", true},
         })
        EXPECT_EQ(a.allows(c.window, c.embedded, c.service, c.op, c.address), c.allowed)
            << c.window << " " << c.service << "/" << c.op << " " << c.address;
}

TEST(Authority, ScopeMatch) {
    EXPECT_TRUE(scope_match("a*b*c", "aXbYc"));
    // A star may match nothing, so empty text passes.
    EXPECT_TRUE(scope_match("*", ""));
    // The 'b' is found early, but " c" is left over. The star then takes in the rest of the text,
    // and the pattern's 'b' remains unmatched.
    EXPECT_FALSE(scope_match("a*b", "ab c"));
    EXPECT_TRUE(scope_match("exact", "exact"));
    // Without a star, text that goes on after the pattern is refused.
    EXPECT_FALSE(scope_match("exact", "exactly"));
}
