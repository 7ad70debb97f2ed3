/*
 * Samples process activity and asks applications to quit. One sampler in the shared state serves
 * both the live thread and single samples, and its mutex lets one sample run at a time. The live
 * thread is detached and ends when its flag is set or a send fails. The quit commands find their
 * processes on the pool and answer whether a request was made.
 */
#include "activity.hpp"

#include <time.h>
#include <unistd.h>

#include <map>
#include <thread>

#include <vusk_core/apps/running.hpp>
#include <vusk_core/platform/processes.hpp>
#include <vusk_core/platform/roots.hpp>

namespace vusk_desktop_lib::commands::activity {

namespace core = vusk_core::activity;
namespace platform = vusk_core::platform;
using dispatch::Reply;

namespace {

core::Roots roots() { return {platform::rooted("proc", "/proc"), platform::rooted("sys", "/sys")}; }

// Sleeps about a second in short steps, so a stop is seen soon; ends early when `stop` is set.
void pause_second(const std::atomic<bool>& stop) {
    // Ten steps of 100 ms, so a stop is noticed after about 0.1 s at most.
    for (int step = 0; step < 10 && !stop.load(); ++step) {
        timespec left{0, 100'000'000L};
        // A signal cuts the sleep short and leaves the rest in `left`; the loop sleeps just that
        // rest.
        while (::nanosleep(&left, &left) != 0 && errno == EINTR) {
        }
    }
}

}  // namespace

core::ActivitySample sample_from(state::SamplerSlot& slot, bool processes) {
    std::lock_guard lock(slot.lock);
    // Made under the lock, so two first callers cannot each warm up a sampler.
    if (!slot.sampler) slot.sampler.emplace(core::Sampler::warmed(roots()));
    return slot.sampler->sample(processes);
}

Reply activity_start(App& app, const StartArgs& args) {
    state::CancelFlag flag = app.state.begin_activity();
    std::shared_ptr<state::SamplerSlot> slot = app.state.sampler;
    decode::EventChannel channel = args.on_event;
    try {
        // The captures are copies because the detached thread outlives this call and its `args`. A
        // thread that cannot be started throws, which becomes the error below.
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

Reply app_quit(App& app, const QuitArgs& args) {
    const auto outcome = app.runtime.block_on_pool([&] {
        const vusk_core::apps::ProcessApps apps(vusk_core::apps::AppRoots::for_current_user());
        return core::quit_process(apps, platform::processes::proc_root(), args.pid, args.started, ::getuid(), ::getpid());
    });
    // The row the person chose is of a process that ended: another one at its pid is never asked.
    if (outcome == core::QuitOutcome::gone && args.started)
        return std::unexpected(AppError::engine(std::string(core::NO_LONGER_RUNNING)));
    return dispatch::reply(outcome == core::QuitOutcome::asked);
}

Reply app_quit_bundle(App& app, const QuitBundleArgs& args) {
    const auto pids = app.runtime.block_on_pool([&] {
        const vusk_core::apps::ProcessApps apps(vusk_core::apps::AppRoots::for_current_user());
        std::map<std::string, bool> matches;  // application path -> its identifier is the one asked for
        return core::quittable_where(apps, platform::processes::proc_root(), ::getuid(), ::getpid(), [&](const std::string& path) {
            auto [it, fresh] = matches.try_emplace(path, false);
            // The identifier is read once per path: an application with five processes costs one
            // lookup, and the other four reuse the stored answer.
            if (fresh) it->second = apps.identifier(path) == args.bundle_id;
            return it->second;
        });
    });
    bool any = false;
    // The request stands left of `||`, so each pid is asked even after one has accepted; the other
    // way round, the loop would ask nobody after the first success.
    for (const auto pid : pids) any = core::ask_to_quit(pid) || any;
    return dispatch::reply(any);
}

}  // namespace vusk_desktop_lib::commands::activity
