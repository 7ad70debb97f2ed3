// quindle-testhost: the real dispatcher, shared state and database behind the loopback test host, for browser
// tests and probes. Uses HOME and the XDG folders of its environment; built with the tests only.
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>

#include <quindle_fw/loopback.hpp>
#include <quindle_fw/runtime.hpp>
#include <vusk_base/json/reader.hpp>
#include <vusk_core/apps/http.hpp>
#include <vusk_core/platform/roots.hpp>
#include <vusk_core/platform/tool_runner.hpp>

#include "app.hpp"
#include "commands/engine.hpp"
#include "commands/monitor.hpp"
#include "commands/snapshots.hpp"
#include "db.hpp"
#include "dispatch.hpp"
#include "log.hpp"
#include "paths.hpp"
#include "settings_reader.hpp"
#include "state.hpp"

namespace {
constexpr std::string_view LOG_TARGET = "vusk_desktop_lib";

// Applies a test seam given as a JSON object of names to paths ({"tmutil": "/tmp/fake"}); false when malformed.
template <class Apply>
bool apply_seam(const char* variable, Apply apply) {
    const char* text = std::getenv(variable);
    if (!text) return true;
    auto doc = vusk_base::json::parse(text);
    if (!doc || !doc->root().IsObject()) return false;
    for (const auto& member : doc->root().GetObject()) {
        if (!member.value.IsString()) return false;
        apply(vusk_base::json::text_of(member.name), std::string(vusk_base::json::text_of(member.value)));
    }
    return true;
}

// The sampler's interval: QUINDLE_TEST_SAMPLER_SECONDS (a whole number of at least 1) shortens it for tests.
std::chrono::seconds sampler_interval() {
    const char* text = std::getenv("QUINDLE_TEST_SAMPLER_SECONDS");
    if (!text) return vusk_desktop_lib::commands::monitor::SAMPLE_EVERY;
    char* end = nullptr;
    const long secs = std::strtol(text, &end, 10);
    if (end == text || *end != '\0' || secs < 1) return vusk_desktop_lib::commands::monitor::SAMPLE_EVERY;
    return std::chrono::seconds(secs);
}

}  // namespace

int main(int argc, char** argv) {
    // Test seams: fake tools and fixture roots for the platform readers (never read by the program).
    if (!apply_seam("QUINDLE_TEST_TOOLS", [](std::string_view tool, std::string path) {
            vusk_core::platform::set_tool_path(tool, std::move(path));
        }) ||
        !apply_seam("QUINDLE_TEST_ROOTS", [](std::string_view place, std::string root) {
            vusk_core::platform::set_root(place, std::move(root));
        })) {
        std::fprintf(stderr, "quindle-testhost: QUINDLE_TEST_TOOLS and QUINDLE_TEST_ROOTS take a JSON object of texts\n");
        return 1;
    }
    // Update checks: extra trusted certificates for a loopback HTTPS server, and the store lookup's address.
    if (const char* ca = std::getenv("QUINDLE_TEST_CA")) vusk_core::apps::http::set_extra_ca(ca);
    if (const char* store = std::getenv("QUINDLE_TEST_STORE")) vusk_core::apps::http::set_store_base(store);
    quindle_fw::LoopbackOptions options;
    // The built page, when given (first argument or QUINDLE_PAGE_DIR); else the host serves a placeholder.
    if (argc > 1)
        options.page_dir = argv[1];
    else if (const char* dir = std::getenv("QUINDLE_PAGE_DIR"))
        options.page_dir = dir;

    auto host = quindle_fw::LoopbackHost::create(options);
    if (!host) {
        std::fprintf(stderr, "quindle-testhost: %s\n", host.error().c_str());
        return 1;
    }
    vusk_desktop_lib::AppState state;
    const auto folder = vusk_desktop_lib::paths::data_folder();
    namespace engine = vusk_desktop_lib::commands::engine;
    // One instance per data folder, held until exit, taken before the repair touches anything.
    std::optional<engine::InstanceLock> instance;
    if (folder) {
        auto lock = engine::acquire_instance_lock(*folder);
        if (!lock) {
            std::fprintf(stderr, "quindle-testhost: %s\n", lock.error().c_str());
            return 1;
        }
        instance.emplace(std::move(*lock));
    }
    std::unique_ptr<vusk_desktop_lib::db::Db> db;
    if (!folder) {
        vusk_desktop_lib::log::error(LOG_TARGET, "snapshot store unavailable: no home folder");
    } else if (std::optional<std::string> aside;
               auto opened = vusk_desktop_lib::db::Db::open_sound(*folder + "/quindle.db", &aside)) {
        db = std::move(*opened);
        if (aside) vusk_desktop_lib::log::warn(LOG_TARGET, "the damaged database was kept as " + *aside);
        if (auto pruned = vusk_desktop_lib::commands::snapshots::prune(*db); !pruned)
            vusk_desktop_lib::log::warn(LOG_TARGET,
                                        "snapshot retention did not run: " + std::string(pruned.error().message()));
        // Before any command can reach the database.
        engine::repair_at_start(*db, folder);
    } else {
        vusk_desktop_lib::log::error(LOG_TARGET, "snapshot store unavailable: " + opened.error().message);
    }
    int status = 0;
    {
        // The runtime is joined before the state and the database it serves go away.
        quindle_fw::Runtime runtime;
        vusk_desktop_lib::App app{**host, runtime, state, db.get(), folder};
        namespace monitor = vusk_desktop_lib::commands::monitor;
        auto sampler = monitor::hooks_for(app, monitor::system_notifier("Quindle"),
                                          [folder](std::string_view key, bool fallback) {
                                              return vusk_desktop_lib::settings::setting_flag(folder, key, fallback);
                                          });
        const auto gate = monitor::start_sampler(std::move(sampler), sampler_interval());
        if (!gate) {
            std::fprintf(stderr, "quindle-testhost: failed to spawn thread\n");
            return 1;
        }
        (*host)->set_dispatcher(vusk_desktop_lib::dispatch::make_dispatcher(app));
        status = (*host)->run();
        (*host)->set_dispatcher({});
        gate->close();  // before the database goes
    }
    return status;
}
