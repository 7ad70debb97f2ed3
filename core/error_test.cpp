/*
 * Checks the exact display text of errors made through the factory functions, so a change of
 * wording shows up here.
 */
#include <vusk_core/error.hpp>

#include <gtest/gtest.h>

using vusk_core::Error;

TEST(CoreError, DisplayTexts) {
    struct Case {
        Error error;
        std::string_view text;
    };
    // The path with a space must appear unquoted. The last case takes its ending from the system's
    // own message for ENOENT, so it depends on that library's wording.
    for (const auto& c : std::initializer_list<Case>{
             {Error::not_found("/a b"), "path does not exist: /a b"},
             {Error::not_a_directory("/f"), "not a directory: /f"},
             {Error::permission_denied("/p"), "permission denied: /p"},
             {Error::cancelled(), "scan was cancelled"},
             {Error::no_tree(), "no scan result is loaded"},
             {Error::unknown_node(42), "unknown node id: 42"},
             {Error::refused("no home"), "refused: no home"},
             {Error::snapshot("bad blob"), "snapshot: bad blob"},
             {Error::from_errno(ENOENT), "io error: No such file or directory"},
         })
        EXPECT_EQ(c.error.display(), c.text);
}
