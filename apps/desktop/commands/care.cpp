#include "care.hpp"

#include <atomic>
#include <exception>
#include <memory>
#include <mutex>
#include <unordered_map>

#include <sodium.h>

#include <vusk_core/security/actions.hpp>
#include <vusk_core/similar/image.hpp>
#include <vusk_core/similar/search.hpp>
#include <vusk_core/traces.hpp>

#include "../paths.hpp"
#include "security.hpp"

namespace vusk_desktop_lib::commands::care {

// ---- Similar images and thumbnails ----

namespace {

namespace similar = vusk_core::similar;

// The flag of the search started last.
struct SimilarCancel {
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
    if (given && !given->empty()) return *given;
    std::vector<std::string> roots;
    for (const char* name : {"Pictures", "Desktop", "Downloads", "Documents"}) {
        const auto home = paths::home_folder();
        roots.push_back(home ? *home + "/" + name : std::string(name));
    }
    return roots;
}

std::string jpeg_data_url(const std::vector<std::uint8_t>& jpeg) {
    constexpr std::string_view PREFIX = "data:image/jpeg;base64,";
    std::string out(sodium_base64_encoded_len(jpeg.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(out.data(), out.size(), jpeg.data(), jpeg.size(), sodium_base64_VARIANT_ORIGINAL);
    out.pop_back();  // the terminating NUL the library writes
    return std::string(PREFIX) + out;
}

dispatch::Reply similar_start(App& app, const SimilarStartArgs& args) {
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
        const std::string text = vusk_base::json::encode(p);
        std::lock_guard guard(send_lock);
        (void)events.send(text);
    };
    try {
        const auto report = app.runtime.block_on_pool([&] { return similar::find(roots, *flag, send); });
        return dispatch::reply(report);
    } catch (const std::exception& e) {
        return std::unexpected(AppError::engine(std::string(SIMILAR_FAILED) + " (" + e.what() + ")"));
    }
}

dispatch::Reply similar_cancel(App&) {
    auto& slot = similar_cancel_slot();
    std::lock_guard guard(slot.lock);
    slot.flag->store(true);
    return dispatch::null_reply();
}

dispatch::Reply image_thumb(App& app, const ImageThumbArgs& args) {
    auto& cache = thumbs();
    {
        std::lock_guard guard(cache.lock);
        if (const auto it = cache.by_path.find(args.path); it != cache.by_path.end()) return url_or_null(it->second);
    }
    std::optional<std::string> url;
    try {
        url = app.runtime.block_on_pool([&]() -> std::optional<std::string> {
            const auto jpeg = similar::thumbnail_jpeg(args.path, THUMB_PIXELS);
            if (!jpeg) return std::nullopt;
            return jpeg_data_url(*jpeg);
        });
    } catch (const std::exception& e) {
        return std::unexpected(AppError::engine(std::string(THUMB_FAILED) + " (" + e.what() + ")"));
    }
    {
        std::lock_guard guard(cache.lock);
        cache.by_path[args.path] = url;
    }
    return url_or_null(url);
}

}  // namespace vusk_desktop_lib::commands::care

namespace vusk_desktop_lib::commands::care {

// ---- Privacy care: the privacy traces and the three protection actions ----

namespace {

namespace actions = vusk_core::security::actions;

// An action's outcome: null, or its sentence as an engine error.
dispatch::Reply outcome(const std::optional<std::string>& failure) {
    if (failure) return std::unexpected(AppError::engine(*failure));
    return dispatch::null_reply();
}

}  // namespace

dispatch::Reply privacy_traces(App& app) {
    const auto context = app.state.protect_context();
    auto list = VUSK_TRY(security::on_pool(app, "Privacy traces could not be read.", [&] {
        const auto running = vusk_core::traces::running_programs();
        return vusk_core::traces::find(context, running);
    }));
    return dispatch::reply(list);
}

dispatch::Reply permission_reset(App& app, const PermissionResetArgs& args) {
    if (!actions::reset_service(args.service, args.client)) return outcome(std::string(actions::CANNOT_RESET));
    auto failure = VUSK_TRY(security::on_pool(app, "The permission could not be reset.",
                                              [&] { return actions::permission_reset(args.service, args.client); }));
    return outcome(failure);
}

dispatch::Reply login_item_remove(App& app, const LoginItemRemoveArgs& args) {
    auto failure = VUSK_TRY(security::on_pool(app, "The login item could not be removed.",
                                              [&] { return actions::login_item_remove(args.name); }));
    return outcome(failure);
}

dispatch::Reply startup_unload(App& app, const StartupUnloadArgs& args) {
    if (!actions::is_own_agent(args.plist)) return outcome(std::string(actions::NOT_OWN_AGENT));
    auto failure = VUSK_TRY(security::on_pool(app, "The agent could not be stopped.",
                                              [&] { return actions::startup_unload(args.plist); }));
    return outcome(failure);
}

}  // namespace vusk_desktop_lib::commands::care
