// End to end through HTTP: the similar-image search and thumbnails served by quindle-testhost over generated
// pictures: a burst, a re-saved copy, a picture turned by its EXIF orientation, and a DNG beside its JPEG.
#include <cmath>
#include <random>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <sodium.h>
#include <sys/stat.h>

#include <vusk_base/json/writer.hpp>

#include "../../core/similar/decoders.hpp"
#include "../../core/similar/picture_fixture.hpp"
#include "testhost_client.hpp"

namespace fs = std::filesystem;
namespace json = vusk_base::json;
namespace similar = vusk_core::similar;
using namespace similar::picture_fixture;

using vusk_desktop_lib::test_support::json_string;

namespace {

using vusk_desktop_lib::test_support::keys_of;

// A smooth scene of its own (`seed`) with fine grain on top, so blurring it shows in the sharpness.
similar::Image scene(std::uint32_t w, std::uint32_t h, unsigned seed) {
    // The seed fixes the whole picture, so calling again with the same size and seed gives the
    // same pixels.
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> u(0, 6.28);
    // Phases lie between 0 and 6.28 and the two frequencies between 1 and 7.28, so different seeds
    // give different large shapes and not just different grain.
    const double p1 = u(rng), p2 = u(rng), p3 = u(rng), f1 = 1 + u(rng), f2 = 1 + u(rng);
    similar::Image img{w, h, 3, std::vector<std::uint8_t>(static_cast<std::size_t>(w) * h * 3)};
    for (std::uint32_t y = 0; y < h; ++y)
        for (std::uint32_t x = 0; x < w; ++x) {
            const double fx = static_cast<double>(x) / w, fy = static_cast<double>(y) / h;
            // The two waves add at most 60 + 40, so v stays between 28 and 228 before colour and
            // grain are added.
            const double v = 128 + 60 * std::sin(f1 * 3 * fx + p1) * std::cos(f2 * 2 * fy + p2) + 40 * std::sin(5 * fx * fy + p3);
            // Channels are raised by 0, 10 and 20, and the grain adds -15 to 15. The result can
            // run from 13 to 263, so the clamp is needed at the top before the cast to a byte.
            for (int c = 0; c < 3; ++c)
                img.pixels[(static_cast<std::size_t>(y) * w + x) * 3 + c] =
                    static_cast<std::uint8_t>(std::clamp(v + c * 10 + static_cast<int>(rng() % 31) - 15, 0.0, 255.0));
        }
    return img;
}

// A box blur: each value becomes the mean of a square of 2 * radius + 1 pixels a side, 25 samples
// for radius 2 and 49 for radius 3. It reads from `img` and writes to `out`, so values already
// blurred do not feed into later ones.
similar::Image blurred(const similar::Image& img, int radius) {
    similar::Image out = img;
    const int w = static_cast<int>(img.width), h = static_cast<int>(img.height);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            for (int c = 0; c < 3; ++c) {
                int sum = 0, n = 0;
                for (int dy = -radius; dy <= radius; ++dy)
                    for (int dx = -radius; dx <= radius; ++dx) {
                        // Past the border the nearest edge pixel is repeated, so corners also
                        // average a full window and no index leaves the picture.
                        const int sx = std::clamp(x + dx, 0, w - 1), sy = std::clamp(y + dy, 0, h - 1);
                        sum += img.pixels[(static_cast<std::size_t>(sy) * w + sx) * 3 + c];
                        ++n;
                    }
                out.pixels[(static_cast<std::size_t>(y) * w + x) * 3 + c] = static_cast<std::uint8_t>(sum / n);
            }
    return out;
}

// The stored form of an upright picture that orientation 6 (a quarter turn clockwise) shows upright again.
similar::Image stored_for_orientation_6(const similar::Image& upright) { return similar::apply_orientation(upright, 8); }

class SimilarHost : public vusk_desktop_lib::test_support::HostTest {
protected:
    SimilarHost() : HostTest("/tmp/quindle_similar_host_XXXXXX") {}

    // Runs one search to its end and returns the parsed report, with the progress messages added
    // to `messages`. `roots` is pasted in before `onEvent`, so it must be empty or a whole JSON
    // member with its trailing comma. `messages` is not cleared here; a caller that reuses it must
    // do that.
    json::Document start(const std::string& roots, std::vector<std::string>& messages) {
        // A new channel for each search keeps the messages of a second search apart from those of
        // the first.
        const std::uint64_t channel = ++channel_;
        auto answer = host_->call("similar_start", "{" + roots + R"("onEvent":"__CHANNEL__:)" +
                                                       std::to_string(channel) + R"("})");
        // EXPECT and not ASSERT, because ASSERT can only be used in a function that returns void.
        EXPECT_EQ(answer.status, 200) << answer.body;
        for (const auto& text : host_->pull_channel(channel)) {
            auto f = parse(text);
            // Drops the frames that are not messages, so the last entry is the last progress
            // report and not the end frame.
            if (std::string(json::text_of(f.root()["t"])) == "c")
                messages.push_back(vusk_desktop_lib::test_support::compact_json(f.root()["m"]));
        }
        return parse(answer.body);
    }

    std::uint64_t channel_ = 0;
};

// The reasons allowed for the first file of a group. The twin's text is kept apart because it
// belongs to the second file of a pair.
const std::set<std::string> REASONS{"The sharpest of these.", "As sharp as the others, and the best exposed.",
                                    "As sharp and as well exposed, with the most pixels.",
                                    "As good as the others; the newest is kept."};
constexpr std::string_view TWIN = "The same shot as the one kept, in the other format.";

std::string name_of(const json::Value& file) {
    const std::string path(json::text_of(file["path"]));
    // A path without a slash comes back whole, as npos + 1 wraps to 0.
    return path.substr(path.rfind('/') + 1);
}

}  // namespace

// Ten pictures form four groups: three burst frames, two beaches, two towers and the DNG with its
// JPEG, with one picture left over. The test checks the grouping first, then which files are kept
// and why, and last a search without roots.
TEST_F(SimilarHost, GroupsLookalikesWithKeepersTwinsAndReasons) {
    const fs::path pics = home_ / "Pictures";
    fs::create_directories(pics / "burst");
    const auto burst = scene(640, 480, 1);
    // All three frames use quality 92, so blur is what sets them apart and the first must come out
    // sharpest.
    write_bytes(pics / "burst/burst_1.jpg", jpeg_bytes(burst, 92));
    write_bytes(pics / "burst/burst_2.jpg", jpeg_bytes(blurred(burst, 2), 92));
    write_bytes(pics / "burst/burst_3.jpg", jpeg_bytes(blurred(burst, 3), 92));
    const auto beach = scene(640, 480, 2);
    write_bytes(pics / "beach.jpg", jpeg_bytes(beach, 95));
    write_bytes(pics / "beach_resaved.jpg", jpeg_bytes(beach, 60));
    const auto tower = scene(480, 640, 3);
    write_bytes(pics / "tower.jpg", jpeg_bytes(tower, 90));
    // The pixels are stored as 640 by 480 and the tag turns them back to 480 by 640. The search
    // has to apply the tag to see the same picture as tower.jpg.
    write_bytes(pics / "tower_turned.jpg", with_exif_orientation(jpeg_bytes(stored_for_orientation_6(tower), 90), 6));
    const auto field = scene(640, 480, 4);
    write_bytes(pics / "IMG_9.JPG", jpeg_bytes(field, 90));
    write_bytes(pics / "IMG_9.dng", dng_bytes(field));
    write_bytes(pics / "unrelated.jpg", jpeg_bytes(scene(640, 480, 5), 90));

    std::vector<std::string> messages;
    auto report = start(R"("roots":[)" + json_string(pics.string()) + "],", messages);
    const auto& r = report.root();
    EXPECT_EQ(keys_of(r), (std::vector<std::string>{"groups", "images", "spare", "cancelled"}));
    for (const auto& entry : fs::directory_iterator(pics))
        if (entry.is_regular_file()) {
            EXPECT_GE(entry.file_size(), 20'000u) << entry.path();
        }
    EXPECT_EQ(r["images"].GetUint64(), 10u);
    EXPECT_FALSE(r["cancelled"].GetBool());
    ASSERT_FALSE(messages.empty());
    // Ten includes the three files in `burst`, so the listing goes into subfolders.
    EXPECT_EQ(messages.front(), R"({"phase":"listing","done":10,"total":0})");
    EXPECT_EQ(messages.back(), R"({"phase":"comparing","done":10,"total":10})");

    // The pointers refer to values inside `report`, which must stay alive and unchanged while the
    // map is used.
    std::map<std::string, const json::Value*> group_of;  // file name -> its group
    std::uint64_t spare = 0;
    for (const auto& g : r["groups"].GetArray()) {
        spare += g["spare"].GetUint64();
        for (const auto& f : g["files"].GetArray()) group_of[name_of(f)] = &g;
    }
    EXPECT_EQ(r["spare"].GetUint64(), spare);
    ASSERT_EQ(r["groups"].Size(), 4u);
    // count() leaves the map as it is, where indexing would add an empty entry for the name.
    EXPECT_EQ(group_of.count("unrelated.jpg"), 0u);
    for (const auto* names : {"burst_2.jpg", "burst_3.jpg"}) EXPECT_EQ(group_of[names], group_of["burst_1.jpg"]);
    EXPECT_EQ(group_of["beach.jpg"], group_of["beach_resaved.jpg"]);
    EXPECT_EQ(group_of["tower.jpg"], group_of["tower_turned.jpg"]);
    EXPECT_EQ(group_of["IMG_9.JPG"], group_of["IMG_9.dng"]);

    // The burst keeps its sharp frame, for that reason.
    const auto& burst_group = *group_of["burst_1.jpg"];
    // The kept file is the first in its group; the checks below rely on that order too.
    EXPECT_EQ(name_of(burst_group["files"][0]), "burst_1.jpg");
    EXPECT_EQ(std::string(json::text_of(burst_group["files"][0]["why"])), "The sharpest of these.");
    for (const auto& g : r["groups"].GetArray()) {
        const auto& kept = g["files"][0];
        EXPECT_EQ(keys_of(kept), (std::vector<std::string>{"path", "bytes", "width", "height", "modified", "best",
                                                            "why", "sharpness", "exposure", "pair", "identity"}));
        struct stat st{};
        ASSERT_EQ(::lstat(std::string(json::text_of(kept["path"])).c_str(), &st), 0);
        // The identity is the device and inode number joined by a colon, so device 5 and inode 42
        // would read `5:42`. lstat is asked anew here to compare with the file on disk.
        EXPECT_EQ(json::text_of(kept["identity"]), std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino));
        EXPECT_TRUE(kept["best"].GetBool());
        EXPECT_TRUE(REASONS.count(std::string(json::text_of(kept["why"])))) << json::text_of(kept["why"]);
        // Starts at 1, past the keeper. Files that are also marked best, like the twin, have a
        // reason of their own and are left out; the rest must have none.
        for (std::size_t i = 1; i < g["files"].Size(); ++i)
            if (!g["files"][i]["best"].GetBool()) {
                EXPECT_TRUE(g["files"][i]["why"].IsNull());
            }
    }
    // The DNG and its JPEG are each other's twin and both kept.
    const auto& twins = *group_of["IMG_9.JPG"];
    for (const auto& f : twins["files"].GetArray()) {
        EXPECT_TRUE(f["best"].GetBool()) << name_of(f);
        EXPECT_FALSE(f["pair"].IsNull()) << name_of(f);
    }
    EXPECT_EQ(std::string(json::text_of(twins["files"][1]["why"])), TWIN);
    // Both files are kept, so nothing in this group could be freed.
    EXPECT_EQ(twins["spare"].GetUint64(), 0u);
    // The turned picture measures upright.
    for (const auto& f : group_of["tower.jpg"]->operator[]("files").GetArray()) {
        // Holds for both files, though the turned one is stored 640 wide and 480 high.
        EXPECT_EQ(f["width"].GetUint(), 480u) << name_of(f);
        EXPECT_EQ(f["height"].GetUint(), 640u) << name_of(f);
    }

    // No roots: the four folders of the home folder, one listing message each.
    messages.clear();
    (void)start("", messages);
    ASSERT_GE(messages.size(), 4u);
    // The first message already says 10, so Pictures is listed first. The other three folders add
    // nothing, and the count stays at 10 because it runs on across folders.
    EXPECT_EQ(messages[0], R"({"phase":"listing","done":10,"total":0})");
    for (int i = 1; i < 4; ++i) EXPECT_EQ(messages[i], R"({"phase":"listing","done":10,"total":0})");
    // The search has already ended here, so cancelling with none running is answered with null and
    // not an error.
    EXPECT_EQ(host_->call("similar_cancel").body, "null");
}

TEST_F(SimilarHost, ThumbnailsAreSmallUprightJpegsCachedByPath) {
    const fs::path pic = home_ / "turned.jpg";
    // Stored as 1600 by 1200 with a tag that turns it to 1200 by 1600, so a thumbnail that ignored
    // the tag would come out wider than high.
    write_bytes(pic, with_exif_orientation(jpeg_bytes(stored_for_orientation_6(scene(1200, 1600, 7)), 90), 6));
    auto answer = host_->call("image_thumb", R"({"path":)" + json_string(pic.string()) + "}");
    ASSERT_EQ(answer.status, 200) << answer.body;
    auto url = parse(answer.body);
    const std::string text(json::text_of(url.root()));
    const std::string prefix = "data:image/jpeg;base64,";
    // Must stop the test on failure, because the decoding below skips the prefix by its length.
    ASSERT_EQ(text.rfind(prefix, 0), 0u);
    // Four base64 characters hold at most three bytes, so a buffer as long as the text is always
    // large enough; it is cut to the real length afterwards.
    std::vector<std::uint8_t> jpeg(text.size());
    std::size_t len = 0;
    // No characters are set to be ignored and no end pointer is given, so a stray character
    // anywhere in the text makes the call fail instead of ending the decoding early.
    ASSERT_EQ(sodium_base642bin(jpeg.data(), jpeg.size(), text.data() + prefix.size(), text.size() - prefix.size(),
                                nullptr, &len, nullptr, sodium_base64_VARIANT_ORIGINAL),
              0);
    jpeg.resize(len);
    const auto decoded = similar::detail::decode_jpeg(jpeg, 10'000);
    ASSERT_TRUE(decoded);
    // 1200 by 1600 is reduced by 5 to 240 by 320, which keeps the proportions and the upright
    // form.
    EXPECT_EQ(decoded->image.width, 240u);
    EXPECT_EQ(decoded->image.height, 320u);

    // A file that is no picture answers null, and keeps answering null from the cache once it becomes one.
    const fs::path notes = home_ / "notes.jpg";
    std::ofstream(notes) << "not a picture";
    EXPECT_EQ(host_->call("image_thumb", R"({"path":)" + json_string(notes.string()) + "}").body, "null");
    // Replaces the contents under the same path. The null that follows shows that neither the new
    // bytes nor the new size make the host look again.
    write_bytes(notes, jpeg_bytes(scene(64, 48, 8), 90));
    EXPECT_EQ(host_->call("image_thumb", R"({"path":)" + json_string(notes.string()) + "}").body, "null");
    EXPECT_EQ(host_->call("image_thumb", "{}").status, 400);
}
