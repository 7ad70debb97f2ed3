/*
 * Runs the similar-image search with progress and cancelling, and serves thumbnails as data URLs.
 * Two process-wide objects hold the shared state: the cancel flag of the latest search and the
 * thumbnail cache, each behind its own mutex. A start installs a fresh flag, hands it to the core
 * search and streams progress while the caller waits for the report; a cancel only sets the flag
 * found in the slot. Thumbnails are looked up first and drawn on the pool when missing.
 */
#include "similar.hpp"

#include <sodium.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <unordered_map>

#include <vusk_base/json/reader.hpp>
#include <vusk_core/platform/places.hpp>
#include <vusk_core/similar/image.hpp>
#include <vusk_core/similar/search.hpp>

namespace vusk_desktop_lib::commands::care {

namespace {

namespace similar = vusk_core::similar;

// The flag of the search started last.
struct SimilarCancel {
    // Guards the pointer below, which a start replaces while a cancel may be reading it; the flag
    // itself is atomic.
    std::mutex lock;
    std::shared_ptr<std::atomic<bool>> flag = std::make_shared<std::atomic<bool>>(false);
};
SimilarCancel& similar_cancel_slot() {
    static SimilarCancel slot;
    return slot;
}

// Path text -> data URL, or none for a picture that could not be drawn.
struct Thumbs {
    std::mutex lock;
    // A key holding no URL differs from a key that is absent: the first means drawing was tried
    // and gave nothing.
    std::unordered_map<std::string, std::optional<std::string>> by_path;
};
Thumbs& thumbs() {
    static Thumbs cache;
    return cache;
}

dispatch::Json url_or_null(const std::optional<std::string>& url) {
    return url ? dispatch::reply(*url) : dispatch::null_reply();
}

}  // namespace

std::vector<std::string> similar_roots(const std::optional<std::vector<std::string>>& given) {
    // Given roots are not expanded here, so "~/a" goes on as "~/a".
    if (given && !given->empty()) return *given;
    std::vector<std::string> roots;
    for (const char* name : {"Pictures", "Desktop", "Downloads", "Documents"}) {
        const auto home = vusk_core::platform::places::home();
        roots.push_back(home ? *home + "/" + name : std::string(name));
    }
    return roots;
}

std::string jpeg_data_url(const std::vector<std::uint8_t>& jpeg) {
    constexpr std::string_view PREFIX = "data:image/jpeg;base64,";
    // The library's length counts the closing NUL: 3 bytes need 5 characters, 4 after the pop.
    // Even empty input needs 1, so pop_back has a character to remove.
    std::string out(sodium_base64_encoded_len(jpeg.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(out.data(), out.size(), jpeg.data(), jpeg.size(), sodium_base64_VARIANT_ORIGINAL);
    out.pop_back();  // the terminating NUL the library writes
    return std::string(PREFIX) + out;
}

dispatch::Reply similar_start(App& app, const SimilarStartArgs& args) {
    // This search holds its own share of the flag, so the flag stays alive and readable after a
    // later start has replaced it in the slot.
    auto flag = std::make_shared<std::atomic<bool>>(false);
    {
        auto& slot = similar_cancel_slot();
        std::lock_guard guard(slot.lock);
        slot.flag = flag;  // the old flag is not set: a search already running goes on to its end
    }
    const auto roots = similar_roots(args.roots);
    decode::EventChannel events = args.on_event;
    std::mutex send_lock;  // the workers send from several threads; one message at a time on the channel
    const similar::SimilarSink send = [&](const similar::SimilarProgress& p) {
        // Encoding happens before the lock is taken, so workers wait for each other only while
        // sending. A failed send is ignored and does not stop the search.
        const std::string text = vusk_base::json::encode(p);
        std::lock_guard guard(send_lock);
        (void)events.send(text);
    };
    const auto report = VUSK_TRY(dispatch::on_pool(app, {std::string(SIMILAR_FAILED) + " (", ")"},
                                                   [&] { return similar::find(roots, *flag, send); }));
    return dispatch::reply(report);
}

dispatch::Reply similar_cancel(App&) {
    auto& slot = similar_cancel_slot();
    std::lock_guard guard(slot.lock);
    // Only the search started last is reached. With none running this does no harm, since the next
    // start puts in a new flag that is false.
    slot.flag->store(true);
    return dispatch::null_reply();
}

dispatch::Reply image_thumb(App& app, const ImageThumbArgs& args) {
    auto& cache = thumbs();
    {
        // The lock is let go before drawing, so a slow picture does not hold up other lookups. Two
        // calls for the same new path may therefore both draw it, and the later insert wins.
        std::lock_guard guard(cache.lock);
        if (const auto it = cache.by_path.find(args.path); it != cache.by_path.end()) return url_or_null(it->second);
    }
    auto url = VUSK_TRY(dispatch::on_pool(app, {std::string(THUMB_FAILED) + " (", ")"}, [&]() -> std::optional<std::string> {
        const auto jpeg = similar::thumbnail_jpeg(args.path, THUMB_PIXELS);
        // No picture is a normal result and is cached as null, so it is not tried again in this
        // process. A failure of the pool job returns before the insert, so the next call tries
        // again.
        if (!jpeg) return std::nullopt;
        return jpeg_data_url(*jpeg);
    }));
    {
        std::lock_guard guard(cache.lock);
        cache.by_path[args.path] = url;
    }
    return url_or_null(url);
}

}  // namespace vusk_desktop_lib::commands::care
