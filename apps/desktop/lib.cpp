#include "lib.hpp"

#include <gtk/gtk.h>
#include <pthread.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <memory>

#include <quindle_fw/authority.hpp>
#include <quindle_fw/gtk/log_file.hpp>
#include <quindle_fw/gtk/services.hpp>
#include <quindle_fw/log.hpp>
#include <vusk_base/json/writer.hpp>
#include <vusk_base/try.hpp>
#include <vusk_core/platform/places.hpp>

#include "app_config.hpp"
#include "commands/engine.hpp"
#include "commands/monitor.hpp"
#include "assets_table.hpp"
#include "capability.hpp"
#include "db.hpp"
#include "dispatch.hpp"
#include "log.hpp"
#include "menu.hpp"
#include "popover.hpp"
#include "settings_reader.hpp"
#include "state.hpp"
#include "tray.hpp"
#include "watch/watcher.hpp"
#include "watch_state.hpp"

#ifdef QUINDLE_TEST_HOOKS
#include "probes.hpp"
#endif

namespace vusk_desktop_lib {

namespace {

namespace fw = quindle_fw;
namespace gtk = quindle_fw::gtk;
namespace places = vusk_core::platform::places;

constexpr std::size_t CONFIG_STACK = 8 * 1024 * 1024;

// While false, nothing posted to the main thread will run any more: waiters give up instead of hanging.
std::atomic<bool> g_loop_running{false};

// Closed before the state the watcher uses goes away.
std::shared_ptr<watch::Gate> g_watch;

// ---- the configuration, produced on a thread of its own ----

struct Generated {
    config::AppConfig config;
    fw::Capability capability;
    fw::AssetTable assets;
};

Generated generate_configuration() {
    struct Job {
        Generated out;
        bool done = false;
    } job;
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, CONFIG_STACK);
    pthread_t thread;
    const int created = pthread_create(
        &thread, &attr,
        [](void* data) -> void* {
            auto* j = static_cast<Job*>(data);
            j->out = Generated{config::app_config(), config::main_capability(), config::embedded_assets()};
            j->done = true;
            return nullptr;
        },
        &job);
    pthread_attr_destroy(&attr);
    if (created != 0) {
        std::fprintf(stderr, "unable to create thread with 8MiB stack\n");
        std::exit(101);
    }
    pthread_join(thread, nullptr);
    if (!job.done) {
        std::fprintf(stderr, "the generated configuration failed during its creation\n");
        std::exit(101);
    }
    return std::move(job.out);
}

// ---- the log service ----

gtk::LogFile* g_log = nullptr;  // lives as long as the process once set

gtk::Level level_of(std::string_view word) {
    if (word == "ERROR") return gtk::Level::error;
    if (word == "WARN") return gtk::Level::warn;
    if (word == "DEBUG") return gtk::Level::debug;
    return gtk::Level::info;
}

std::string log_folder() {
    if (auto folder = places::logs_folder()) return std::move(*folder);
    return "/tmp/.local/state/" + std::string(places::IDENTITY) + "/logs";  // no home at all
}


// ---- what commands ask of the windows, carried to the main thread ----

// Runs `f` on the main thread and waits for it on the blocking pool. A task dropped before it ran (the loop
// ended) answers "receiving on a closed channel".
template <class F>
std::expected<void, std::string> on_main_and_wait(Desktop& d, F f) {
    auto promise = std::make_shared<std::promise<std::expected<void, std::string>>>();
    auto future = promise->get_future();
    d.host.post_to_main([promise, f = std::move(f)]() mutable { promise->set_value(f()); });
    return d.runtime.block_on_pool([&]() -> std::expected<void, std::string> {
        using namespace std::chrono_literals;
        while (future.wait_for(100ms) != std::future_status::ready)
            if (!g_loop_running.load())
                return std::unexpected("receiving on a closed channel");
        try {
            return future.get();
        } catch (...) {
            return std::unexpected("receiving on a closed channel");
        }
    });
}

class DesktopShell final : public Shell {
public:
    Desktop* desktop = nullptr;

    std::expected<void, std::string> show_settings_window() override {
        return on_main_and_wait(*desktop, [d = desktop] { return vusk_desktop_lib::show_settings_window(*d); });
    }
    std::expected<void, std::string> set_menu_bar(bool enabled) override {
        return on_main_and_wait(*desktop, [d = desktop, enabled] { return tray::set_enabled(*d, enabled); });
    }
    void tray_act(std::string word) override {
        desktop->host.post_to_main([d = desktop, word = std::move(word)] { tray::act(*d, word); });
    }
    void hide_popover() override {
        desktop->host.post_to_main([d = desktop] { tray::hide_popover(*d); });
    }
};

// ---- one instance per data folder ----

using Instance = std::expected<commands::engine::InstanceLock, std::string>;

// A second instance on the same session bus never gets here: GtkApplication hands its start to the first, which
// shows its window. One on another bus (another login, a remote session) finds the data folder locked: it says
// so and ends before it opens the history or makes a window. A lock that cannot be taken for another reason ends
// the start the same way, with what failed: no history is ever served without it.
bool refused_start(const Instance& instance, const std::optional<std::string>& folder) {
    if (!folder || instance) return false;
    const bool second = instance.error() == commands::engine::ALREADY_RUNNING;
    std::string secondary;
    if (second) {
        log::warn(LOG_TARGET, "another instance has the data folder " + *folder + ": this one ends");
        secondary = "It is open in another session of this computer, with the same data folder (" + *folder +
                    "). Use Quindle there, or quit it there and open Quindle again.";
    } else {
        log::error(LOG_TARGET, "the data folder " + *folder + " could not be locked: " + instance.error());
        secondary = instance.error() + " Quindle keeps its history in " + *folder +
                    "; make that folder reachable, then open Quindle again.";
    }
    GtkWidget* dialog = gtk_message_dialog_new(
        nullptr, GTK_DIALOG_MODAL, second ? GTK_MESSAGE_INFO : GTK_MESSAGE_ERROR, GTK_BUTTONS_OK, "%s",
        second ? std::string(commands::engine::ALREADY_RUNNING).c_str() : "Quindle could not open its data folder.");
    gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s", secondary.c_str());
    gtk_window_set_title(GTK_WINDOW(dialog), std::string(config::PRODUCT_NAME).c_str());
    gtk_dialog_run(GTK_DIALOG(dialog));
    gtk_widget_destroy(dialog);
    return true;
}

// ---- the setup hook ----

std::expected<void, std::string> on_setup(Desktop& d, std::unique_ptr<db::Db>& db,
                                          std::shared_ptr<commands::monitor::SamplerGate>& sampler_gate,
                                          const Instance& instance) {
    // 1. The application menu, in the main window.
    GtkWidget* bar = VUSK_TRY(menu::build_app_menu(d));
    VUSK_TRY(d.host.set_menu_bar("main", bar));
    if (auto* accels = static_cast<GtkAccelGroup*>(g_object_get_data(G_OBJECT(bar), "quindle-accels")))
        gtk_window_add_accel_group(d.host.native_window("main"), accels);

    // 2. The data folder, locked before start-up went this far (refused_start).
    const auto& folder = d.app.data_folder;
    if (!folder) {
        log::error(LOG_TARGET, "no app data directory: no home folder could be found");
    } else if ((db = commands::engine::open_history(*instance, *folder))) {
        // 3. to 5. The database, snapshot retention and the repairs (commands/engine.hpp). 6. Registered before
        // the background threads start.
        d.app.db = db.get();
    }
    // 7. The free-space sampler, once the database is registered (or known to be absent).
    auto sampler = commands::monitor::hooks_for(
        d.app, commands::monitor::system_notifier(std::string(config::PRODUCT_NAME)),
        [folder](std::string_view key, bool fallback) { return settings::setting_flag(folder, key, fallback); });
    sampler_gate = commands::monitor::start_sampler(std::move(sampler));
    if (!sampler_gate)
        return std::unexpected(std::string("failed to spawn thread"));
    // 8. The background watcher; without its thread the application runs on without it.
    g_watch = watch::start(d.app, watch::system_poster(std::string(config::PRODUCT_NAME),
                                                       [shell = d.shell] { if (shell) shell->tray_act("open"); }));

    // 9. The menu-bar item and "--at-login".
    if (settings::setting_flag(folder, "menuBarHelper", false)) {
        if (auto added = tray::set_enabled(d, true); !added)
            log::warn(LOG_TARGET, "the menu bar item could not be added: " + added.error());
        if (d.at_login)
            hide_main(d);
        else
            show_main(d);
    } else {
        show_main(d);
    }
    log::info(LOG_TARGET, "setup finished");
    return {};
}

}  // namespace

bool launched_at_login(std::span<const std::string> args) {
    for (const auto& a : args)
        if (a == AT_LOGIN)
            return true;
    return false;
}

// A key the Settings window's page let go: Escape or Control+W closes the window, as its close button does.
bool on_settings_key(Desktop& d, unsigned keyval, unsigned modifiers) {
    constexpr unsigned HELD = GDK_CONTROL_MASK | GDK_SHIFT_MASK | GDK_MOD1_MASK | GDK_SUPER_MASK | GDK_META_MASK;
    const unsigned held = modifiers & HELD;
    const bool close = (keyval == GDK_KEY_Escape && held == 0) ||
                       ((keyval == GDK_KEY_w || keyval == GDK_KEY_W) && held == GDK_CONTROL_MASK);
    GtkWindow* window = close ? d.host.native_window("settings") : nullptr;
    if (!window)
        return false;
    gtk_window_close(window);
    return true;
}

bool on_window_event(Desktop& d, const std::string& label, gtk::WindowEvent event) {
    if (label == tray::POPOVER)
        tray::on_popover_window_event(d, event);
    if (label != "main")
        return false;
    if (event == gtk::WindowEvent::focused) {
        std::string route;
        {
            std::scoped_lock lock(watch::state_lock());
            auto state = watch::load_watch_state(d.app.data_folder);
            if (!state.pending)
                return false;
            route = *state.pending;
            state.pending.reset();
            watch::save_watch_state(d.app.data_folder, state);
        }
        (void)emit_menu_to_main(d, "go-" + route);
        return false;
    }
    if (event == gtk::WindowEvent::close_requested && tray::enabled()) {
        hide_main(d);
        return true;
    }
    return false;
}

int run(int argc, char** argv) {
    std::vector<std::string> args(argv, argv + argc);
    const bool at_login = launched_at_login(args);
    Generated generated = generate_configuration();

    gtk::GtkHostOptions options;
    options.app_id = generated.config.identifier;
    options.assets = generated.assets;
    options.csp = generated.config.csp;
#if !defined(NDEBUG)
    // Debug builds only: the inspector and console lines for whoever runs them with QUINDLE_DEVTOOLS=1.
    options.developer_extras = std::getenv("QUINDLE_DEVTOOLS") != nullptr;
    options.console_to_stdout = options.developer_extras;
#endif
    auto host = gtk::GtkHost::create(std::move(options));
    if (!host) {
        std::fprintf(stderr, "Quindle failed to start: the session key could not be drawn\n");
        return 1;
    }
    host->set_arguments(args);
    auto authority = std::make_shared<const fw::Authority>(std::move(generated.capability));
    host->set_capability_check(fw::authority_check(authority));

    AppState state;
    std::unique_ptr<db::Db> db;
    std::shared_ptr<commands::monitor::SamplerGate> sampler_gate;
    const auto folder = places::data_folder();
    // Taken before anything reads or writes the data folder, and held until the process ends.
    const Instance instance = folder ? commands::engine::InstanceLock::take(*folder)
                                     : Instance(std::unexpect, "there is no data folder");
    bool second = false;
    DesktopShell shell;
    int code = 0;
    {
        // Joined before the state, the database and the host it serves go away.
        fw::Runtime runtime;

        // The plug-in services, in their order.
        gtk::install_dialogs(*host);
        gtk::install_opener(*host, authority);
        gtk::install_clipboard(*host);
        gtk::install_notifications(*host, generated.config.product_name);
        gtk::install_store(*host, folder);
        gtk::install_process(*host);
        auto& window_state = gtk::install_window_state(
            *host, folder.value_or(log_folder()) + "/" + ".window-state.json", {"menubar"});
        gtk::install_updater(*host,
                             {generated.config.updater.endpoints, generated.config.updater.public_key,
                              generated.config.version},
                             runtime);
        // Launch at login is the XDG autostart entry with "--at-login" that login_item_set writes; the page is
        // granted nothing of it.
        static gtk::LogFile log_file(log_folder(), "Quindle.log");
        g_log = &log_file;
        gtk::install_log(*host, log_file);
        log::set_sink([](std::string_view level, std::string_view target, std::string_view text) {
            g_log->write(level_of(level), target, text);
        });
        fw::set_log_sink([](std::string_view line) { g_log->write(gtk::Level::error, "quindle_fw", line); });
        gtk::install_window_ops(*host);

        App app{*host, runtime, state, nullptr, folder, &shell};
        Desktop desktop{*host, app, runtime, &shell, at_login};
        shell.desktop = &desktop;

        host->set_dispatcher(dispatch::make_dispatcher(app));
        host->on_window_event(
            [&desktop](const std::string& label, gtk::WindowEvent e) { return on_window_event(desktop, label, e); });
        host->on_reopen([&desktop] { show_main(desktop); });
        host->on_unhandled_key([&desktop](const std::string& label, unsigned keyval, unsigned modifiers) {
            constexpr unsigned HELD = GDK_CONTROL_MASK | GDK_MOD1_MASK | GDK_SUPER_MASK | GDK_META_MASK;
            if (label == "settings")
                return on_settings_key(desktop, keyval, modifiers);
            return label == "main" && (modifiers & HELD) == 0 && menu::on_bare_key(desktop, keyval);
        });
        host->on_ready([&]() -> std::expected<void, std::string> {
            if (refused_start(instance, folder)) {
                second = true;
                return std::unexpected(instance.error());
            }
            for (const auto& w : generated.config.windows) {
                if (auto made = host->create_window(window_spec(w)); !made)
                    return made;
                window_state.track(*host, w.label);
            }
            return on_setup(desktop, db, sampler_gate, instance);
        });
#ifdef QUINDLE_TEST_HOOKS
        add_window_probes(*host);
#endif
        g_loop_running.store(true);
        code = host->run();
        g_loop_running.store(false);
        if (sampler_gate)
            sampler_gate->close();  // a running pass ends before the state and the database go
        tray::stop();
        if (!second) window_state.save();  // the first instance's windows are not this one's to record
        if (g_watch) g_watch->close();
        host->set_dispatcher({});
        app.db = nullptr;
    }
    return code;
}

}  // namespace vusk_desktop_lib
