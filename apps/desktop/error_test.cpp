/*
 * Checks how core errors come out as AppError, both as the complete JSON text and through VUSK_TRY
 * in a function with the command result type.
 */
#include "error.hpp"

#include <gtest/gtest.h>

#include <vusk_base/json/codec.hpp>

using vusk_core::Error;
using vusk_desktop_lib::AppError;

TEST(AppError, ConvertsEveryCoreErrorWithItsCodeAndSentence) {
    struct Case {
        Error core;
        std::string_view json;
    };
    // Path errors carry the path inside a sentence, and the quotes in the first one exercise the
    // escaping. The last case is an engine error although its text says permission denied:
    // from_errno does not give the PermissionDenied kind that permission_denied does.
    for (const auto& c : std::initializer_list<Case>{
             {Error::not_found("/a \"b\""), R"({"code":"io","message":"Quindle could not find /a \"b\"."})"},
             {Error::not_a_directory("/f"), R"({"code":"io","message":"/f is not a folder."})"},
             {Error::permission_denied("/p"),
              R"({"code":"io","message":"Quindle could not read /p. Its permissions do not allow it."})"},
             {Error::cancelled(), R"({"code":"engine","message":"scan was cancelled"})"},
             {Error::no_tree(), R"({"code":"no_tree","message":"Nothing has been scanned yet."})"},
             {Error::unknown_node(7),
              R"({"code":"unknown_node","message":"That item is no longer part of the current scan."})"},
             {Error::refused("no home directory"), R"({"code":"engine","message":"refused: no home directory"})"},
             {Error::snapshot("bad"), R"({"code":"engine","message":"snapshot: bad"})"},
             {Error::from_errno(EACCES), R"({"code":"engine","message":"io error: Permission denied"})"},
         })
        EXPECT_EQ(vusk_base::json::encode(AppError(c.core)), c.json) << c.core.display();
}

TEST(AppError, TryConvertsACoreErrorAtTheCommandBoundary) {
    auto core_call = []() -> vusk_core::Result<int> { return std::unexpected(Error::no_tree()); };
    // The core error leaves the lambda early through VUSK_TRY, so the + 1 is never reached; the
    // implicit AppError constructor does the conversion.
    auto command = [&]() -> vusk_desktop_lib::AppResult<int> { return VUSK_TRY(core_call()) + 1; };
    auto r = command();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().code(), "no_tree");
}
