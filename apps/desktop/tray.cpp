/*
 * Keeps a gauge of the space on "/" in the desktop's panel and turns menu choices into actions on
 * the program. A menu id becomes a word in word_for_menu_id(), and act() classifies the word and
 * carries it out. set_enabled() adds the item from one reading and starts a detached thread, which
 * takes a new reading every 5 s and posts only the differences to the main thread. That thread
 * goes on while `g_enabled` is set and `g_generation` is still its own number. stop() belongs
 * after the event loop and before the Desktop goes away, since the threads hold a reference to it.
 */
#include "tray.hpp"

#include <atomic>
#include <chrono>
#include <future>
#include <shared_mutex>
#include <thread>

#include <quindle_fw/gtk/host.hpp>
#include <vusk_core/monitor_space.hpp>
#include <vusk_core/platform/places.hpp>
#include <vusk_core/volume.hpp>

#include "desktop.hpp"
#include "gauge.hpp"
#include "popover.hpp"
#include "shell.hpp"

namespace vusk_desktop_lib::tray {

namespace {

namespace gtk = quindle_fw::gtk;
using namespace std::chrono_literals;

std::atomic<bool> g_enabled{false};
// Counts the times the item was added. If it is switched off and on within one 5 s sleep, the old
// refresher wakes to find `g_enabled` true again, and only the changed number tells it to end.
std::atomic<std::uint64_t> g_generation{0};
// Set once the event loop has ended: refreshers stop touching the program. A pass holds `g_alive` shared.
std::atomic<bool> g_stopped{false};
std::shared_mutex g_alive;

// The application id, as the window and the desktop entry have it, so the panel pairs them.
constexpr std::string_view ITEM_ID = vusk_core::platform::places::IDENTITY;
constexpr std::string_view ITEM_TOOLTIP = "Quindle";
constexpr auto REFRESH_EVERY = 5s;

std::optional<vusk_core::tree::VolumeInfo> read_root() { return vusk_core::volume::for_path("/"); }
std::atomic<VolumeReader> g_read_root{&read_root};

struct TrayItem {
    std::string_view id;
    std::string_view text;
};
// An id added here needs its word in word_for_menu_id(), or choosing the entry does nothing.
constexpr TrayItem TRAY_MENU[] = {{"tray-open", "Open Quindle"}, {"tray-scan", "Scan This Computer"}, {{}, {}},
                                  {"tray-settings", "Settings\u2026"}, {{}, {}}, {"tray-quit", "Quit Quindle"}};

// The item's menu-event handler: its own ids become tray words.
void on_tray_menu(Desktop& desktop, const std::string& id) {
    if (auto word = word_for_menu_id(id))
        act(desktop, *word);
}

gtk::ItemIcon icon_of(const GaugeImage& image) {
    return gtk::ItemIcon{GAUGE_SIZE, GAUGE_SIZE, std::vector<std::uint8_t>(image.begin(), image.end())};
}

// Runs `change` on the main thread and waits for it; false when the loop ended first.
template <class F>
bool on_main_awaited(Desktop& desktop, F change) {
    // The promise is shared because this function may give up and return while the posted closure
    // still exists; the closure must then not refer to anything on this stack.
    auto done = std::make_shared<std::promise<void>>();
    auto finished = done->get_future();
    desktop.host.post_to_main([done, change = std::move(change)]() mutable {
        change();
        done->set_value();
    });
    // Waits in slices of 100 ms because a loop that has ended never runs the closure. Returning
    // false lets the pass release `g_alive`, for which stop() is waiting.
    while (finished.wait_for(100ms) != std::future_status::ready)
        if (g_stopped.load())
            return false;
    return true;
}

}  // namespace

Action classify(std::string_view word) {
    if (word == "open") return Action::open;
    if (word == "scan") return Action::scan;
    if (word == "quit") return Action::quit;
    if (word == "activity") return Action::activity;
    if (word == "settings") return Action::settings;
    if (word.size() >= 3 && word.size() <= 31 && word.starts_with("go-")) return Action::go;
    return Action::none;
}

std::optional<std::string_view> word_for_menu_id(std::string_view id) {
    if (id == "tray-open") return "open";
    if (id == "tray-scan") return "scan";
    if (id == "tray-settings") return "settings";
    if (id == "tray-quit") return "quit";
    return std::nullopt;
}

Shown shown_for(const std::optional<vusk_core::tree::VolumeInfo>& volume) {
    if (!volume || volume->total == 0)
        return {};
    // The percent stays empty on purpose: an empty optional differs from any number, so the first
    // pass sends the gauge even if the reading is the same.
    return {vusk_core::monitor::size_text(volume->free), std::nullopt};
}

Refresh refresh_for(const Shown& shown, const vusk_core::tree::VolumeInfo& volume) {
    Refresh out;
    // Compares the printed text and not the bytes, so a change too small to show sends nothing
    // over to the main thread.
    if (auto title = vusk_core::monitor::size_text(volume.free); title != shown.title)
        out.title = std::move(title);
    if (const auto percent = used_percent(volume.used, volume.total); percent != shown.percent)
        out.percent = percent;
    return out;
}

bool enabled() { return g_enabled.load(); }

void set_volume_reader(VolumeReader reader) { g_read_root.store(reader ? reader : &read_root); }

void act(Desktop& desktop, std::string_view word) {
    // Happens for each word, even one that classify() does not know.
    hide_popover(desktop);
    switch (classify(word)) {
        case Action::open: show_main(desktop); break;
        case Action::scan:
            show_main(desktop);
            (void)emit_menu_to_main(desktop, "scan-mac");
            break;
        case Action::activity:
            show_main(desktop);
            (void)emit_menu_to_main(desktop, "show-activity");
            break;
        case Action::go:
            show_main(desktop);
            (void)emit_menu_to_main(desktop, word);
            break;
        case Action::settings:
            // Its failure reaches no one: only the command path reports one.
            desktop.runtime.spawn([&desktop] { (void)desktop.shell->show_settings_window(); });
            break;
        case Action::quit: desktop.host.quit(0); break;
        case Action::none: break;
    }
}

std::expected<void, std::string> set_enabled(Desktop& desktop, bool on) {
    // Also guards against a second item and a second refresher when the caller repeats itself.
    if (on == g_enabled.load())
        return {};
    auto& items = desktop.host.status_items();
    if (on) {
        gtk::StatusItemSpec spec;
        spec.id = ITEM_ID;
        for (const auto& entry : TRAY_MENU)
            spec.menu.push_back({std::string(entry.id), std::string(entry.text)});
        // One reading gives the face and the title the refresher compares against, so it never sends that title
        // again unchanged.
        const auto volume = g_read_root.load()();
        auto face = face_of(volume);
        spec.icon = icon_of(face.image);
        spec.icon_is_template = true;
        spec.title = std::move(face.title);
        spec.tooltip = ITEM_TOOLTIP;
        spec.menu_on_left_click = false;
        spec.on_menu = [&desktop](const std::string& id) { on_tray_menu(desktop, id); };
        spec.on_click = [&desktop](const gtk::ItemClick& click) { show_popover(desktop, click); };
        // On failure `g_enabled` is still false, so a later call can try again.
        if (auto added = items.add(std::move(spec)); !added)
            return added;
        // Both values have to be set before the thread starts, or its first check could find
        // itself out of date and end at once.
        g_enabled.store(true);
        const std::uint64_t generation = ++g_generation;
        try {
            std::thread([&desktop, generation, shown = shown_for(volume)]() mutable {
                start_refresher(desktop, generation, std::move(shown));
            }).detach();
        } catch (const std::system_error&) {
            // The item stays, with the face it was given.
        }
        return {};
    }
    g_enabled.store(false);
    items.remove(ITEM_ID);
    hide_popover(desktop);
    // Without the item a hidden main window would lose this way back to it, so it is shown. If its
    // visibility cannot be read, it is left as it is.
    auto visible = desktop.host.is_visible(MAIN_WINDOW);
    if (visible && !*visible)
        show_main(desktop);
    return {};
}

void start_refresher(Desktop& desktop, std::uint64_t generation, Shown shown) {
    const auto current = [generation] { return g_enabled.load() && g_generation.load() == generation; };
    while (current()) {
        // The sleep comes first since the item has just been given its face, and before the lock,
        // so that stop() never waits out a sleep.
        std::this_thread::sleep_for(REFRESH_EVERY);
        std::shared_lock alive(g_alive);
        // Checked again after the sleep: the item may have been removed and added anew meanwhile, with a
        // refresher of its own.
        if (g_stopped.load() || !current())
            return;
        if (!desktop.host.status_items().contains(ITEM_ID))
            continue;
        // A failed reading leaves the old face in place until the next pass.
        auto volume = g_read_root.load()();
        if (!volume)
            continue;
        auto refresh = refresh_for(shown, *volume);
        // Failures to set are ignored: the next change tries again.
        if (refresh.title) {
            if (!on_main_awaited(desktop, [&desktop, title = *refresh.title] {
                    (void)desktop.host.status_items().set_title(ITEM_ID, title);
                }))
                return;
            // Recorded only after the main thread has run the change, so the next pass compares
            // with what was sent.
            shown.title = std::move(*refresh.title);
        }
        if (refresh.percent) {
            auto icon = icon_of(gauge_icon(*refresh.percent / 100.0));
            if (!on_main_awaited(desktop, [&desktop, icon = std::move(icon)]() mutable {
                    (void)desktop.host.status_items().set_icon(ITEM_ID, std::move(icon), true);
                }))
                return;
            shown.percent = *refresh.percent;
        }
    }
}

void stop() {
    // The flag goes up before the lock is requested: a pass that is waiting sees it and lets go,
    // and one that starts later returns before it touches the Desktop.
    g_stopped.store(true);
    std::unique_lock wait_for_pass(g_alive);
}

}  // namespace vusk_desktop_lib::tray
