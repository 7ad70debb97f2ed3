#include <vusk_core/similar/image.hpp>

#include <atomic>
#include <cstring>
#include <fstream>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "../engine/test_support.hpp"
#include "decoders.hpp"
#include "picture_fixture.hpp"

// x265, behind libheif's encoder that writes the HEIF fixtures, keeps a few small blocks of its own for the
// process's life; the leak checker is told so for that library alone, in this test program only.
extern "C" const char* __lsan_default_suppressions() { return "leak:libx265.so\n"; }

namespace vusk_core::similar {
namespace {

using namespace picture_fixture;
using vusk_test::TempDir;

TEST(ResizeArea, AveragesTheCoveredAreaWithFractionalEdges) {
    struct Case {
        std::vector<std::uint8_t> in;
        std::uint32_t out_width;
        std::vector<std::uint8_t> out;
    };
    for (const auto& c : std::initializer_list<Case>{{{0, 0, 255, 255}, 2, {0, 255}},
                                                     {{0, 90, 180}, 2, {30, 150}},
                                                     {{10, 20}, 4, {10, 10, 20, 20}},
                                                     {{7, 7, 7, 7, 7}, 3, {7, 7, 7}}}) {
        const Image src{static_cast<std::uint32_t>(c.in.size()), 1, 1, c.in};
        EXPECT_EQ(resize_area(src, c.out_width, 1).pixels, c.out) << c.in.size() << "->" << c.out_width;
    }
}

TEST(Orientation, TurnsEachOfTheEightUpright) {
    // Stored 2 x 1: [a b]. What the upright picture shows, row by row.
    const Image stored{2, 1, 1, {1, 2}};
    struct Case {
        int orientation;
        std::uint32_t width, height;
        std::vector<std::uint8_t> upright;
    };
    for (const auto& c : std::initializer_list<Case>{{1, 2, 1, {1, 2}}, {2, 2, 1, {2, 1}}, {3, 2, 1, {2, 1}},
                                                     {4, 2, 1, {1, 2}}, {5, 1, 2, {1, 2}}, {6, 1, 2, {1, 2}},
                                                     {7, 1, 2, {2, 1}}, {8, 1, 2, {2, 1}}, {9, 2, 1, {1, 2}}}) {
        const Image out = apply_orientation(stored, c.orientation);
        EXPECT_EQ(out.width, c.width) << c.orientation;
        EXPECT_EQ(out.height, c.height) << c.orientation;
        EXPECT_EQ(out.pixels, c.upright) << c.orientation;
    }
    // A 2 x 2 checks the turn direction: 6 is a quarter turn clockwise.
    const Image square{2, 2, 1, {1, 2, 3, 4}};
    EXPECT_EQ(apply_orientation(square, 6).pixels, (std::vector<std::uint8_t>{3, 1, 4, 2}));
    EXPECT_EQ(apply_orientation(square, 8).pixels, (std::vector<std::uint8_t>{2, 4, 1, 3}));
}

TEST(FitWithin, KeepsTheAspectAndNeverEnlarges) {
    EXPECT_EQ(fit_within(4000, 3000, 320).width, 320u);
    EXPECT_EQ(fit_within(4000, 3000, 320).height, 240u);
    EXPECT_EQ(fit_within(3000, 4000, 128).width, 96u);
    EXPECT_EQ(fit_within(100, 50, 128).width, 100u);
    EXPECT_EQ(fit_within(10'000, 1, 128).height, 1u);
}

// Every format of the facade: a 400 x 300 picture, red on the left and blue on the right, comes back at 128 x 96
// with the halves where they were.
TEST(MakeThumbnail, DecodesEveryFormat) {
    TempDir dir;
    const Image picture = halves(400, 300);
    std::vector<std::pair<std::string, std::vector<std::uint8_t>>> files{
        {"a.jpg", jpeg_bytes(picture)},   {"a.png", png_bytes(picture)},  {"a.tif", tiff_bytes(picture)},
        {"a.gif", gif_bytes(picture)},    {"a.webp", webp_bytes(picture)}, {"a.bmp", bmp_bytes(picture)},
        {"a.dng", dng_bytes(picture)},
    };
    if (auto heif = heif_bytes(picture); !heif.empty()) files.emplace_back("a.heic", std::move(heif));
    for (const auto& [name, bytes] : files) {
        write_bytes(dir / name, bytes);
        const auto thumb = make_thumbnail(dir / name, 128);
        ASSERT_TRUE(thumb) << name;
        const bool raw = name == "a.dng";  // half-size decode of the sensor data: 200 x 150 before the fit
        EXPECT_EQ(thumb->image.width, 128u) << name;
        EXPECT_EQ(thumb->image.height, 96u) << name;
        EXPECT_EQ(thumb->full_width, 400u) << name;
        EXPECT_EQ(thumb->full_height, 300u) << name;
        const auto left = pixel(thumb->image, 10, 48), right = pixel(thumb->image, 117, 48);
        EXPECT_GT(left[0], left[2] + 100) << name << (raw ? " (raw)" : "");
        EXPECT_GT(right[2], right[0] + 100) << name << (raw ? " (raw)" : "");
    }
}

// The 400 x 300 halves turned upright by a quarter turn clockwise, at 128 px: the stored left (red) half on top,
// the whole picture's size reported upright.
void expect_quarter_turned(const std::optional<Thumbnail>& thumb, const std::string& name) {
    ASSERT_TRUE(thumb) << name;
    EXPECT_EQ(thumb->image.width, 96u) << name;
    EXPECT_EQ(thumb->image.height, 128u) << name;
    EXPECT_EQ(thumb->full_width, 300u) << name;
    EXPECT_EQ(thumb->full_height, 400u) << name;
    EXPECT_GT(pixel(thumb->image, 48, 10)[0], 150) << name;
    EXPECT_GT(pixel(thumb->image, 48, 117)[2], 150) << name;
}

TEST(MakeThumbnail, AppliesTheExifOrientationOfAJpeg) {
    TempDir dir;
    write_bytes(dir / "turned.jpg", with_exif_orientation(jpeg_bytes(halves(400, 300)), 6));
    expect_quarter_turned(make_thumbnail(dir / "turned.jpg", 128), "turned.jpg");
}

// In HEIF the container's rotation and mirroring rule, never an EXIF orientation: the decode applies them.
TEST(MakeThumbnail, AppliesTheContainerRotationOfAHeif) {
    TempDir dir;
    const auto turned = heif_bytes(halves(400, 300), heif_orientation_rotate_90_cw);
    if (turned.empty()) GTEST_SKIP() << "this libheif has no HEVC encoder";
    write_bytes(dir / "turned.heic", turned);
    expect_quarter_turned(make_thumbnail(dir / "turned.heic", 128), "turned.heic");
}

TEST(MakeThumbnail, RefusesWhatIsNotAPictureLinksAndOversizedHeaders) {
    TempDir dir;
    vusk_test::write_file(dir / "notes.jpg", std::string(30'000, 'x'));
    EXPECT_FALSE(make_thumbnail(dir / "notes.jpg", 128));
    write_bytes(dir / "real.png", png_bytes(halves(40, 30)));
    ASSERT_EQ(::symlink((dir / "real.png").c_str(), (dir / "link.png").c_str()), 0);
    EXPECT_FALSE(make_thumbnail(dir / "link.png", 128));
    ASSERT_EQ(::symlink(dir.path.c_str(), (dir / "folder").c_str()), 0);
    EXPECT_FALSE(make_thumbnail(dir / "folder/real.png", 128)) << "no link on the way either";
    EXPECT_TRUE(make_thumbnail(dir / "real.png", 128));
    // A BMP header claiming 30000 x 30000 pixels is refused before anything is allocated.
    auto huge = bmp_bytes(halves(4, 4));
    const std::int32_t side = 30'000;
    std::memcpy(huge.data() + 18, &side, 4);
    std::memcpy(huge.data() + 22, &side, 4);
    write_bytes(dir / "huge.bmp", huge);
    EXPECT_FALSE(make_thumbnail(dir / "huge.bmp", 128));
    EXPECT_FALSE(make_thumbnail(dir / "missing.jpg", 128));
}

TEST(MakeThumbnail, DecodesInFlightStayWithinTheMemoryBudget) {
    TempDir dir;
    // 1,500 x 1,500 RGB: 6.75 MB of pixels once decoded, from a PNG of a few kilobytes.
    constexpr std::uint64_t side = 1500, pixels = side * side * 3;
    write_bytes(dir / "wide.png", png_bytes(halves(side, side)));
    struct Case {
        std::uint64_t budget;
        std::uint64_t most;  // in flight at once
    } cases[] = {
        {pixels * 3 / 2, pixels},  // room for one: the decodes take turns
        {pixels / 2, pixels},      // smaller than one picture: each still decodes, alone
        {pixels * 2, pixels * 2},
    };
    for (const auto& c : cases) {
        detail::set_decode_budget(c.budget);
        std::atomic<int> made{0};
        {
            std::vector<std::jthread> threads;
            for (int t = 0; t < 4; ++t)
                threads.emplace_back([&] {
                    for (int i = 0; i < 3; ++i)
                        if (make_thumbnail(dir / "wide.png", 128)) ++made;
                });
        }
        EXPECT_EQ(made.load(), 12) << c.budget;
        EXPECT_LE(detail::decode_peak_bytes(), c.most) << c.budget;
        EXPECT_GE(detail::decode_peak_bytes(), pixels) << c.budget;
    }
    detail::set_decode_budget(0);
}

TEST(ThumbnailJpeg, ALargePhotoBecomesAtMost320Pixels) {
    TempDir dir;
    write_bytes(dir / "big.jpg", jpeg_bytes(halves(4000, 3000)));
    const auto bytes = thumbnail_jpeg(dir / "big.jpg", 320);
    ASSERT_TRUE(bytes);
    const auto decoded = detail::decode_jpeg(*bytes, 10'000);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->image.width, 320u);
    EXPECT_EQ(decoded->image.height, 240u);
}

TEST(Extensions, LowerCasedAfterTheLastDot) {
    EXPECT_EQ(lower_extension("IMG_1.JPG"), "jpg");
    EXPECT_EQ(lower_extension("a.tar.GZ"), "gz");
    EXPECT_EQ(lower_extension(".jpg"), "");
    EXPECT_EQ(lower_extension("jpg"), "");
    EXPECT_TRUE(is_raw_extension("cr2"));
    EXPECT_FALSE(is_raw_extension("jpg"));
}

}  // namespace
}  // namespace vusk_core::similar
