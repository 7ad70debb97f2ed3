// Menu-bar items as StatusNotifierItems over the session bus (org.kde.StatusNotifierItem-PID-N, registered with
// org.kde.StatusNotifierWatcher, again whenever one appears), each with a com.canonical.dbusmenu menu. A left
// click reaches the item as Activate(x, y), a point on screen: the click handler gets a 24 x 24 logical box
// centred on it. Building, removing and setting run on the main thread; `contains` may be asked from any thread.
#pragma once
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quindle_fw::gtk {

enum class ClickKind { click, double_click, enter, move, leave };
enum class MouseButton { left, right, middle };
enum class ButtonState { up, down };

// The item's rectangle on screen, in physical pixels or in logical points.
struct ItemRect {
    double x = 0, y = 0, width = 0, height = 0;
    bool physical = true;
};

struct ItemClick {
    ClickKind kind = ClickKind::click;
    MouseButton button = MouseButton::left;
    ButtonState state = ButtonState::up;
    ItemRect rect;
};

// 4 bytes a pixel (red, green, blue, alpha), rows from the top.
struct ItemIcon {
    int width = 0, height = 0;
    std::vector<std::uint8_t> rgba;
};

struct ItemMenuEntry {
    std::string id;  // empty: a separator
    std::string text;
};

struct StatusItemSpec {
    std::string id;
    ItemIcon icon;
    bool icon_is_template = false;  // only the alpha counts: drawn in the panel's ink colour
    std::string title;              // the text beside the icon
    std::string tooltip;
    std::vector<ItemMenuEntry> menu;
    bool menu_on_left_click = false;
    std::function<void(const std::string& menu_id)> on_menu;
    std::function<void(const ItemClick&)> on_click;
};

// The template ink: light, for the dark panels most desktops draw.
inline constexpr std::uint8_t TEMPLATE_INK[3] = {0xFF, 0xFF, 0xFF};

// The icon as a StatusNotifierItem pixmap: ARGB32 in network byte order (A, R, G, B per pixel); a template
// icon keeps its alpha and takes TEMPLATE_INK for its colour.
[[nodiscard]] std::vector<std::uint8_t> to_pixmap(const ItemIcon& icon, bool is_template);

// The box a click at (x, y) physical stands for: 24 x 24 logical points at `scale`, centred on the point.
[[nodiscard]] ItemRect click_box(int x, int y, double scale);

namespace detail {
struct StatusItemsState;
}

class StatusItems {
public:
    StatusItems();
    ~StatusItems();
    StatusItems(const StatusItems&) = delete;
    StatusItems& operator=(const StatusItems&) = delete;

    // ---- main thread ----
    // Puts the item on the bus; no watcher yet is no failure (it is registered once one appears).
    [[nodiscard]] std::expected<void, std::string> add(StatusItemSpec spec);
    void remove(std::string_view id);
    [[nodiscard]] std::expected<void, std::string> set_title(std::string_view id, std::string title);
    [[nodiscard]] std::expected<void, std::string> set_icon(std::string_view id, ItemIcon icon, bool is_template);

    // ---- any thread: under the registry's lock, held only for the look-up ----
    [[nodiscard]] bool contains(std::string_view id) const;

private:
    std::unique_ptr<detail::StatusItemsState> state_;
};

}  // namespace quindle_fw::gtk
