#include "activity.hpp"

#include <time.h>
#include <unistd.h>

#include <map>
#include <thread>

#include <vusk_core/platform/roots.hpp>
#include <vusk_core/plist.hpp>

namespace vusk_desktop_lib::commands::activity {

namespace core = vusk_core::activity;
namespace platform = vusk_core::platform;
using dispatch::Reply;

namespace {

core::Roots roots() { return {platform::rooted("proc", "/proc"), platform::rooted("sys", "/sys")}; }

// Sleeps about a second in short steps, so a stop is seen soon; ends early when `stop` is set.
void pause_second(const std::atomic<bool>& stop) {
    for (int step = 0; step < 10 && !stop.load(); ++step) {
        timespec left{0, 100'000'000L};
        while (::nanosleep(&left, &left) != 0 && errno == EINTR) {
        }
    }
}

}  // namespace

core::ActivitySample sample_from(state::SamplerSlot& slot, bool processes) {
    std::lock_guard lock(slot.lock);
    if (!slot.sampler) slot.sampler.emplace(core::Sampler::warmed(roots()));
    return slot.sampler->sample(processes);
}

std::optional<std::string> bundle_identifier(const std::string& bundle) {
    auto info = vusk_core::plist::read_file(bundle + "/Contents/Info.plist");
    if (!info || !info->is_dict()) return std::nullopt;
    const auto* id = info->get("CFBundleIdentifier");
    if (!id || !id->string()) return std::nullopt;
    return *id->string();
}

Reply activity_start(App& app, const StartArgs& args) {
    state::CancelFlag flag = app.state.begin_activity();
    std::shared_ptr<state::SamplerSlot> slot = app.state.sampler;
    decode::EventChannel channel = args.on_event;
    try {
        std::thread([flag, slot, channel]() mutable {
            while (!flag->load()) {
                const auto sample = sample_from(*slot, true);
                if (flag->load()) break;  // stopped while sampling: send nothing more
                if (!channel.send(vusk_base::json::encode(sample))) break;
                pause_second(*flag);
            }
        }).detach();
    } catch (const std::exception& e) {
        return std::unexpected(AppError::engine(std::string("Activity could not be read: ") + e.what()));
    }
    return dispatch::null_reply();
}

Reply activity_stop(App& app) {
    app.state.activity_flag.cancel();
    return dispatch::null_reply();
}

Reply activity_now(App& app, const NowArgs& args) {
    std::shared_ptr<state::SamplerSlot> slot = app.state.sampler;
    const auto sample = VUSK_TRY(
        dispatch::on_pool(app, {"Activity could not be read: "}, [&] { return sample_from(*slot, args.processes); }));
    return dispatch::reply(sample);
}

Reply app_quit(App&, const QuitArgs& args) {
    const auto app = core::quittable_app(platform::rooted("proc", "/proc"), args.pid, ::getuid(), ::getpid());
    return dispatch::reply(app.has_value() && core::ask_to_quit(args.pid));
}

Reply app_quit_bundle(App& app, const QuitBundleArgs& args) {
    const auto pids = app.runtime.block_on_pool([&] {
        std::map<std::string, bool> matches;  // bundle path -> its identifier is the one asked for
        return core::quittable_where(platform::rooted("proc", "/proc"), ::getuid(), ::getpid(), [&](const std::string& bundle) {
            auto [it, fresh] = matches.try_emplace(bundle, false);
            if (fresh) it->second = bundle_identifier(bundle) == args.bundle_id;
            return it->second;
        });
    });
    bool any = false;
    for (const auto pid : pids) any = core::ask_to_quit(pid) || any;
    return dispatch::reply(any);
}

}  // namespace vusk_desktop_lib::commands::activity
