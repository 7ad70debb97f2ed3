/*
 * Each command runs a core security check on the pool and turns its result, or the pool's failure,
 * into a reply. The threat scan also streams progress and can be stopped through a flag in the app
 * state. Signature checks share two process-wide objects: a cache keyed by path and checked
 * against file times, and a counter that limits how many run together. Permission rows are
 * completed here with the desktop file found for each client.
 */
#include "security.hpp"

#include <sys/stat.h>

#include <condition_variable>
#include <cstdlib>
#include <map>
#include <mutex>
#include <optional>

#include <vusk_base/json/message.hpp>
#include <vusk_core/platform/places.hpp>
#include <vusk_core/plist.hpp>
#include <vusk_core/security/checkup.hpp>
#include <vusk_core/security/extensions.hpp>
#include <vusk_core/security/malware.hpp>
#include <vusk_core/security/persistence.hpp>
#include <vusk_core/security/privacy.hpp>
#include <vusk_core/security/signature.hpp>

#include "../log.hpp"

namespace vusk_desktop_lib::commands::security {

using dispatch::Reply;
namespace malware = vusk_core::security::malware;

namespace {

void log_warning(std::string_view target, std::string_view text) { log::warn(target, text); }

namespace signature = vusk_core::security::signature;

struct Stamp {
    std::int64_t sec = 0;
    // Nanoseconds tell apart two changes within the same second, as far as the file system records
    // them.
    long nsec = 0;
    friend bool operator==(const Stamp&, const Stamp&) = default;
};

// A path that cannot be read gives no stamp, and two missing stamps compare equal. A cached answer
// for a missing file thus holds until the file appears.
std::optional<Stamp> mtime_of(const std::string& path) {
    struct stat st{};
    if (::stat(path.c_str(), &st) != 0) return std::nullopt;
    return Stamp{st.st_mtim.tv_sec, st.st_mtim.tv_nsec};
}

// What app_trust's cached answer depends on: the path's own time and, for a bundle, the times of its
// Contents/MacOS, its main program and Contents/_CodeSignature (a changed program inside keeps the bundle's time).
std::vector<std::optional<Stamp>> stamp_of(const std::string& path) {
    std::vector<std::optional<Stamp>> out{mtime_of(path)};
    // Trailing slashes are dropped so that "/x/Foo.app/" is still seen as a bundle; the cache key
    // keeps the path as sent.
    std::string bundle = path;
    while (bundle.size() > 1 && bundle.back() == '/') bundle.pop_back();
    if (!bundle.ends_with(".app")) return out;
    const std::string contents = bundle + "/Contents";
    out.push_back(mtime_of(contents + "/MacOS"));
    out.push_back(mtime_of(contents + "/_CodeSignature"));
    // A bundle gives three stamps, or four when Info.plist names a program without a slash. Lists
    // of different length are unequal, so a plist that becomes readable also voids the cached
    // answer.
    if (auto info = vusk_core::plist::read_file(contents + "/Info.plist"); info && info->is_dict())
        if (const auto* exe = info->get("CFBundleExecutable"); exe && exe->string() && exe->string()->find('/') == std::string::npos)
            out.push_back(mtime_of(contents + "/MacOS/" + *exe->string()));
    return out;
}

// The answers of app_trust by path as sent, valid while the path's modification time stays the same.
struct TrustCache {
    // Held only for the look-up and the insert, not during a signature check, so a slow check does
    // not hold up cached answers.
    std::mutex lock;
    std::map<std::string, std::pair<std::vector<std::optional<Stamp>>, signature::Signature>, std::less<>> entries;
};
TrustCache& trust_cache() {
    static TrustCache cache;
    return cache;
}

// At most four checks of app_trust run at once.
class Slots {
public:
    void acquire() {
        std::unique_lock lock(lock_);
        // The condition is tested again after each wake-up, so a fifth caller sleeps until the
        // count drops below 4.
        free_.wait(lock, [&] { return running_ < 4; });
        ++running_;
    }
    void release() {
        {
            std::lock_guard lock(lock_);
            --running_;
        }
        // Notified after the lock is let go, so the woken thread need not wait for it at once.
        free_.notify_one();
    }

private:
    std::mutex lock_;
    std::condition_variable free_;
    int running_ = 0;
};
Slots& slots() {
    static Slots s;
    return s;
}

// Returns the entry at the position and moves past its colon. For "/a:/b" the position goes 0, 3,
// 6; 6 is the size plus one, which ends the caller's loop. A trailing colon gives one last empty
// entry.
std::string xdg_data_dirs_entry(std::string_view dirs, std::size_t& at) {
    const auto colon = dirs.find(':', at);
    std::string out(dirs.substr(at, colon == std::string_view::npos ? std::string_view::npos : colon - at));
    at = colon == std::string_view::npos ? dirs.size() + 1 : colon + 1;
    return out;
}

}  // namespace

std::optional<std::string> app_path_for_bundle(std::string_view bundle_id) {
    // A slash would make the identifier point into another folder, so it finds nothing.
    if (bundle_id.empty() || bundle_id.find('/') != std::string_view::npos) return std::nullopt;
    std::vector<std::string> folders;
    namespace places = vusk_core::platform::places;
    // The user's own data folder goes in first, and the first match wins, so a user's entry hides
    // a system one of the same name.
    if (auto data = places::xdg_variable(places::Base::data))
        folders.push_back(std::move(*data));
    else if (const auto home = places::home_variable())
        folders.push_back(*home + "/.local/share");
    const std::string list = places::data_dirs();
    // Empty and relative entries are dropped, leaving only absolute folders.
    for (std::size_t at = 0; at <= list.size();)
        if (auto d = xdg_data_dirs_entry(list, at); !d.empty() && d.front() == '/') folders.push_back(std::move(d));
    for (const auto& folder : folders) {
        const std::string path = folder + "/applications/" + std::string(bundle_id) + ".desktop";
        struct stat st{};
        if (::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) return path;
    }
    return std::nullopt;
}

Reply security_scan_start(App& app, const ScanStartArgs& args) {
    malware::set_warn_sink(&log_warning);
    auto cancel = app.state.begin_security();
    decode::EventChannel channel = args.on_event;
    const malware::Progress progress = [&channel](const malware::ThreatProgress& p) {
        (void)channel.send(vusk_base::json::message("progress", p));
    };
    // The job borrows locals of this call by reference, so they must live until on_pool hands back
    // its result. There are two layers of failure: the outer one is the pool's, the inner one the
    // scan's own, checked next.
    auto report = VUSK_TRY(dispatch::on_pool(app, {"The threat scan stopped. (", ")"}, [&] { return malware::run(args.extra, progress, *cancel); }));
    if (!report) return std::unexpected(AppError::engine(std::move(report).error()));
    (void)channel.send(vusk_base::json::message("done", *report));
    return dispatch::reply(*report);
}

Reply security_scan_cancel(App& app) {
    app.state.security_flag.cancel();
    return dispatch::null_reply();
}

Reply app_trust(App& app, const TrustArgs& args) {
    // Taken before the check, so a file that changes during it is stored under its old times and
    // checked again at the next call.
    const auto stamp = stamp_of(args.path);
    auto& cache = trust_cache();
    {
        std::lock_guard lock(cache.lock);
        if (auto it = cache.entries.find(args.path); it != cache.entries.end() && it->second.first == stamp)
            return dispatch::reply(it->second.second);
    }
    auto answer = VUSK_TRY(dispatch::on_pool(app, {"That signature could not be read. (", ")"}, [&] {
        slots().acquire();
        // Gives the slot back on every way out of the job, exceptions included; without it a
        // throwing check would lower the limit for good.
        struct Release {
            ~Release() { slots().release(); }
        } release;
        return signature::of(args.path);
    }));
    {
        std::lock_guard lock(cache.lock);
        cache.entries.insert_or_assign(args.path, std::pair{stamp, answer});
    }
    return dispatch::reply(answer);
}

Reply security_startup(App& app) {
    auto report = VUSK_TRY(dispatch::on_pool(app, {"Startup items could not be read. (", ")"},
                                   [] { return vusk_core::security::persistence::list(); }));
    return dispatch::reply(report);
}

Reply security_extensions(App& app) {
    auto list = VUSK_TRY(dispatch::on_pool(app, {"Browser extensions could not be read. (", ")"},
                                 [] { return vusk_core::security::extensions::list(); }));
    return dispatch::reply(list);
}

Reply security_permissions(App& app) {
    auto report = VUSK_TRY(dispatch::on_pool(app, {"Permissions could not be read. (", ")"}, [] {
        auto r = vusk_core::security::privacy::read();
        // One look-up per distinct bundle identifier.
        std::map<std::string, std::optional<std::string>, std::less<>> paths;
        for (auto& permission : r.permissions)
            for (auto& grant : permission.grants) {
                // Grants made by path are left as the core returned them; only identifiers need a
                // look-up.
                if (grant.by_path) continue;
                auto it = paths.find(grant.client);
                // A failed look-up is kept too, so an identifier without a desktop file is not
                // searched for again.
                if (it == paths.end()) it = paths.emplace(grant.client, app_path_for_bundle(grant.client)).first;
                grant.path = it->second;
            }
        return r;
    }));
    return dispatch::reply(report);
}

Reply security_checkup(App& app) {
    auto rows = VUSK_TRY(dispatch::on_pool(app, {"The checkup could not run. (", ")"}, [] { return vusk_core::security::checkup::run(); }));
    return dispatch::reply(rows);
}

}  // namespace vusk_desktop_lib::commands::security
