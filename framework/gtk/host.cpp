/*
 * Shows the program's pages in WebKitGTK windows and connects them to the host over two custom
 * schemes. One scheme serves the embedded assets; the other takes commands, which are checked,
 * passed to Host::handle and answered from the main loop. Frames travel the other way: push_impl
 * queues them under a mutex, flush sorts them into windows, and deliver runs them as script once
 * the page has loaded. GtkState is shared by the signal handlers, and only its outbox and flag are
 * locked. Windows can be created once the loop has started, because the web context is made at
 * startup.
 */
#include <quindle_fw/gtk/host.hpp>

#include <glib-unix.h>
#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <sodium.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <optional>
#include <mutex>
#include <thread>

#include <quindle_fw/log.hpp>
#include <vusk_base/json/writer.hpp>

#include "body.hpp"
#include "gobject.hpp"

namespace quindle_fw::gtk {

namespace {

// The trailing slash matters for the prefix tests below: without it, a host name that merely
// begins with "localhost" would pass too.
constexpr std::string_view PAGE_PREFIX = "quindle://localhost/";

// Set by GtkHost::create, so create must run on the thread that later runs the loop;
// on_main_thread compares against it.
std::thread::id g_main_thread;

struct MainTask {
    std::move_only_function<void()> run;
};

// Exceptions end here, because they must not unwind through GLib's C code. The return value
// removes the source, so a task runs once.
gboolean run_main_task(gpointer data) {
    auto* task = static_cast<MainTask*>(data);
    try {
        task->run();
    } catch (const std::exception& e) {
        log_error(std::string("a main-thread task threw: ") + e.what());
    } catch (...) {
        log_error("a main-thread task threw");
    }
    return G_SOURCE_REMOVE;
}

// May be called from any thread, since GLib locks the main context when a source is added. The
// task is freed by the destroy callback and not by run_main_task, so it is also released if the
// source is removed before it ran.
void post(std::move_only_function<void()> task) {
    g_idle_add_full(G_PRIORITY_DEFAULT, run_main_task, new MainTask{std::move(task)},
                    [](gpointer data) { delete static_cast<MainTask*>(data); });
}

// Gives 32 hex digits for 16 random bytes; the buffer of 33 has room for the NUL. sodium_init must
// have succeeded before, which create sees to.
std::string hex_key() {
    unsigned char bytes[16];
    randombytes_buf(bytes, sizeof bytes);
    char hex[sizeof bytes * 2 + 1];
    sodium_bin2hex(hex, sizeof hex, bytes, sizeof bytes);
    return hex;
}

// GDK wants 0 to 1 where the array has 0 to 255, alpha last: 255 becomes 1.0 and 51 becomes 0.2.
GdkRGBA to_gdk(std::array<std::uint8_t, 4> c) {
    return GdkRGBA{c[0] / 255.0, c[1] / 255.0, c[2] / 255.0, c[3] / 255.0};
}

// The JavaScript string literal of `text` (JSON's form is one).
std::string js_string(std::string_view text) {
    std::string out;
    vusk_base::json::append_quoted(out, text);
    return out;
}

void finish(WebKitURISchemeRequest* request, int status, std::string_view content_type, std::string body,
            const std::vector<std::pair<std::string, std::string>>& headers) {
    // g_bytes_new copies the body, and the stream holds its own reference to the copy, so the
    // string and our reference may both go before WebKit reads the answer.
    GBytes* bytes = g_bytes_new(body.data(), body.size());
    detail::GRef<GInputStream> stream(g_memory_input_stream_new_from_bytes(bytes));
    g_bytes_unref(bytes);
    detail::GRef<WebKitURISchemeResponse> response(
        webkit_uri_scheme_response_new(stream.get(), static_cast<gint64>(body.size())));
    webkit_uri_scheme_response_set_status(response.get(), static_cast<guint>(status),
                                          soup_status_get_phrase(static_cast<guint>(status)));
    // An empty type means no type at all, as in the 204 reply to a preflight request.
    if (!content_type.empty())
        webkit_uri_scheme_response_set_content_type(response.get(), std::string(content_type).c_str());
    SoupMessageHeaders* h = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    for (const auto& [name, value] : headers)
        soup_message_headers_append(h, name.c_str(), value.c_str());
    // The headers given here replace the response's own, Content-Type included: without it the page cannot tell
    // a binary answer (view_slice) from JSON.
    if (!content_type.empty()) soup_message_headers_replace(h, "Content-Type", std::string(content_type).c_str());
    webkit_uri_scheme_response_set_http_headers(response.get(), h);  // takes ownership
    webkit_uri_scheme_request_finish_with_response(request, response.get());
}

// 64 MiB, or 67,108,864 bytes, is the largest command body accepted; serve_ipc hands this limit to
// read_body.
constexpr std::size_t MAX_BODY = 64 * 1024 * 1024;

}  // namespace

namespace detail {

// Reads in chunks of 16 KiB until the stream ends, blocking the calling thread meanwhile. The
// limit is tested after each append: a body of exactly `max_bytes` passes, and the buffer can grow
// past the limit by at most one chunk before the refusal.
std::expected<std::string, int> read_body(GInputStream* stream, std::size_t max_bytes) {
    std::string body;
    if (!stream)
        return body;
    char buf[16384];
    for (;;) {
        const gssize n = g_input_stream_read(stream, buf, sizeof buf, nullptr, nullptr);
        if (n == 0)
            return body;
        // A body cut short is not the caller's arguments: the command must not run on what arrived.
        if (n < 0)
            return std::unexpected(400);
        body.append(buf, static_cast<std::size_t>(n));
        if (body.size() > max_bytes)
            return std::unexpected(413);
    }
}

}  // namespace detail

namespace {

}  // namespace

namespace detail {

// What is kept for one window. The widget pointers are borrowed from GTK's widget tree, while the
// style providers are owned here. A null `window` marks a window that is already being destroyed.
struct WindowRec {
    std::string label;
    GtkWidget* window = nullptr;  // owned by GTK (a toplevel); cleared on destroy
    GtkWidget* box = nullptr;
    GtkWidget* view = nullptr;
    GtkWidget* menubar = nullptr;
    GRef<GtkCssProvider> css;
    GRef<GtkCssProvider> menu_css;  // the menu bar's labels, in a colour that reads on the window's background
    // Remembered so that a menu bar installed later can still be given a matching text colour.
    std::optional<std::array<std::uint8_t, 4>> background;
    // False from the start of a load until it finishes; frames pile up in `held` meanwhile.
    bool page_ready = false;
    std::vector<std::string> held;  // frames waiting for the page to finish loading
};

// The state behind GtkHost. Its address is the user data of the signal handlers and scheme
// callbacks, so they must be disconnected or finished before it goes away.
struct GtkState {
    GtkHost& host;
    GtkHostOptions options;
    Assets assets;
    GRef<WebKitWebContext> context;
    GtkApplication* app = nullptr;
    bool activated = false;
    int exit_code = 0;
    bool restart = false;
    std::vector<std::string> argv;

    // Keyed by label; std::less<> lets find look up a string_view without building a string.
    std::map<std::string, std::unique_ptr<WindowRec>, std::less<>> windows;

    ReadyHook ready;
    ReopenHook reopen;
    WindowHook window_hook;
    UnhandledKeyHook key_hook;
    LinkHook link_hook;

    std::mutex frames_mutex;  // outbox and scheduled
    // Frames by window label, in the order they were pushed. Threads other than the main one may
    // add to it.
    std::map<std::string, std::vector<std::string>> outbox;
    // True while a flush is waiting in the main loop, so a burst of pushes posts a single task.
    bool scheduled = false;

    std::vector<std::pair<std::string, std::string>> probes;  // (label, script), each run once

    StatusItems status_items;

    // `assets` is built from the member `options`, which works because `options` is declared
    // first; `o` has been moved from by then.
    GtkState(GtkHost& h, GtkHostOptions o) : host(h), options(std::move(o)), assets(options.assets) {}

    // Also answers null for a record whose window is gone but which on_destroy has not erased yet,
    // so callers may use `rec->window` without a test.
    WindowRec* find(std::string_view label) const {
        auto it = windows.find(label);
        return it == windows.end() || !it->second->window ? nullptr : it->second.get();
    }
    // Signal handlers are given a widget and not a label, so they find their record this way.
    WindowRec* by_view(WebKitWebView* view) const {
        for (const auto& [label, rec] : windows)
            if (rec->view == GTK_WIDGET(view))
                return rec.get();
        return nullptr;
    }
    WindowRec* by_window(GtkWidget* window) const {
        for (const auto& [label, rec] : windows)
            if (rec->window == window)
                return rec.get();
        return nullptr;
    }

    // ---- frames: one main-loop source delivers everything queued since it last ran ----
    void flush() {
        std::map<std::string, std::vector<std::string>> batch;
        {
            // Only the swap happens under the lock, so pushing threads never wait for script to be
            // built. The flag is cleared in the same step: a frame pushed afterwards finds it
            // false and posts a new flush, and none is left behind.
            std::scoped_lock lock(frames_mutex);
            batch.swap(outbox);
            scheduled = false;
        }
        for (auto& [label, frames] : batch) {
            WindowRec* rec = find(label);
            if (!rec)
                continue;  // the window is gone; so is its page
            // Frames always pass through `held`, so those from before the page was ready go out
            // ahead of newer ones.
            for (auto& f : frames)
                rec->held.push_back(std::move(f));
            if (rec->page_ready)
                deliver(*rec);
        }
    }

    void deliver(WindowRec& rec) {
        if (rec.held.empty())
            return;
        // The frames are pasted in as JavaScript expressions: two frames {"a":1} and {"b":2}
        // become push([{"a":1},{"b":2}]). Each must therefore be valid JSON. The test in front
        // makes the script do nothing on a page without the host object.
        std::string script = "window.__QUINDLE_HOST__&&window.__QUINDLE_HOST__.push([";
        for (std::size_t i = 0; i < rec.held.size(); ++i) {
            if (i)
                script.push_back(',');
            script.append(rec.held[i]);
        }
        script.append("]);");
        // Cleared before the script has run. The evaluation is asynchronous and has no callback,
        // so frames are sent once and not repeated on failure.
        rec.held.clear();
        webkit_web_view_evaluate_javascript(WEBKIT_WEB_VIEW(rec.view), script.data(),
                                            static_cast<gssize>(script.size()), nullptr, nullptr, nullptr, nullptr,
                                            nullptr);
    }

    // ---- the page scheme ----
    static void serve_page(WebKitURISchemeRequest* request, gpointer data) {
        auto* self = static_cast<GtkState*>(data);
        std::string path = webkit_uri_scheme_request_get_path(request) ? webkit_uri_scheme_request_get_path(request) : "/";
        if (path.empty() || path == "/")
            path = "/index.html";
        // With no-store, loads come back here, so the index page gets a new nonce and not a stored
        // one.
        const std::vector<std::pair<std::string, std::string>> no_store{{"Cache-Control", "no-store"}};
        // The index page needs its nonce and policy, so it goes through Assets::page; the other
        // files are a plain lookup.
        if (path == "/index.html") {
            if (auto page = self->assets.page(path, self->options.csp)) {
                auto headers = no_store;
                headers.emplace_back("Content-Security-Policy", page->csp);
                std::string body(page->served.body.begin(), page->served.body.end());
                return finish(request, 200, page->served.content_type, std::move(body), headers);
            }
        } else if (auto served = self->assets.lookup(path)) {
            std::string body(served->body.begin(), served->body.end());
            return finish(request, 200, served->content_type, std::move(body), no_store);
        }
        // Reached for an unknown path and also when the index page itself could not be produced.
        finish(request, 404, "text/plain;charset=utf-8", "Not Found", no_store);
    }

    // ---- the command scheme ----
    static void serve_ipc(WebKitURISchemeRequest* request, gpointer data) {
        auto* self = static_cast<GtkState*>(data);
        // The page and the command scheme are different origins, so the page's requests need these
        // headers. Refusals carry them too, otherwise the page could not read the status.
        const std::vector<std::pair<std::string, std::string>> cors{
            {"Access-Control-Allow-Origin", std::string(PAGE_ORIGIN)},
            {"Access-Control-Allow-Headers", "Content-Type"},
            {"Access-Control-Allow-Methods", "POST"},
            {"Cache-Control", "no-store"}};
        const std::string method =
            webkit_uri_scheme_request_get_http_method(request) ? webkit_uri_scheme_request_get_http_method(request) : "";
        // A preflight request runs no command, so it is answered before the checks.
        if (method == "OPTIONS")
            return finish(request, 204, "", "", cors);
        auto refuse = [&] { finish(request, 403, "text/plain;charset=utf-8", std::string(REFUSED_TEXT), cors); };

        // Only a web view of ours that shows our page may call in, and only under its own label.
        WebKitWebView* view = webkit_uri_scheme_request_get_web_view(request);
        WindowRec* rec = view ? self->by_view(view) : nullptr;
        const char* shown = view ? webkit_web_view_get_uri(view) : nullptr;
        // The test uses the address the view is showing, not something the request says about
        // itself. A view that has no record here is refused as well.
        if (!rec || !shown || !std::string_view(shown).starts_with(PAGE_PREFIX) || method != "POST")
            return refuse();

        // The query stays encoded until it has been split. Decoded too early, a "%26" inside a
        // value would turn into "&" and cut that value in two.
        GUri* uri = g_uri_parse(webkit_uri_scheme_request_get_uri(request), G_URI_FLAGS_ENCODED_QUERY, nullptr);
        if (!uri)
            return refuse();
        Request call;
        call.path = g_uri_get_path(uri) ? g_uri_get_path(uri) : "";  // GUri has decoded it
        if (const char* query = g_uri_get_query(uri)) {
            // The table owns its strings, so they are copied into the call before it is released.
            if (GHashTable* params = g_uri_parse_params(query, -1, "&", G_URI_PARAMS_NONE, nullptr)) {
                if (auto* w = static_cast<const char*>(g_hash_table_lookup(params, "w")))
                    call.window = w;
                if (auto* k = static_cast<const char*>(g_hash_table_lookup(params, "k")))
                    call.key = k;
                g_hash_table_unref(params);
            }
        }
        g_uri_unref(uri);
        // The label in the query has to be that of the window the request came from, so one window
        // can't speak for another.
        if (call.window != rec->label)
            return refuse();

        SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request);
        const char* origin = headers ? soup_message_headers_get_one(headers, "Origin") : nullptr;
        // WebKit leaves the Origin out of some same-context requests; the web view check above already placed
        // the caller on our page, so a missing one stands for it.
        call.origin = origin ? std::string(origin) : std::string(PAGE_ORIGIN);
        const char* type = headers ? soup_message_headers_get_content_type(headers, nullptr) : nullptr;
        call.content_type = type ? type : "";
        // WebKit hands over a reference to the stream, which the handle adopts. A request without
        // a body gives null, and read_body turns that into empty text.
        const detail::GRef<GInputStream> stream(webkit_uri_scheme_request_get_http_body(request));
        auto body = detail::read_body(stream.get(), MAX_BODY);
        if (!body)
            return finish(request, body.error(), "text/plain;charset=utf-8",
                          body.error() == 413 ? "Payload Too Large" : "Bad Request", cors);
        call.body = std::move(*body);

        // The answer may come after this function has returned, and from another thread. The
        // reference keeps the request alive until then, and post brings the reply back to the main
        // loop. Reference and unref are paired, so the callback has to run exactly once: never
        // would leak the request, twice would release a reference we do not hold.
        g_object_ref(request);
        self->host.handle(std::move(call), [request, cors](Response response) mutable {
            // The captured headers are moved on here, which is a second reason for the callback to
            // run just once.
            post([request, cors = std::move(cors), response = std::move(response)]() mutable {
                finish(request, response.status, response.content_type, std::move(response.body), cors);
                g_object_unref(request);
            });
        });
    }

    // ---- web view signals ----
    static gboolean on_decide_policy(WebKitWebView* view, WebKitPolicyDecision* decision,
                                     WebKitPolicyDecisionType type, gpointer data) {
        auto* self = static_cast<GtkState*>(data);
        // For other decisions, such as those about responses, FALSE leaves WebKit to its default.
        if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
            type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)
            return FALSE;
        auto* action = webkit_navigation_policy_decision_get_navigation_action(
            WEBKIT_NAVIGATION_POLICY_DECISION(decision));
        const char* raw = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
        const std::string uri = raw ? raw : "";
        // Our own page may load in place. A request for a new window is ignored even when it
        // points at our page.
        if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && uri.starts_with(PAGE_PREFIX)) {
            webkit_policy_decision_use(decision);
            return TRUE;
        }
        webkit_policy_decision_ignore(decision);
        if ((uri.starts_with("http://") || uri.starts_with("https://")) && self->link_hook) {
            WindowRec* rec = self->by_view(view);
            // An http or https link is not opened here but handed to the hook, with an empty label
            // if the view has no record. Other schemes are dropped silently.
            self->link_hook(rec ? rec->label : std::string(), uri);
        }
        return TRUE;
    }

    // Null tells WebKit that no new web view will be made, so a page can't open windows by script.
    static GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }

    // A crashed or killed web process leaves a blank window: the page starts again.
    static void on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason, gpointer) {
        // The reload goes through on_load_changed again, which drops frames meant for the old
        // page.
        webkit_web_view_reload(view);
    }

    static void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
        auto* self = static_cast<GtkState*>(data);
        WindowRec* rec = self->by_view(view);
        if (!rec)
            return;
        if (event == WEBKIT_LOAD_STARTED) {
            // A new page starts a new stream: frames for the page it replaces must not reach it.
            rec->page_ready = false;
            rec->held.clear();
        } else if (event == WEBKIT_LOAD_FINISHED) {
            // Marked ready first, then the frames that gathered during the load go out, and probes
            // run last, when the page already has them.
            rec->page_ready = true;
            self->deliver(*rec);
            self->run_probe(*rec);
        }
    }

    void run_probe(WindowRec& rec) {
#ifdef QUINDLE_TEST_HOOKS
        // Matching probes are taken off the list before any of them runs, so a later reload of the
        // same window does not run them again.
        std::vector<std::string> bodies;
        for (auto it = probes.begin(); it != probes.end();)
            if (it->first == rec.label) {
                bodies.push_back(std::move(it->second));
                it = probes.erase(it);
            } else {
                ++it;
            }
        for (const auto& body : bodies) {
            // The -1 says that the script ends at its NUL. The reply arrives later in the
            // callback, by which time `bodies` is gone.
            webkit_web_view_call_async_javascript_function(
                WEBKIT_WEB_VIEW(rec.view), body.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
                [](GObject* object, GAsyncResult* result, gpointer) {
                    GError* error = nullptr;
                    JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(object),
                                                                                          result, &error);
                    // A null value means the script failed and `error` is set; otherwise the value
                    // is ours to release.
                    if (!value) {
                        std::printf("probe: error %s\n", error ? error->message : "?");
                        g_clear_error(&error);
                    } else {
                        GFree<char> text(jsc_value_to_string(value));
                        std::printf("probe: %s\n", text ? text.get() : "");
                        g_object_unref(value);
                    }
                    // Output to a pipe is buffered, so without this a reader would see the line
                    // only much later.
                    std::fflush(stdout);
                },
                nullptr);
        }
#else
        (void)rec;
#endif
    }

    // ---- window signals ----
    bool tell(GtkWidget* window, WindowEvent event) {
        WindowRec* rec = by_window(window);
        if (!rec || !window_hook)
            return false;
        const std::string label = rec->label;  // the hook may destroy the record
        // The hook's answer matters for close requests alone; the focus handlers ignore it and
        // return FALSE so that GTK's own focus handling goes on.
        return window_hook(label, event);
    }
    static gboolean on_focus_in(GtkWidget* w, GdkEvent*, gpointer data) {
        static_cast<GtkState*>(data)->tell(w, WindowEvent::focused);
        return FALSE;
    }
    static gboolean on_focus_out(GtkWidget* w, GdkEvent*, gpointer data) {
        static_cast<GtkState*>(data)->tell(w, WindowEvent::unfocused);
        return FALSE;
    }
    static gboolean on_delete(GtkWidget* w, GdkEvent*, gpointer data) {
        // TRUE stops GTK from destroying the window, so the hook can keep it open by returning
        // true. With no hook set, the window closes.
        return static_cast<GtkState*>(data)->tell(w, WindowEvent::close_requested) ? TRUE : FALSE;
    }
    static void on_destroy(GtkWidget* w, gpointer data) {
        auto* self = static_cast<GtkState*>(data);
        WindowRec* rec = self->by_window(w);
        if (!rec)
            return;
        const std::string label = rec->label;
        // From here on find no longer returns this record, so a hook that asks for the window is
        // told it is gone. The label was copied first because it is still needed after the record
        // changes hands.
        rec->window = nullptr;
        rec->view = nullptr;
        self->host.remove_window(label);
        if (self->window_hook)
            self->window_hook(label, WindowEvent::destroyed);
        // The record goes last. Until then the label still counts as taken, and a hook that tries
        // to create a window with the same label gets an error from create_window.
        self->windows.erase(label);
    }

    // Bare keys (no Control, Alt or Super) go to the page first. WebKit hands a key the page did not take (no
    // field focused, no handler stopped it) back through the web view's own signal, where this handler runs
    // after WebKit's; so typing in the page's fields never triggers a menu item.
    static gboolean on_unhandled_key(GtkWidget* view, GdkEventKey* event, gpointer data) {
        auto* self = static_cast<GtkState*>(data);
        WindowRec* rec = self->by_view(WEBKIT_WEB_VIEW(view));
        if (!rec || !self->key_hook)
            return FALSE;
        // Copied because the hook may close the window, and the record with it.
        const std::string label = rec->label;
        // TRUE marks the key as used and stops the signal.
        return self->key_hook(label, event->keyval, event->state) ? TRUE : FALSE;
    }

    static void on_activate(GApplication*, gpointer data) {
        auto* self = static_cast<GtkState*>(data);
        // The first activation starts the program. Later ones, such as a second launch that
        // GApplication forwards to the running instance, only call the reopen hook.
        if (self->activated) {
            if (self->reopen)
                self->reopen();
            return;
        }
        // Set before the hook runs, so an activation that arrives during it does not start the
        // program twice.
        self->activated = true;
        if (self->ready) {
            auto ok = self->ready();
            if (!ok) {
                std::fprintf(stderr, "Quindle failed to start: %s\n", ok.error().c_str());
                // Quitting leaves the loop with status 0, so this code is what makes run_impl
                // report the failure.
                self->exit_code = 1;
                g_application_quit(G_APPLICATION(self->app));
            }
        }
    }
};

}  // namespace detail

// Accepts "#rrggbb" and "#rrggbbaa" in either case; without an alpha part the colour is opaque.
// "#1c1a24" gives 28, 26, 36 and 255. Another length, a missing '#' or a character that is not a
// hex digit gives nothing.
std::optional<std::array<std::uint8_t, 4>> parse_hex_color(std::string_view text) {
    if (!text.starts_with('#') || (text.size() != 7 && text.size() != 9))
        return std::nullopt;
    std::array<std::uint8_t, 4> out{0, 0, 0, 255};
    auto nibble = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    // Seven characters give three rounds and nine give four, so neither the text nor the array is
    // overrun.
    for (std::size_t i = 0; i * 2 + 1 < text.size(); ++i) {
        const int hi = nibble(text[1 + i * 2]), lo = nibble(text[2 + i * 2]);
        if (hi < 0 || lo < 0)
            return std::nullopt;
        out[i] = static_cast<std::uint8_t>(hi * 16 + lo);
    }
    return out;
}

GtkHost::GtkHost(std::string key, GtkHostOptions options)
    : Host(std::move(key), std::string(PAGE_ORIGIN), Delivery::push),
      state_(std::make_unique<detail::GtkState>(*this, std::move(options))) {}

std::unique_ptr<GtkHost> GtkHost::create(GtkHostOptions options) {
    // Must come before hex_key, which draws random bytes. A null result means there is no usable
    // randomness, and the caller has to handle it.
    if (sodium_init() < 0)
        return nullptr;
    g_main_thread = std::this_thread::get_id();
    return std::unique_ptr<GtkHost>(new GtkHost(hex_key(), std::move(options)));
}

GtkHost::~GtkHost() {
    detach_backend();
    for (auto& [label, rec] : state_->windows) {
        if (!rec->window)
            continue;
        // Disconnecting comes before destroying. Otherwise on_destroy would run and erase the
        // record from the map this loop is walking.
        g_signal_handlers_disconnect_by_data(rec->window, state_.get());
        if (rec->view)
            g_signal_handlers_disconnect_by_data(rec->view, state_.get());
        gtk_widget_destroy(rec->window);
    }
    state_->windows.clear();
    if (state_->app)
        g_object_unref(state_->app);
}

// Each setter replaces the hook set before. The ready hook has to be in place before the loop
// starts, because the first activation is the one time it is called.
void GtkHost::on_ready(ReadyHook hook) { state_->ready = std::move(hook); }
void GtkHost::on_reopen(ReopenHook hook) { state_->reopen = std::move(hook); }
void GtkHost::on_window_event(WindowHook hook) { state_->window_hook = std::move(hook); }
void GtkHost::on_unhandled_key(UnhandledKeyHook hook) { state_->key_hook = std::move(hook); }
void GtkHost::on_external_link(LinkHook hook) { state_->link_hook = std::move(hook); }
// `body` is the body of a JavaScript function, run at the next finished load of that window. In a
// build without QUINDLE_TEST_HOOKS it is stored but not run.
void GtkHost::add_probe(std::string label, std::string body) {
    state_->probes.emplace_back(std::move(label), std::move(body));
}
// The first entry names the program; restart passes the list on to the new process.
void GtkHost::set_arguments(std::vector<std::string> argv) { state_->argv = std::move(argv); }

void GtkHost::post_to_main(std::move_only_function<void()> task) { post(std::move(task)); }

bool GtkHost::on_main_thread() { return std::this_thread::get_id() == g_main_thread; }

// May be called from any thread. Frames for a label with no window are accepted here and dropped
// by flush.
void GtkHost::push_impl(const std::string& window, std::span<const Frame> frames) {
    std::scoped_lock lock(state_->frames_mutex);
    auto& box = state_->outbox[window];
    for (const auto& f : frames)
        box.push_back(f.json);
    if (!state_->scheduled) {
        state_->scheduled = true;
        // The task holds a plain pointer to the state, so the state has to outlive the loop that
        // runs it.
        post([state = state_.get()] { state->flush(); });
    }
}

std::expected<void, std::string> GtkHost::create_window(const WindowSpec& spec) {
    // Labels are the key for every later call, so a second window with the same one is refused
    // before anything is built.
    if (state_->windows.contains(spec.label))
        return std::unexpected("a window labelled " + spec.label + " already exists");
    // The context is made in the startup handler of run_impl, so the ready hook is the earliest
    // place to create a window.
    if (!state_->context)
        return std::unexpected("the web view context is not ready");
    auto rec = std::make_unique<detail::WindowRec>();
    rec->label = spec.label;

    WebKitSettings* settings = webkit_settings_new();
    webkit_settings_set_enable_developer_extras(settings, state_->options.developer_extras);
    webkit_settings_set_allow_file_access_from_file_urls(settings, FALSE);
    webkit_settings_set_allow_universal_access_from_file_urls(settings, FALSE);
    webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
    webkit_settings_set_enable_write_console_messages_to_stdout(settings, state_->options.console_to_stdout);

    WebKitUserContentManager* content = webkit_user_content_manager_new();
    // Defines the object that deliver pushes to. Its push only appends to `queue`, so early frames
    // are kept in order until page code picks them up. Label, base and key are written as string
    // literals through js_string, so a quote in them can't break the script.
    const std::string script = "window.__QUINDLE_HOST__={v:1,window:" + js_string(spec.label) +
                               ",base:" + js_string(IPC_BASE) + ",key:" + js_string(key()) +
                               ",pull:false,queue:[],push:function(f){this.queue.push.apply(this.queue,f);}};";
    // Document start puts the object in place before the page's own scripts run. Top frame only
    // means that a nested frame is not given the key.
    WebKitUserScript* user_script =
        webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, user_script);
    // The manager holds its own reference to the script; ours is dropped.
    webkit_user_script_unref(user_script);

    // The context and the content manager can be given to a web view only while it is constructed,
    // hence g_object_new with properties.
    GtkWidget* view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", state_->context.get(),
                                              "user-content-manager", content, "settings", settings, nullptr));
    // The view keeps its own references to both, so ours end here.
    g_object_unref(content);
    g_object_unref(settings);
    const GdkRGBA bg = to_gdk(spec.background);
    webkit_web_view_set_background_color(WEBKIT_WEB_VIEW(view), &bg);

    GtkWidget* window = gtk_application_window_new(state_->app);
    // A window's menu bar is its own widget, packed by set_menu_bar, so GTK must not add one from
    // the application.
    gtk_application_window_set_show_menubar(GTK_APPLICATION_WINDOW(window), FALSE);
    gtk_window_set_title(GTK_WINDOW(window), spec.title.c_str());
    gtk_window_set_default_size(GTK_WINDOW(window), spec.width, spec.height);
    gtk_window_set_resizable(GTK_WINDOW(window), spec.resizable);
    gtk_window_set_decorated(GTK_WINDOW(window), spec.decorated);
    gtk_window_set_keep_above(GTK_WINDOW(window), spec.always_on_top);
    gtk_window_set_skip_taskbar_hint(GTK_WINDOW(window), spec.skip_taskbar);
    gtk_window_set_skip_pager_hint(GTK_WINDOW(window), spec.skip_pager);
    if (spec.all_workspaces)
        gtk_window_stick(GTK_WINDOW(window));
    if (spec.type == WindowType::utility)
        gtk_window_set_type_hint(GTK_WINDOW(window), GDK_WINDOW_TYPE_HINT_UTILITY);
    // The visual has to be chosen before the window is realised, which happens at the end of this
    // function.
    if (spec.transparent) {
        // Without an RGBA visual (no compositing) the clear parts show black; the window still works.
        if (GdkVisual* rgba = gdk_screen_get_rgba_visual(gtk_widget_get_screen(window)))
            gtk_widget_set_visual(window, rgba);
        // Stops GTK from painting the theme's background over the clear parts.
        gtk_widget_set_app_paintable(window, TRUE);
    }
    gtk_window_set_role(GTK_WINDOW(window), spec.label.c_str());
    // One positive value is enough to set the hint; a zero in the other direction asks for no
    // minimum there.
    if (spec.min_width > 0 || spec.min_height > 0) {
        GdkGeometry geometry{};
        geometry.min_width = spec.min_width;
        geometry.min_height = spec.min_height;
        gtk_window_set_geometry_hints(GTK_WINDOW(window), nullptr, &geometry, GDK_HINT_MIN_SIZE);
    }
    rec->window = window;
    rec->view = view;
    rec->box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    // Packed from the end and set to expand, so that a menu bar packed from the start later lands
    // above the page and the page keeps the remaining space.
    gtk_box_pack_end(GTK_BOX(rec->box), view, TRUE, TRUE, 0);
    gtk_container_add(GTK_CONTAINER(window), rec->box);
    // Taken before the move below leaves `rec` empty; the box is still needed further down.
    auto* raw = rec.get();
    // The record has to be in the map before set_background, which looks the window up by its
    // label.
    state_->windows.emplace(spec.label, std::move(rec));
    set_background(spec.label, spec.background);

    auto* data = state_.get();
    // Connected before the page starts to load, so that the first load events are seen. The state
    // passed as data is also what the disconnect calls match on later.
    g_signal_connect(view, "decide-policy", G_CALLBACK(detail::GtkState::on_decide_policy), data);
    g_signal_connect(view, "create", G_CALLBACK(detail::GtkState::on_create), data);
    g_signal_connect(view, "load-changed", G_CALLBACK(detail::GtkState::on_load_changed), data);
    g_signal_connect(view, "web-process-terminated", G_CALLBACK(detail::GtkState::on_web_process_terminated), data);
    g_signal_connect(window, "focus-in-event", G_CALLBACK(detail::GtkState::on_focus_in), data);
    g_signal_connect(window, "focus-out-event", G_CALLBACK(detail::GtkState::on_focus_out), data);
    g_signal_connect(window, "delete-event", G_CALLBACK(detail::GtkState::on_delete), data);
    g_signal_connect(window, "destroy", G_CALLBACK(detail::GtkState::on_destroy), data);
    g_signal_connect_after(view, "key-press-event", G_CALLBACK(detail::GtkState::on_unhandled_key), data);

    // Pairs with remove_window in on_destroy.
    add_window(spec.label);
    // Shows the content but not the window itself, which stays hidden unless the spec asks for it.
    gtk_widget_show_all(raw->box);
    std::string page = spec.page;
    // The prefix ends in a slash, so "/index.html" and "index.html" must lead to the same address.
    if (page.starts_with('/'))
        page.erase(0, 1);
    webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), (std::string(PAGE_PREFIX) + page).c_str());
    gtk_widget_grab_focus(view);
    if (spec.visible)
        gtk_window_present(GTK_WINDOW(window));
    else
        gtk_widget_realize(window);  // so a hidden window can tell its monitor's scale before it is first shown
    return {};
}

bool GtkHost::window_exists(std::string_view label) const { return state_->find(label) != nullptr; }

// No value means there is no such window, which is different from false for one that is hidden.
std::optional<bool> GtkHost::is_visible(std::string_view label) const {
    auto* rec = state_->find(label);
    if (!rec)
        return std::nullopt;
    return gtk_widget_get_visible(rec->window) != FALSE;
}

// Like the window calls after it, this does nothing for an unknown label.
void GtkHost::show(std::string_view label) {
    if (auto* rec = state_->find(label))
        gtk_widget_show(rec->window);
}

void GtkHost::hide(std::string_view label) {
    if (auto* rec = state_->find(label))
        gtk_widget_hide(rec->window);
}

void GtkHost::unminimize(std::string_view label) {
    if (auto* rec = state_->find(label))
        gtk_window_deiconify(GTK_WINDOW(rec->window));
}

void GtkHost::focus(std::string_view label) {
    if (auto* rec = state_->find(label)) {
        // Presenting also shows a hidden window. The web view then takes the keyboard focus, so
        // typing goes to the page.
        gtk_window_present_with_time(GTK_WINDOW(rec->window), GDK_CURRENT_TIME);
        if (rec->view)
            gtk_widget_grab_focus(rec->view);
    }
}

void GtkHost::set_skip_taskbar(std::string_view label, bool skip) {
    if (auto* rec = state_->find(label))
        gtk_window_set_skip_taskbar_hint(GTK_WINDOW(rec->window), skip);
}

// Takes device pixels, while GTK moves windows in logical ones: at scale 2, x = 300 becomes 150.
// The division drops fractions.
void GtkHost::move_to(std::string_view label, int x, int y) {
    auto* rec = state_->find(label);
    if (!rec)
        return;
    const int scale = std::max(1, gtk_widget_get_scale_factor(rec->window));
    gtk_window_move(GTK_WINDOW(rec->window), x / scale, y / scale);
}

std::optional<double> GtkHost::scale_factor(std::string_view label) const {
    auto* rec = state_->find(label);
    // A window has a native surface only once it is realised, which is why create_window realises
    // hidden ones. Without a surface or a monitor there is no value.
    GdkWindow* native = rec ? gtk_widget_get_window(rec->window) : nullptr;
    GdkMonitor* monitor = native ? gdk_display_get_monitor_at_window(gdk_window_get_display(native), native) : nullptr;
    if (!monitor)
        return std::nullopt;
    return static_cast<double>(gdk_monitor_get_scale_factor(monitor));
}

std::optional<MonitorRect> GtkHost::monitor_at(double x, double y) const {
    GdkDisplay* display = gdk_display_get_default();
    // Converting an infinity or NaN to int is undefined, so such points are turned away first.
    if (!display || !std::isfinite(x) || !std::isfinite(y))
        return std::nullopt;
    // The point is in GDK's logical coordinates. floor keeps -0.5 on the monitor to the left as
    // -1, where a plain cast would give 0.
    GdkMonitor* monitor = gdk_display_get_monitor_at_point(display, static_cast<int>(std::floor(x)),
                                                           static_cast<int>(std::floor(y)));
    if (!monitor)
        return std::nullopt;
    GdkRectangle g;
    gdk_monitor_get_geometry(monitor, &g);
    const int s = gdk_monitor_get_scale_factor(monitor);
    // The result is in device pixels, unlike the point passed in: a monitor 1280 by 800 at scale 2
    // is reported as 2560 by 1600.
    return MonitorRect{g.x * s, g.y * s, g.width * s, g.height * s};
}

void GtkHost::raise(std::string_view label) {
    auto* rec = state_->find(label);
    // Changes the stacking order without asking for focus; a window that is not realised is left
    // alone.
    if (GdkWindow* native = rec ? gtk_widget_get_window(rec->window) : nullptr)
        gdk_window_raise(native);
}

StatusItems& GtkHost::status_items() { return state_->status_items; }

namespace {

// The theme draws the menu bar's labels in its own text colour, whatever the page paints behind them: give the
// bar, its items and their labels a colour that reads on the window's background. The drop-down menus are
// windows of their own and keep the theme's look.
void style_menu_bar(detail::WindowRec& rec) {
    // Both set_background and set_menu_bar call this, so whichever comes second finds both parts
    // and does the work.
    if (!rec.menubar || !rec.background)
        return;
    const auto& c = *rec.background;
    // Undoes the sRGB curve, because the luminance weights below apply to linear light.
    const auto linear = [](std::uint8_t v) {
        const double x = v / 255.0;
        return x <= 0.04045 ? x / 12.92 : std::pow((x + 0.055) / 1.055, 2.4);
    };
    const double luminance = 0.2126 * linear(c[0]) + 0.7152 * linear(c[1]) + 0.0722 * linear(c[2]);
    // White has luminance 1 and gets the dark ink, black has 0 and gets the light one. A grey of
    // 128 comes to about 0.22 and still gets the dark ink. Alpha plays no part.
    const char* ink = luminance < 0.18 ? "#ece9f5" : "#1c1a24";
    if (!rec.menu_css)
        rec.menu_css = detail::GRef<GtkCssProvider>(gtk_css_provider_new());
    char css[160];
    std::snprintf(css, sizeof css, "* { color: %s; } menubar { background: transparent; box-shadow: none; }", ink);
    gtk_css_provider_load_from_data(rec.menu_css.get(), css, -1, nullptr);
    auto* provider = GTK_STYLE_PROVIDER(rec.menu_css.get());
    // A provider added to one widget's context does not reach its children, so bar, items and
    // labels are each given it. Removing it first keeps repeated calls from stacking it up.
    const auto attach = [provider](GtkWidget* w) {
        GtkStyleContext* ctx = gtk_widget_get_style_context(w);
        gtk_style_context_remove_provider(ctx, provider);
        gtk_style_context_add_provider(ctx, provider, GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    };
    attach(rec.menubar);
    GList* items = gtk_container_get_children(GTK_CONTAINER(rec.menubar));
    for (GList* i = items; i; i = i->next) {
        auto* item = GTK_WIDGET(i->data);
        attach(item);
        if (GtkWidget* child = GTK_IS_BIN(item) ? gtk_bin_get_child(GTK_BIN(item)) : nullptr)
            attach(child);
    }
    // Only the list is ours; the widgets in it still belong to the menu bar.
    g_list_free(items);
}

}  // namespace

void GtkHost::set_background(std::string_view label, std::array<std::uint8_t, 4> c) {
    auto* rec = state_->find(label);
    if (!rec)
        return;
    // Stored before styling, because style_menu_bar reads the colour from the record.
    rec->background = c;
    style_menu_bar(*rec);
    const GdkRGBA bg = to_gdk(c);
    if (rec->view)
        webkit_web_view_set_background_color(WEBKIT_WEB_VIEW(rec->view), &bg);
    // The provider is attached to the window once; later colour changes load new rules into the
    // same one.
    if (!rec->css) {
        rec->css = detail::GRef<GtkCssProvider>(gtk_css_provider_new());
        gtk_style_context_add_provider(gtk_widget_get_style_context(rec->window),
                                       GTK_STYLE_PROVIDER(rec->css.get()), GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    }
    char css[96];
    std::snprintf(css, sizeof css, "window { background-color: rgba(%d,%d,%d,%.3f); }", c[0], c[1], c[2],
                  c[3] / 255.0);
    gtk_css_provider_load_from_data(rec->css.get(), css, -1, nullptr);
}

void GtkHost::start_dragging(std::string_view label) {
    auto* rec = state_->find(label);
    if (!rec)
        return;
    // This is a copy of the event being handled, or null when there is none, and is freed at the
    // end. The pointer position is therefore asked of the device, not read from the event.
    GdkEvent* event = gtk_get_current_event();
    gint x = 0, y = 0;
    GdkDisplay* display = gtk_widget_get_display(rec->window);
    GdkSeat* seat = gdk_display_get_default_seat(display);
    if (GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr)
        gdk_device_get_position(pointer, nullptr, &x, &y);
    // Button 1 is the primary button, the one whose release ends the drag.
    gtk_window_begin_move_drag(GTK_WINDOW(rec->window), 1, x, y,
                               event ? gdk_event_get_time(event) : GDK_CURRENT_TIME);
    if (event)
        gdk_event_free(event);
}

// The window stays owned by GTK, so the caller must neither release it nor keep it beyond the
// window's life.
GtkWindow* GtkHost::native_window(std::string_view label) const {
    auto* rec = state_->find(label);
    return rec ? GTK_WINDOW(rec->window) : nullptr;
}

// Gives empty text when none of our windows is active.
std::string GtkHost::active_window() const {
    for (const auto& [label, rec] : state_->windows)
        if (rec->window && gtk_window_is_active(GTK_WINDOW(rec->window)))
            return label;
    return {};
}

void GtkHost::run_editing_command(std::string_view label, std::string_view command) {
    // The command is one of WebKit's editing command names, such as "Copy"; the copy into a string
    // supplies the NUL that the C call needs.
    if (auto* rec = state_->find(label); rec && rec->view)
        webkit_web_view_execute_editing_command(WEBKIT_WEB_VIEW(rec->view), std::string(command).c_str());
}

// On success the window's box owns the new bar. When there is no such window, the widget is not
// touched and stays with the caller.
std::expected<void, std::string> GtkHost::set_menu_bar(std::string_view label, GtkWidget* menubar) {
    auto* rec = state_->find(label);
    if (!rec)
        return std::unexpected("no window labelled " + std::string(label));
    // Destroying the old bar also takes it out of the box, so there is never more than one.
    if (rec->menubar)
        gtk_widget_destroy(rec->menubar);
    rec->menubar = menubar;
    gtk_box_pack_start(GTK_BOX(rec->box), menubar, FALSE, FALSE, 0);
    style_menu_bar(*rec);
    gtk_widget_show_all(menubar);
    return {};
}

// Null before run_impl has made the application and again after it has returned.
GtkApplication* GtkHost::application() const { return state_->app; }

// The code is stored first, since run_impl reads it after the loop ends. Without an application
// this only stores the code.
void GtkHost::quit(int code) {
    state_->exit_code = code;
    if (state_->app)
        g_application_quit(G_APPLICATION(state_->app));
}

void GtkHost::restart() {
    // The loop has to end first; run_impl then sees the flag and starts the program again in the
    // same process.
    state_->restart = true;
    quit(0);
}

// Blocks until the application quits, then destroys the windows, releases the application and,
// after restart, replaces the process. Handlers for startup and activate are connected before the
// loop runs, as both signals fire early in it.
int GtkHost::run_impl() {
    auto* s = state_.get();
    // The windows carry the application id as their class (X11's WM_CLASS; Wayland takes the id itself) and as
    // their icon, so the desktop pairs them with the installed entry of that name. The class is set once GTK is
    // up (its start-up derives one from the program's name) and before any window exists.
    if (!s->options.app_id.empty())
        g_set_prgname(s->options.app_id.c_str());
    s->app = gtk_application_new(s->options.app_id.c_str(), G_APPLICATION_DEFAULT_FLAGS);
    g_signal_connect(s->app, "activate", G_CALLBACK(detail::GtkState::on_activate), s);
    // The context is made once GTK is up (startup) and serves every window.
    g_signal_connect(s->app, "startup", G_CALLBACK(+[](GApplication*, gpointer data) {
                         auto* self = static_cast<detail::GtkState*>(data);
                         if (!self->options.app_id.empty()) {
                             gdk_set_program_class(self->options.app_id.c_str());
                             gtk_window_set_default_icon_name(self->options.app_id.c_str());
                         }
                         // WebKit needs GTK to be initialised, which holds by the time startup
                         // handlers run.
                         self->context = detail::GRef<WebKitWebContext>(webkit_web_context_new());
                         WebKitWebContext* ctx = self->context.get();
                         // Registered before any web view exists, so the first page load already
                         // finds its handler. No destroy callback is given because the state is
                         // owned by the host.
                         webkit_web_context_register_uri_scheme(ctx, "quindle", detail::GtkState::serve_page, self,
                                                                nullptr);
                         webkit_web_context_register_uri_scheme(ctx, "ipc", detail::GtkState::serve_ipc, self,
                                                                nullptr);
                         WebKitSecurityManager* security = webkit_web_context_get_security_manager(ctx);
                         for (const char* scheme : {"quindle", "ipc"}) {
                             // Secure lets the page use features that browsers limit to secure
                             // origins. CORS enabled lets it send requests to the command scheme
                             // at all.
                             webkit_security_manager_register_uri_scheme_as_secure(security, scheme);
                             webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme);
                         }
                     }),
                     s);
    // SIGTERM and SIGINT end the loop like a quit, so what is kept at exit (window state) is written.
    auto stop = +[](gpointer data) -> gboolean {
        // GLib calls this from the main loop and not inside the signal handler, so ordinary GTK
        // calls are allowed here.
        static_cast<GtkHost*>(data)->quit(0);
        // Keeps the source installed, so the id is still valid when it is removed after the loop.
        return G_SOURCE_CONTINUE;
    };
    const guint term = g_unix_signal_add(SIGTERM, stop, this);
    const guint interrupt = g_unix_signal_add(SIGINT, stop, this);
    // Our own arguments ("--at-login") are read by the program, not by GApplication.
    std::string program = s->argv.empty() ? std::string("Quindle") : s->argv.front();
    // GApplication sees the program name alone. The array ends in a null pointer as C expects, and
    // `program` has to stay alive while the loop runs.
    char* argv[] = {program.data(), nullptr};
    const int status = g_application_run(G_APPLICATION(s->app), 1, argv);
    // Both sources carry a pointer to this host, so they go as soon as the loop has ended.
    g_source_remove(term);
    g_source_remove(interrupt);
    // The windows go with the loop: their signals point at this state.
    for (auto& [label, rec] : s->windows)
        if (rec->window) {
            // Disconnected first, so that on_destroy does not erase records while this loop walks
            // the map; the window hook hears nothing of these windows either.
            g_signal_handlers_disconnect_by_data(rec->window, s);
            if (rec->view)
                g_signal_handlers_disconnect_by_data(rec->view, s);
            gtk_widget_destroy(rec->window);
        }
    s->windows.clear();
    g_object_unref(s->app);
    s->app = nullptr;  // releases the bus name, so a restarted program becomes the first instance
    // Needs the arguments given to set_arguments; without them the restart is skipped and the
    // function returns as usual.
    if (s->restart && !s->argv.empty()) {
        std::vector<char*> args;
        // A restart is not a login, so that flag is dropped. The pointers lead into the stored
        // strings, which outlive the call.
        for (auto& a : s->argv)
            if (a != "--at-login")
                args.push_back(a.data());
        args.push_back(nullptr);
        ::execv("/proc/self/exe", args.data());
        // execv returns only when it fails; on success the new program has already taken over the
        // process.
        log_error("the program could not start again");
    }
    // A status from GApplication itself wins; otherwise the code from quit or from a failed start
    // is returned, for example 1 when the ready hook reports an error.
    return status != 0 ? status : s->exit_code;
}

}  // namespace quindle_fw::gtk
