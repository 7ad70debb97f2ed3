/*
 * Checks that given search roots come back unchanged, with `~` left unexpanded, that a missing or
 * empty list falls back to four folders under HOME, and that bytes become a base64 data URL.
 */
#include "care.hpp"

#include <cstdlib>

#include <gtest/gtest.h>

namespace vusk_desktop_lib::commands::care {
namespace {

TEST(SimilarRoots, GivenRootsAsTheyAreElseTheFourHomeFolders) {
    EXPECT_EQ(similar_roots(std::vector<std::string>{"~/a", "/b"}), (std::vector<std::string>{"~/a", "/b"}));
    const char* saved = std::getenv("HOME");
    // Copied because the setenv below may invalidate the pointer getenv returned.
    const std::string home = saved ? saved : "";
    ::setenv("HOME", "/home/tester", 1);
    const std::vector<std::string> four{"/home/tester/Pictures", "/home/tester/Desktop", "/home/tester/Downloads",
                                        "/home/tester/Documents"};
    EXPECT_EQ(similar_roots(std::nullopt), four);
    EXPECT_EQ(similar_roots(std::vector<std::string>{}), four);
    if (saved) ::setenv("HOME", home.c_str(), 1);
}

TEST(JpegDataUrl, StandardBase64WithPadding) {
    EXPECT_EQ(jpeg_data_url({0xFF, 0xD8, 0xFF}), "data:image/jpeg;base64,/9j/");
    // One byte, 0x61, fills two base64 characters, so two `=` pad the group to four.
    EXPECT_EQ(jpeg_data_url({'a'}), "data:image/jpeg;base64,YQ==");
    EXPECT_EQ(jpeg_data_url({}), "data:image/jpeg;base64,");
}

}  // namespace
}  // namespace vusk_desktop_lib::commands::care
