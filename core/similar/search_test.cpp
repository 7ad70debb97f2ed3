/*
 * Checks each stage of the picture search alone, then the whole of it. Listing runs on temporary
 * folders with filler files, as only name, kind and size matter there. Grouping and choosing get
 * invented hashes and scores through a small builder, so thresholds can be hit exactly without
 * decoding anything. The end-to-end and orientation tests encode real pictures with the fixture
 * helpers. Callbacks that hashing may call from several threads collect their messages under a
 * mutex.
 */
#include <vusk_core/similar/search.hpp>

#include <algorithm>
#include <bit>
#include <cmath>
#include <filesystem>
#include <mutex>
#include <numeric>

#include <gtest/gtest.h>

#include "../engine/test_support.hpp"
#include "picture_fixture.hpp"

namespace vusk_core::similar {
namespace {

namespace fs = std::filesystem;
using vusk_test::TempDir;
using vusk_test::write_file;

// Exactly the smallest size the listing accepts. It is not a picture, so such files are listed but
// do not decode.
const std::string FILLER(20'000, 'x');

// Paths relative to the root, which must come without a trailing slash because one character is
// cut after it. Sorted, since the order of the walk is not fixed.
std::vector<std::string> listed(const std::string& root) {
    std::vector<ImageEntry> out;
    std::atomic<bool> cancel{false};
    list_images(root, out, cancel);
    std::vector<std::string> names;
    for (const auto& e : out) names.push_back(e.path.substr(root.size() + 1));
    std::sort(names.begin(), names.end());
    return names;
}

TEST(ListImages, TakesImageExtensionsFromTwentyThousandBytes) {
    TempDir d;
    // The last three must be left out: only the final extension counts, a leading dot hides a
    // file, and "jpg" alone has no extension.
    for (const char* name : {"photo.JPG", "Photo.Jpeg", "scan.TIF", "shot.cr2", "photo.jpg.txt", ".photo.jpg", "jpg"})
        write_file(d / name, FILLER);
    // One byte below the limit.
    write_file(d / "small.jpg", std::string(19'999, 'x'));
    // "mylibrary" and "a/b/c" are the two that must be walked. The first shows that "library" has
    // to be the whole name, the second that nesting is followed.
    for (const char* folder : {"Library", "library", "LIBRARY", "node_modules", "Pictures.photoslibrary", "Some.app",
                               "X.bundle", ".hidden", "mylibrary", "a/b/c"})
        write_file(d / (std::string(folder) + "/in.png"), FILLER);
    // Neither a link to a picture nor a link to a folder is followed, so nothing is listed twice.
    ASSERT_EQ(::symlink((d / "photo.JPG").c_str(), (d / "link.jpg").c_str()), 0);
    ASSERT_EQ(::symlink((d / "a").c_str(), (d / "linked_folder").c_str()), 0);
    // Capitals sort before lower case here, which puts "Photo.Jpeg" first.
    EXPECT_EQ(listed(d.path), (std::vector<std::string>{"Photo.Jpeg", "a/b/c/in.png", "mylibrary/in.png", "photo.JPG",
                                                        "scan.TIF", "shot.cr2"}));
    // A root is walked whatever its name.
    EXPECT_EQ(listed(d / "Library"), (std::vector<std::string>{"in.png"}));
    EXPECT_EQ(listed(d / ".hidden"), (std::vector<std::string>{"in.png"}));
    // A missing root gives an empty list, not an error.
    EXPECT_TRUE(listed(d / "missing").empty());
}

// The identity is that of the listed object, so a file renamed into its place since is told apart.
TEST(ListImages, EachEntryCarriesTheIdentityOfTheFileListed) {
    TempDir d;
    write_file(d / "a.jpg", FILLER);
    const auto listed_once = [&] {
        std::vector<ImageEntry> out;
        std::atomic<bool> cancel{false};
        list_images(d.path, out, cancel);
        return out;
    };
    const auto first = listed_once();
    ASSERT_EQ(first.size(), 1u);
    EXPECT_EQ(first[0].identity, platform::identity_of(d / "a.jpg"));
    write_file(d / "b.jpg", FILLER);
    // Both files exist at the same time until the rename, so they cannot share an inode. The path
    // stays the same while the object behind it changes.
    ASSERT_EQ(::rename((d / "b.jpg").c_str(), (d / "a.jpg").c_str()), 0);
    const auto second = listed_once();
    ASSERT_EQ(second.size(), 1u);
    EXPECT_NE(second[0].identity, first[0].identity);
    EXPECT_EQ(second[0].identity, platform::identity_of(d / "a.jpg"));
}

TEST(ListImages, StopsBeforeTheNextFolderOnceCancelled) {
    TempDir d;
    write_file(d / "a.jpg", FILLER);
    write_file(d / "sub/b.jpg", FILLER);
    std::vector<ImageEntry> out;
    // Set before the call, so not even the root's own files are listed.
    std::atomic<bool> cancel{true};
    list_images(d.path, out, cancel);
    EXPECT_TRUE(out.empty());
}

// A one-channel ramp from left to right, the same in each row. With w = 128 the darkening one
// falls from 250 to 12 and the other rises from 10 to 248.
Image gradient(std::uint32_t w, std::uint32_t h, bool darkening) {
    Image img{w, h, 1, std::vector<std::uint8_t>(static_cast<std::size_t>(w) * h)};
    for (std::uint32_t y = 0; y < h; ++y)
        for (std::uint32_t x = 0; x < w; ++x)
            img.pixels[y * w + x] = static_cast<std::uint8_t>(darkening ? 250 - x * 240 / w : 10 + x * 240 / w);
    return img;
}

TEST(Measure, HashAndQualityOfSimplePictures) {
    const auto flat = [](std::uint8_t v, std::uint32_t w, std::uint32_t h) {
        return measure(std::vector<std::uint8_t>(static_cast<std::size_t>(w) * h, v), w, h);
    };
    // Mid-grey with nothing clipped gives the full exposure score. Equal neighbours leave all hash
    // bits clear.
    const Hashed grey = flat(128, 64, 48);
    EXPECT_EQ(grey.hash, 0u);
    EXPECT_EQ(grey.sharpness, 0.0F);
    EXPECT_FLOAT_EQ(grey.exposure, 1.0F);
    // All black and all white are clipped throughout, which brings the score to 0.
    EXPECT_EQ(flat(0, 64, 48).exposure, 0.0F);
    EXPECT_EQ(flat(255, 64, 48).exposure, 0.0F);
    // Two columns leave no inner pixel for the sharpness filter, so both scores stay at 0.
    const Hashed narrow = measure(gradient(2, 40, true).pixels, 2, 40);
    EXPECT_EQ(narrow.sharpness, 0.0F);
    EXPECT_EQ(narrow.exposure, 0.0F);
    // Each cell is brighter than the one to its right, which sets all 64 bits. The rising ramp
    // below sets none.
    EXPECT_EQ(measure(gradient(128, 96, true).pixels, 128, 96).hash, ~0ULL);
    EXPECT_EQ(measure(gradient(128, 96, false).pixels, 128, 96).hash, 0u);
    Image checker{16, 16, 1, std::vector<std::uint8_t>(256)};
    // Each inner pixel differs from its four neighbours by 150, so the filter gives 600 or -600 in
    // equal numbers, a variance of 360000.
    for (std::size_t i = 0; i < 256; ++i) checker.pixels[i] = ((i % 16 + i / 16) % 2) ? 200 : 50;
    EXPECT_GT(measure(checker.pixels, 16, 16).sharpness, 1000.0F);
}

// Hashed pictures as the grouping sees them: entries and measures by position.
struct Set {
    std::vector<ImageEntry> images;
    std::vector<std::pair<std::size_t, Hashed>> hashed;
    void add(std::string path, std::uint64_t hash, std::uint32_t w = 4000, std::uint32_t h = 3000, float sharp = 100,
             float exposure = 0.7F, std::uint64_t bytes = 2'000'000, std::uint64_t modified = 1) {
        // The entry's position is the size before the push, so this line has to come first.
        hashed.emplace_back(images.size(), Hashed{hash, w, h, sharp, exposure});
        // The identity is left unset, as grouping does not depend on it.
        images.push_back({std::move(path), bytes, modified});
    }
};

std::vector<std::size_t> sizes_of(const std::vector<SimilarGroup>& groups) {
    std::vector<std::size_t> out;
    for (const auto& g : groups) out.push_back(g.files.size());
    return out;
}

TEST(Group, LinksCloseHashesWithLikeAspectsIntoChains) {
    struct Case {
        const char* what;
        // Hash, width and height of each picture, followed by the expected group sizes in the
        // order returned.
        std::vector<std::tuple<std::uint64_t, std::uint32_t, std::uint32_t>> pictures;
        std::vector<std::size_t> groups;
    };
    // 0x3F differs from 0 in six bits, the largest distance still linked, and 0x7F in seven. In
    // the chain the ends are ten bits apart but each is five from the middle. The last two cases
    // check that the scan carries on after a candidate refused for its aspect and after hashes too
    // far away.
    for (const auto& c : std::initializer_list<Case>{
             {"6 bits apart", {{0, 4000, 3000}, {0x3F, 4000, 3000}}, {2}},
             {"7 bits apart", {{0, 4000, 3000}, {0x7F, 4000, 3000}}, {}},
             {"a chain", {{0, 4000, 3000}, {0x1F, 4000, 3000}, {0x3FF, 4000, 3000}}, {3}},
             {"turned", {{0, 4000, 3000}, {0, 3000, 4000}}, {}},
             {"close aspect", {{0, 4000, 3000}, {0, 4032, 3024}}, {2}},
             {"no size: hash alone", {{0, 0, 3000}, {0, 3000, 4000}}, {2}},
             {"alone", {{0, 4000, 3000}, {~0ULL, 4000, 3000}}, {}},
             {"past a turned look-alike", {{0, 4000, 3000}, {0, 3000, 4000}, {0x3, 4000, 3000}}, {2}},
             {"past distant ones",
              {{0, 4000, 3000}, {~0ULL, 4000, 3000}, {0xFF00, 4000, 3000}, {0x1, 4000, 3000}, {0x2, 4000, 3000}},
              {3}},
         }) {
        Set s;
        for (const auto& [hash, w, h] : c.pictures) s.add("/p/" + std::to_string(s.images.size()) + ".jpg", hash, w, h);
        // The label tells which case failed.
        EXPECT_EQ(sizes_of(group(s.images, s.hashed)), c.groups) << c.what;
    }
}

TEST(ChooseBest, ReasonsInOrder) {
    struct Case {
        const char* what;
        std::vector<std::tuple<float, float, std::uint32_t, std::uint64_t>> pictures;  // sharp, exposure, width, modified
        std::size_t kept;
        const char* why;
    };
    // In the first case the others reach only 70 of 100, below the 80% limit, so the sharpest wins
    // with the worst exposure. A lead of 0.02 puts a picture first but is too small to be named as
    // the reason, so in "small lead, not newer" the older file is kept under the last text. With
    // all sharpness at zero, sharpness decides nothing.
    for (const auto& c : std::initializer_list<Case>{
             {"clear winner", {{50, 0.9F, 4000, 1}, {100, 0.5F, 4000, 1}, {70, 0.9F, 4000, 1}}, 1,
              "The sharpest of these."},
             {"exposure", {{100, 0.60F, 4000, 1}, {100, 0.70F, 4000, 1}}, 1,
              "As sharp as the others, and the best exposed."},
             {"small lead, more pixels", {{100, 0.68F, 4000, 1}, {100, 0.70F, 4004, 1}}, 1,
              "As sharp and as well exposed, with the most pixels."},
             {"small lead, not newer", {{100, 0.68F, 4000, 9}, {100, 0.70F, 4000, 1}}, 1,
              "As good as the others; the newest is kept."},
             {"newest", {{100, 0.7F, 4000, 1}, {100, 0.7F, 4000, 5}}, 1, "As good as the others; the newest is kept."},
             {"all zero", {{0, 0.7F, 4000, 1}, {0, 0.7F, 4000, 2}}, 1, "As good as the others; the newest is kept."},
         }) {
        Set s;
        for (const auto& [sharp, exposure, width, modified] : c.pictures)
            s.add("/p/" + std::to_string(s.images.size()) + ".jpg", 0, width, 3000, sharp, exposure, 2'000'000,
                  modified);
        // The members are simply all positions, as if grouping had linked them all.
        std::vector<std::size_t> members(s.hashed.size());
        std::iota(members.begin(), members.end(), 0);
        const auto g = choose_best(members, s.images, s.hashed);
        EXPECT_EQ(g.files[0].path, "/p/" + std::to_string(c.kept) + ".jpg") << c.what;
        EXPECT_EQ(g.files[0].why.value_or(""), c.why) << c.what;
        EXPECT_TRUE(g.files[0].best);
        EXPECT_FALSE(g.files[1].best);
        // Only the kept picture carries a reason, unless it has a twin.
        EXPECT_EQ(g.files[1].why, std::nullopt);
        // All but one of the equal files count as spare: three pictures give 4,000,000.
        EXPECT_EQ(g.spare, 2'000'000u * (c.pictures.size() - 1)) << c.what;
    }
}

TEST(ChooseBest, TheRawTwinOfTheKeptPictureIsKeptToo) {
    Set s;
    // At 80 of 100 this one is below the 90% limit and less well exposed, so only its pairing with
    // the JPEG can keep it.
    s.add("/p/IMG_7.CR2", 0, 4000, 3000, 80, 0.5F, 20'000'000);
    s.add("/p/IMG_7.JPG", 0, 4000, 3000, 100, 0.7F, 3'000'000);
    // None of the IMG_8 files may pair: the CR2 lies in another folder, and JPG and PNG are both
    // not RAW.
    s.add("/p/IMG_8.JPG", 0, 4000, 3000, 60, 0.7F, 3'000'000);
    s.add("/q/IMG_8.CR2", 0, 4000, 3000, 10, 0.7F, 3'000'000);
    s.add("/p/IMG_8.PNG", 0, 4000, 3000, 10, 0.7F, 3'000'000);
    const auto g = choose_best({0, 1, 2, 3, 4}, s.images, s.hashed);
    ASSERT_EQ(g.files[0].path, "/p/IMG_7.JPG");
    EXPECT_EQ(g.files[0].pair, "/p/IMG_7.CR2");
    EXPECT_FLOAT_EQ(g.files[0].sharpness, 1.0F);
    const auto cr2 = std::find_if(g.files.begin(), g.files.end(), [](const auto& f) { return f.path == "/p/IMG_7.CR2"; });
    EXPECT_TRUE(cr2->best);
    EXPECT_EQ(cr2->why, "The same shot as the one kept, in the other format.");
    EXPECT_EQ(cr2->pair, "/p/IMG_7.JPG");
    // Given as a share of the sharpest, 80 of 100.
    EXPECT_FLOAT_EQ(cr2->sharpness, 0.8F);
    for (const auto& f : g.files)
        if (f.path != "/p/IMG_7.CR2" && f.path != "/p/IMG_7.JPG") {
            EXPECT_EQ(f.pair, std::nullopt) << f.path;
        }
    // The three IMG_8 files at 3,000,000 each. The 20,000,000 bytes of the kept CR2 are not in it.
    EXPECT_EQ(g.spare, 9'000'000u);
}

TEST(Group, LargestSpareFirst) {
    Set s;
    s.add("/p/a.jpg", 0, 4000, 3000, 100, 0.7F, 1'000'000);
    s.add("/p/b.jpg", 0, 4000, 3000, 100, 0.7F, 1'000'000);
    // All 64 bits differ from the first two, so these three form a group of their own. It comes
    // second by position and must move to the front: 4,000,000 spare against 1,000,000.
    s.add("/p/c.jpg", ~0ULL, 4000, 3000, 100, 0.7F, 2'000'000);
    s.add("/p/d.jpg", ~0ULL, 4000, 3000, 100, 0.7F, 2'000'000);
    s.add("/p/e.jpg", ~0ULL, 4000, 3000, 100, 0.7F, 2'000'000);
    const auto groups = group(s.images, s.hashed);
    ASSERT_EQ(groups.size(), 2u);
    EXPECT_EQ(groups[0].spare, 4'000'000u);
    EXPECT_EQ(groups[1].spare, 1'000'000u);
}

TEST(Find, ListsEachRootThenComparesEveryPicture) {
    TempDir d;
    for (int i = 0; i < 10; ++i) write_file(d / ("a/" + std::to_string(i) + ".jpg"), FILLER);
    for (int i = 0; i < 15; ++i) write_file(d / ("b/" + std::to_string(i) + ".jpg"), FILLER);
    // The comparing messages come from the worker threads.
    std::mutex lock;
    std::vector<SimilarProgress> messages;
    std::atomic<bool> cancel{false};
    const auto report = find({d / "a", d / "missing", d / "b"}, cancel, [&](const SimilarProgress& p) {
        std::lock_guard g(lock);
        messages.push_back(p);
    });
    // The listing counts add up over the roots, and the missing one repeats the 10. Picture 25 is
    // both a multiple of 25 and the last, yet is reported once.
    EXPECT_EQ(messages, (std::vector<SimilarProgress>{{"listing", 10, 0}, {"listing", 10, 0}, {"listing", 25, 0},
                                                       {"comparing", 25, 25}}));
    EXPECT_EQ(report.images, 0u) << "none of them decodes";
    EXPECT_TRUE(report.groups.empty());
    EXPECT_FALSE(report.cancelled);
}

TEST(Find, GroupsReSavedPhotosAndKeepsTheBest) {
    TempDir d;
    using namespace picture_fixture;
    // A fine pattern that differs in each channel and wraps at 256, so both JPEGs carry detail and
    // pass the smallest size.
    Image scene{400, 300, 3, std::vector<std::uint8_t>(400 * 300 * 3)};
    for (std::uint32_t y = 0; y < 300; ++y)
        for (std::uint32_t x = 0; x < 400; ++x)
            for (int c = 0; c < 3; ++c)
                scene.pixels[(y * 400 + x) * 3 + c] = static_cast<std::uint8_t>((x * 7 + y * 3 * (c + 1) + (x * y) / 97) % 256);
    write_bytes(d / "one.jpg", jpeg_bytes(scene, 95));
    // The same pixels at a lower quality: other bytes, but a hash close enough to link.
    write_bytes(d / "one_again.jpg", jpeg_bytes(scene, 60));
    Image noise = halves(400, 300);  // a different scene, with noise so the file passes 20,000 bytes
    // The noise is computed from the index, so the file is the same on each run.
    for (std::size_t i = 0; i < noise.pixels.size(); ++i) noise.pixels[i] ^= static_cast<std::uint8_t>((i * 2654435761U) >> 27);
    write_bytes(d / "other.png", png_bytes(noise));
    std::atomic<bool> cancel{false};
    const auto report = find({d.path}, cancel, {});
    // All three are hashed, but the PNG finds no partner and appears in no group.
    EXPECT_EQ(report.images, 3u);
    ASSERT_EQ(report.groups.size(), 1u);
    EXPECT_EQ(report.groups[0].files.size(), 2u);
    EXPECT_EQ(report.spare, report.groups[0].spare);
    EXPECT_TRUE(report.groups[0].files[0].best);
    for (const auto& f : report.groups[0].files) {
        // Checked on its own, because two missing identities would compare equal below.
        EXPECT_TRUE(f.identity.has_value()) << f.path;
        EXPECT_EQ(f.identity, platform::identity_token_of(f.path)) << f.path;
    }
}

// A HEIF photo and the JPEG made from the same pixels are one picture to the search, turned upright alike: its
// container's rotation and mirroring as the JPEG's EXIF orientation. The turned ones are far from the unturned
// JPEG, so the orientation is what brings them together.
TEST(HashImage, AHeifHashesLikeItsJpegTwinInEveryOrientation) {
    using namespace picture_fixture;
    // Slow waves and a slight slope survive both codecs and the shrinking to a thumbnail. The
    // pattern has no mirror symmetry, so turning it changes the hash.
    Image scene{480, 320, 3, std::vector<std::uint8_t>(480 * 320 * 3)};
    for (std::uint32_t y = 0; y < 320; ++y)
        for (std::uint32_t x = 0; x < 480; ++x)
            for (std::uint32_t c = 0; c < 3; ++c)
                scene.pixels[(y * 480 + x) * 3 + c] = static_cast<std::uint8_t>(
                    128 + 60 * std::sin(x / (23.0 + 7 * c)) + 50 * std::cos((x + 2.0 * y) / 41.0) + 0.05 * x - 0.08 * y);
    // The helper returns nothing when it cannot encode HEVC, and the test has nothing to compare
    // then.
    if (heif_bytes(scene).empty()) GTEST_SKIP() << "this libheif has no HEVC encoder";
    TempDir d;
    write_bytes(d / "plain.jpg", jpeg_bytes(scene, 90));
    const auto plain = hash_image(d / "plain.jpg");
    ASSERT_TRUE(plain);
    for (const auto orientation : {heif_orientation_normal, heif_orientation_flip_horizontally, heif_orientation_rotate_180,
                                   heif_orientation_rotate_90_cw, heif_orientation_rotate_270_cw,
                                   heif_orientation_rotate_90_cw_then_flip_vertically}) {
        // libheif numbers its orientations as EXIF does, so one value serves the HEIF, the JPEG
        // and the file names.
        const std::string tag = std::to_string(orientation);
        write_bytes(d / ("photo" + tag + ".heic"), heif_bytes(scene, orientation));
        write_bytes(d / ("photo" + tag + ".jpg"),
                    with_exif_orientation(jpeg_bytes(scene, 90), static_cast<std::uint16_t>(orientation)));
        const auto heif = hash_image(d / ("photo" + tag + ".heic"));
        const auto jpeg = hash_image(d / ("photo" + tag + ".jpg"));
        ASSERT_TRUE(heif) << tag;
        ASSERT_TRUE(jpeg) << tag;
        // The codecs lose different detail, so the hashes need only be near enough to be grouped,
        // not equal.
        EXPECT_LE(std::popcount(heif->hash ^ jpeg->hash), HASH_DISTANCE) << tag;
        // Orientations from 5 on include a quarter turn, which swaps the sides: 480x320 becomes
        // 320x480.
        const bool turned = orientation >= heif_orientation_rotate_90_cw_then_flip_horizontally;
        EXPECT_EQ(heif->width, turned ? 320u : 480u) << tag;
        EXPECT_EQ(heif->height, turned ? 480u : 320u) << tag;
        EXPECT_EQ(heif->width, jpeg->width) << tag;
        EXPECT_EQ(heif->height, jpeg->height) << tag;
        if (orientation != heif_orientation_normal) {
            // If both decoders ignored the orientation, the comparisons of the hashes above would
            // still pass. This one would not.
            EXPECT_GT(std::popcount(heif->hash ^ plain->hash), HASH_DISTANCE) << tag;
        }
    }
}

TEST(HashAll, ProgressAtEveryTwentyFifthAndTheLast) {
    TempDir d;
    std::vector<ImageEntry> images;
    // None of these files exists. Each still counts as done, so progress reaches the total.
    for (int i = 0; i < 30; ++i) images.push_back({d / (std::to_string(i) + ".jpg"), 20'000, 0});
    std::mutex lock;
    std::vector<std::uint64_t> done;
    std::atomic<bool> cancel{false};
    (void)hash_all(images, cancel, [&](const SimilarProgress& p) {
        std::lock_guard g(lock);
        done.push_back(p.done);
    });
    // Two workers may report 25 and 30 in either order.
    std::sort(done.begin(), done.end());
    EXPECT_EQ(done, (std::vector<std::uint64_t>{25, 30}));
    cancel = true;
    // An empty sink is allowed, as hash_all tests it before each call.
    EXPECT_TRUE(hash_all(images, cancel, {}).empty());
}

}  // namespace
}  // namespace vusk_core::similar
