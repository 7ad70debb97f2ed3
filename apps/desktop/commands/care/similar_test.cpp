/*
 * Checks the two pure helpers of the similar-image commands: the choice of search roots and the
 * building of data URLs.
 */
#include "similar.hpp"

#include <cstdlib>

#include <vusk_core/platform/places.hpp>
#include <gtest/gtest.h>

namespace vusk_desktop_lib::commands::care {
namespace {

TEST(SimilarRoots, GivenRootsAsTheyAreElseTheFourHomeFolders) {
    EXPECT_EQ(similar_roots(std::vector<std::string>{"~/a", "/b"}), (std::vector<std::string>{"~/a", "/b"}));
    // The home folder is replaced while this object lives, so the expected paths do not depend on
    // who runs the test.
    const vusk_core::platform::places::Override env({.home = "/home/tester"});
    const std::vector<std::string> four{"/home/tester/Pictures", "/home/tester/Desktop", "/home/tester/Downloads",
                                        "/home/tester/Documents"};
    EXPECT_EQ(similar_roots(std::nullopt), four);
    EXPECT_EQ(similar_roots(std::vector<std::string>{}), four);
}

TEST(JpegDataUrl, StandardBase64WithPadding) {
    // Three bytes fill four characters exactly, one byte needs two padding signs, and no bytes
    // leave the bare prefix.
    EXPECT_EQ(jpeg_data_url({0xFF, 0xD8, 0xFF}), "data:image/jpeg;base64,/9j/");
    EXPECT_EQ(jpeg_data_url({'a'}), "data:image/jpeg;base64,YQ==");
    EXPECT_EQ(jpeg_data_url({}), "data:image/jpeg;base64,");
}

}  // namespace
}  // namespace vusk_desktop_lib::commands::care
