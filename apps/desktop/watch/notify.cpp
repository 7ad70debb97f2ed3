/*
 * Sends notices to the desktop through libnotify and state changes to the application's windows.
 * system_poster returns a function that cleans the texts with server_text, asks the server whether
 * it reads markup, and shows a notification whose default action runs the given callback.
 * Initialisation happens once per process and is shared by the posters.
 */
#include "notify.hpp"

#include <libnotify/notify.h>

#include <memory>
#include <mutex>

#include "notices.hpp"

namespace vusk_desktop_lib::watch {

namespace {

// The caller of notify_get_server_caps owns both the list and its strings, hence the full free.
bool server_reads_markup() {
    GList* caps = notify_get_server_caps();
    bool markup = false;
    for (GList* c = caps; c; c = c->next)
        if (c->data && std::string_view(static_cast<const char*>(c->data)) == "body-markup") markup = true;
    g_list_free_full(caps, g_free);
    return markup;
}

// Gives the callback a fixed address that can pass through libnotify's untyped data pointer.
struct Action {
    std::function<void()> run;
};

}  // namespace

NoticeText server_text(const std::string& title, const std::string& body, bool markup) {
    // Controls go first, then the body is escaped, so the escaping works on valid UTF-8.
    NoticeText out{without_controls(title), without_controls(body)};
    if (markup) {
        gchar* escaped = g_markup_escape_text(out.body.c_str(), -1);
        out.body = escaped;
        g_free(escaped);
    }
    return out;
}

Poster system_poster(const std::string& app_name, std::function<void()> on_default) {
    static std::once_flag once;
    static bool ready = false;
    // Only the first call initialises, so the app_name of a later call has no effect.
    std::call_once(once, [&] { ready = notify_is_initted() || notify_init(app_name.c_str()); });
    auto action = std::make_shared<Action>(Action{std::move(on_default)});
    return [action](const std::string& title, const std::string& body) {
        if (!ready) return;
        // The capabilities are asked for at each post, not remembered.
        const auto text = server_text(title, body, server_reads_markup());
        NotifyNotification* n = notify_notification_new(text.title.c_str(), text.body.c_str(), nullptr);
        if (action->run)
            notify_notification_add_action(
                n, "default", "Open Quindle",
                [](NotifyNotification*, char*, gpointer data) { static_cast<Action*>(data)->run(); },
                action.get(), nullptr);
        // Kept until the server closes it, so a click can still reach the action.
        g_signal_connect(n, "closed", G_CALLBACK(+[](NotifyNotification* self, gpointer) { g_object_unref(self); }),
                         nullptr);
        GError* error = nullptr;
        if (!notify_notification_show(n, &error)) g_object_unref(n);
        g_clear_error(&error);
    };
}

bool emit_watch_changed(quindle_fw::Host& host, const WatchState& state) {
    return host.emit("*", CHANGED_EVENT, json::encode(state));
}

}  // namespace vusk_desktop_lib::watch
