// quindle-testhost: the real dispatcher, shared state and database behind the loopback test host, for browser
// tests and probes. Uses HOME and the XDG folders of its environment; built with the tests only.
#include <cstdio>
#include <fstream>
#include <mutex>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <quindle_fw/authority.hpp>
#include <quindle_fw/loopback.hpp>
#include <quindle_fw/runtime.hpp>
#include <vusk_base/json/codec.hpp>
#include <vusk_base/json/reader.hpp>
#include <vusk_core/apps/http.hpp>
#include <vusk_core/platform/admin.hpp>
#include <vusk_core/platform/places.hpp>
#include <vusk_core/platform/roots.hpp>
#include <vusk_core/platform/tool_runner.hpp>

#include "app.hpp"
#include "capability.hpp"
#include "commands/engine.hpp"
#include "commands/monitor.hpp"
#include "db.hpp"
#include "dispatch.hpp"
#include "free_space_seam.hpp"
#include "log.hpp"
#include "settings_reader.hpp"
#include "state.hpp"
#include "tables/free_space.hpp"
#include "watch/watcher.hpp"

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

// QUINDLE_TEST_TOOL_SECONDS (a whole number of at least 1) cuts every tool's time limit to that, so a test's
// hanging fake tool is given up on in seconds.
void cap_tool_limits() {
    const char* text = std::getenv("QUINDLE_TEST_TOOL_SECONDS");
    if (!text) return;
    char* end = nullptr;
    const long secs = std::strtol(text, &end, 10);
    if (end != text && *end == '\0' && secs >= 1) vusk_core::platform::set_time_limit_cap(std::chrono::seconds(secs));
}

// QUINDLE_TEST_WATCH starts the watcher: {"first": ms, "pause": ms, "hold": ms}, each optional; none: no watcher.
std::optional<vusk_desktop_lib::watch::Timing> watch_timing(bool& malformed) {
    const char* text = std::getenv("QUINDLE_TEST_WATCH");
    if (!text) return std::nullopt;
    auto doc = vusk_base::json::parse(text);
    if (!doc || !doc->root().IsObject()) {
        malformed = true;
        return std::nullopt;
    }
    vusk_desktop_lib::watch::Timing timing;
    const auto ms = [&](std::string_view key, std::chrono::milliseconds& into) {
        const auto* v = vusk_desktop_lib::decode::find_key(doc->root(), key);
        if (!v) return;
        if (!v->IsUint64()) {
            malformed = true;
            return;
        }
        into = std::chrono::milliseconds(v->GetUint64());
    };
    ms("first", timing.first);
    ms("pause", timing.pause);
    ms("hold", timing.hold);
    return timing;
}

// QUINDLE_TEST_FREE_SPACE: {"at", "volume", "free", "total"} readings stored before the host serves, so a test has
// days of free-space history at once; false when malformed.
bool seed_free_space(vusk_desktop_lib::db::Db* db) {
    auto readings = vusk_desktop_lib::seam::free_readings();
    if (!readings) return false;
    if (readings->empty()) return true;
    if (!db) return false;
    for (const auto& row : *readings)
        if (row.free < 0 || row.total < 0 ||
            !vusk_desktop_lib::tables::free_space::record(*db, row.at, row.volume, static_cast<std::uint64_t>(row.free),
                                                          static_cast<std::uint64_t>(row.total)))
            return false;
    return true;
}

// QUINDLE_TEST_OPENED names a file: the opener is offered and, instead of opening anything, appends one line per
// call that passed the capability check ("open_url {address}" or "reveal_item_in_dir {path}"). Unset: no opener.
void install_opener_seam(quindle_fw::Host& host) {
    const char* file = std::getenv("QUINDLE_TEST_OPENED");
    if (!file) return;
    host.set_plugin_handler("opener", [file = std::string(file), lock = std::make_shared<std::mutex>()](
                                          quindle_fw::PluginCall& call) {
        const char* key = call.op == "open_url" ? "url" : call.op == "reveal_item_in_dir" ? "path" : nullptr;
        if (!key) return false;
        std::string value;
        if (call.args)
            if (auto doc = vusk_base::json::parse(*call.args); doc && doc->root().IsObject())
                if (const auto* v = vusk_desktop_lib::decode::find_key(doc->root(), key); v && v->IsString())
                    value = std::string(vusk_base::json::text_of(*v));
        {
            const std::scoped_lock held(*lock);
            std::ofstream(file, std::ios::app) << call.op << ' ' << value << '\n';
        }
        call.answer.resolve_json("null");
        return true;
    });
}

}  // namespace

int main(int argc, char** argv) {
    // The command table as a JSON array of names, for the page's contract test; nothing is set up or served.
    if (argc == 2 && std::string_view(argv[1]) == "--commands") {
        std::vector<std::string_view> names;
        for (const auto& command : vusk_desktop_lib::dispatch::commands()) names.push_back(command.name);
        std::printf("%s\n", vusk_base::json::encode(names).c_str());
        return 0;
    }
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
    cap_tool_limits();
    // Root's helper of the test build, which takes the fixture "system" root for "/".
    vusk_core::platform::set_helper_path(QUINDLE_ADMIN_HELPER);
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
    const auto folder = vusk_core::platform::places::data_folder();
    namespace engine = vusk_desktop_lib::commands::engine;
    // One instance per data folder, held until exit, taken before anything touches the folder; the history's start
    // is the program's own.
    std::optional<engine::InstanceLock> instance;
    std::unique_ptr<vusk_desktop_lib::db::Db> db;
    if (folder) {
        auto lock = engine::InstanceLock::take(*folder);
        if (!lock) {
            std::fprintf(stderr, "quindle-testhost: %s\n", lock.error().c_str());
            return 1;
        }
        instance.emplace(std::move(*lock));
        db = engine::open_history(*instance, *folder);
    } else {
        vusk_desktop_lib::log::error(LOG_TARGET, "snapshot store unavailable: no home folder");
    }
    if (!seed_free_space(db.get())) {
        std::fprintf(stderr, "quindle-testhost: QUINDLE_TEST_FREE_SPACE takes a JSON array of free-space readings\n");
        return 1;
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
        bool malformed = false;
        const auto timing = watch_timing(malformed);
        if (malformed) {
            std::fprintf(stderr, "quindle-testhost: QUINDLE_TEST_WATCH takes a JSON object of whole milliseconds\n");
            return 1;
        }
        namespace watch = vusk_desktop_lib::watch;
        std::shared_ptr<watch::Gate> watcher;
        // The host has no window to show: the notice's default action is only logged.
        if (timing)
            watcher = watch::start(app, watch::system_poster("Quindle", [] {
                                       vusk_desktop_lib::log::info(LOG_TARGET, "the notice was clicked");
                                   }),
                                   *timing);
        (*host)->set_dispatcher(vusk_desktop_lib::dispatch::make_dispatcher(app));
        // The program's own capability decides the page's plug-in calls here as in the desktop shell.
        (*host)->set_capability_check(quindle_fw::authority_check(
            std::make_shared<const quindle_fw::Authority>(vusk_desktop_lib::config::main_capability())));
        install_opener_seam(**host);
        status = (*host)->run();
        (*host)->set_dispatcher({});
        if (watcher) watcher->close();
        gate->close();  // before the database goes
    }
    return status;
}
