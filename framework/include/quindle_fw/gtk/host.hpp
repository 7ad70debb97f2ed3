// The WebKitGTK backend of the Host: one GtkApplication (a second launch activates the first), windows with one
// web view each, one web context for all of them, the page scheme quindle://localhost/ serving the embedded assets
// and the command scheme ipc://localhost carrying calls to the Host core. Frames reach the pages from one main-loop
// source. GTK is touched on the main thread only: other threads go through post_to_main.
#pragma once
#include <array>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <quindle_fw/assets.hpp>
#include <quindle_fw/gtk/status_item.hpp>
#include <quindle_fw/host.hpp>

typedef struct _GtkWidget GtkWidget;
typedef struct _GtkWindow GtkWindow;
typedef struct _GtkApplication GtkApplication;

namespace quindle_fw::gtk {

inline constexpr std::string_view PAGE_ORIGIN = "quindle://localhost";
inline constexpr std::string_view IPC_BASE = "ipc://localhost";

// The window manager's hint: a utility window floats above its application and stays out of the switcher.
enum class WindowType { normal, utility };

struct WindowSpec {
    std::string label;
    std::string page = "index.html";  // a path of the page scheme, fragment allowed ("index.html#settings")
    std::string title;
    int width = 800, height = 600;
    int min_width = 0, min_height = 0;
    bool visible = true;
    bool resizable = true;
    bool decorated = true;
    bool always_on_top = false;
    bool skip_taskbar = false;
    bool skip_pager = false;
    bool transparent = false;    // an RGBA visual and no painted background: the page draws its own shape
    bool all_workspaces = false;  // sticky
    WindowType type = WindowType::normal;
    std::array<std::uint8_t, 4> background{255, 255, 255, 255};  // RGBA
};

// A monitor's rectangle in physical pixels.
struct MonitorRect {
    int x = 0, y = 0, width = 0, height = 0;
};

enum class WindowEvent { focused, unfocused, close_requested, destroyed };

// Called on the main thread for each event of each window; for close_requested, returning true keeps the window.
using WindowHook = std::function<bool(const std::string& label, WindowEvent event)>;
// The first activation runs `ready` (build the windows, the setup hook); a non-empty error ends the program with
// it. Every later activation (a second launch) is a reopen.
using ReadyHook = std::function<std::expected<void, std::string>()>;
using ReopenHook = std::function<void()>;
// A key the page did not take (no field focused, no handler stopped it): keyval and GDK modifier state.
using UnhandledKeyHook = std::function<bool(const std::string& label, unsigned keyval, unsigned modifiers)>;
// A navigation away from the page (a followed link) that the web view refused: the opener decides about it.
using LinkHook = std::function<void(const std::string& label, const std::string& uri)>;

struct GtkHostOptions {
    std::string app_id;
    AssetTable assets;
    std::string csp;
    bool developer_extras = false;  // never in a release build
    bool console_to_stdout = false;
};

namespace detail {
struct GtkState;
}

class GtkHost final : public Host {
public:
    // Draws the key; GTK itself starts in run().
    [[nodiscard]] static std::unique_ptr<GtkHost> create(GtkHostOptions options);
    ~GtkHost() override;

    void on_ready(ReadyHook hook);
    void on_reopen(ReopenHook hook);
    void on_window_event(WindowHook hook);
    void on_unhandled_key(UnhandledKeyHook hook);
    void on_external_link(LinkHook hook);

    // Any thread: runs `task` on the main loop later (never inline). Dropped unrun if the loop has ended.
    void post_to_main(std::move_only_function<void()> task);
    [[nodiscard]] static bool on_main_thread();

    // ---- main thread only ----
    [[nodiscard]] std::expected<void, std::string> create_window(const WindowSpec& spec);
    [[nodiscard]] bool window_exists(std::string_view label) const;
    [[nodiscard]] std::optional<bool> is_visible(std::string_view label) const;
    void show(std::string_view label);
    void hide(std::string_view label);
    void unminimize(std::string_view label);
    void focus(std::string_view label);
    void set_skip_taskbar(std::string_view label, bool skip);
    // To (x, y) in physical pixels. X11 honours it; Wayland places toplevels itself.
    void move_to(std::string_view label, int x, int y);
    // The scale factor of the window's monitor; nothing when the window is absent or not yet realised.
    [[nodiscard]] std::optional<double> scale_factor(std::string_view label) const;
    // The monitor at a logical point (the nearest one when the point lies outside them all); none without one.
    [[nodiscard]] std::optional<MonitorRect> monitor_at(double x, double y) const;
    // Raises the window above others without asking the window manager for the focus.
    void raise(std::string_view label);
    [[nodiscard]] StatusItems& status_items();
    void set_background(std::string_view label, std::array<std::uint8_t, 4> rgba);
    void start_dragging(std::string_view label);
    [[nodiscard]] GtkWindow* native_window(std::string_view label) const;
    // The label of the focused window of the application, or "" when none of ours has the focus.
    [[nodiscard]] std::string active_window() const;
    // WebKit's editing commands ("Copy", "Paste", "Undo", ...) in the web view of `label`.
    void run_editing_command(std::string_view label, std::string_view command);
    // Puts `menubar` above the web view of `label`'s window (replacing one put there before).
    [[nodiscard]] std::expected<void, std::string> set_menu_bar(std::string_view label, GtkWidget* menubar);
    [[nodiscard]] GtkApplication* application() const;
    // Ends the loop; run() returns `code`.
    void quit(int code);
    // Ends the loop, then starts the program again with the same arguments (minus "--at-login").
    void restart();

    // A script a test build runs in a window once its page has first loaded; its awaited result is printed as
    // "probe: {result}". Release builds ignore it.
    void add_probe(std::string label, std::string async_body);

    // The original process arguments, for restart().
    void set_arguments(std::vector<std::string> argv);

protected:
    void push_impl(const std::string& window, std::span<const Frame> frames) override;
    int run_impl() override;

private:
    GtkHost(std::string key, GtkHostOptions options);
    friend struct detail::GtkState;
    std::unique_ptr<detail::GtkState> state_;
};

// Percent-free parse of a "#rrggbb" or "#rrggbbaa" colour.
[[nodiscard]] std::optional<std::array<std::uint8_t, 4>> parse_hex_color(std::string_view text);

}  // namespace quindle_fw::gtk
