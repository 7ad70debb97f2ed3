/*
 * Installs the plug-in handlers through which a page reaches the GTK desktop: dialogs, opener,
 * clipboard, notifications, settings store, restart, window state, updates, log, window operations
 * and folders. Each handler picks its work by `call.op`, returns false for an op it does not know,
 * and otherwise returns true and settles `call.answer` with JSON text or an error. Some answers
 * come later: dialogs and file reveals move the answer into a heap object that the callback frees,
 * and updater work moves it into a task on the runtime. State that must last between calls, such
 * as open stores and the current update offer, lives in shared objects captured by the handlers.
 */
#include <quindle_fw/gtk/services.hpp>

#include <curl/curl.h>
#include <gtk/gtk.h>
#include <libnotify/notify.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <mutex>

#include <vusk_base/json/reader.hpp>
#include <vusk_base/json/writer.hpp>

#include "../json_value.hpp"
#include "gobject.hpp"
#include "store.hpp"
#include "updater.hpp"
#include "window_state.hpp"

namespace quindle_fw::gtk {

namespace json = vusk_base::json;
using detail::GFree;

namespace {

// The argument object of a plug-in call; an empty one when the call carried none or bytes.
struct Args {
    // Stays empty when the text is missing, does not parse or is not a JSON object, so the
    // accessors below never have to deal with an array or a bare value.
    std::optional<json::Document> doc;

    explicit Args(const std::optional<std::string>& text) {
        if (text) {
            auto parsed = json::parse(*text);
            if (parsed && parsed->root().IsObject())
                doc = std::move(*parsed);
        }
    }
    // The pointer leads into `doc`, so it is good only as long as this Args lives. Null means
    // there is no such key, or no object at all.
    const json::Value* get(const char* key) const {
        if (!doc)
            return nullptr;
        auto it = doc->root().FindMember(key);
        return it == doc->root().MemberEnd() ? nullptr : &it->value;
    }
    // A value of another type counts as missing, so {"title": 5} makes a caller's `value_or`
    // default apply.
    std::optional<std::string> text(const char* key) const {
        const auto* v = get(key);
        return v && v->IsString() ? std::optional<std::string>(std::string(json::text_of(*v))) : std::nullopt;
    }
    bool flag(const char* key, bool fallback = false) const {
        const auto* v = get(key);
        return v && v->IsBool() ? v->GetBool() : fallback;
    }
};

// Turns plain text into a quoted JSON string, since `resolve_json` takes finished JSON and not raw
// text.
std::string json_text(std::string_view text) {
    std::string out;
    json::append_quoted(out, text);
    return out;
}

GtkWindow* parent_of(GtkHost& host, const std::string& label) { return host.native_window(label); }

// ---- dialogs ----

struct DialogCall {
    // Moved here from the PluginCall, because the user responds long after the handler has
    // returned. The response callback owns and deletes the struct.
    Answer answer;
    bool multiple = false;
};

// Shows the dialog and returns at once; the page's answer is settled in the "response" callback.
// True therefore means the op was taken on, not that the user has chosen.
bool dialogs(GtkHost& host, PluginCall& call) {
    Args args(call.args);
    if (call.op == "open") {
        const bool directory = args.flag("directory");
        auto* pending = new DialogCall{std::move(call.answer), args.flag("multiple")};
        const auto title = args.text("title").value_or(directory ? "Choose a folder" : "Choose a file");
        GtkFileChooserNative* chooser = gtk_file_chooser_native_new(
            title.c_str(), parent_of(host, call.window),
            directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN, nullptr, nullptr);
        // Must be set before showing, and from the same flag the callback reads, so that the
        // selection mode and the shape of the JSON result agree.
        gtk_file_chooser_set_select_multiple(GTK_FILE_CHOOSER(chooser), pending->multiple);
        if (auto start = args.text("defaultPath"))
            gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(chooser), start->c_str());
        g_signal_connect(chooser, "response", G_CALLBACK(+[](GtkNativeDialog* dialog, gint response, gpointer data) {
                             // Takes ownership on entry, so the pending call is freed on the
                             // cancel path as well as after a choice.
                             std::unique_ptr<DialogCall> pending(static_cast<DialogCall*>(data));
                             if (response != GTK_RESPONSE_ACCEPT) {
                                 pending->answer.resolve_json("null");
                             } else {
                                 // Both the list and its strings belong to the caller, hence the
                                 // full free once the names are written.
                                 GSList* files = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(dialog));
                                 json::Writer w;
                                 // The result's shape follows the request, not the number of
                                 // files: with `multiple`, one file gives ["/a"] and none gives
                                 // []; without it, one file gives "/a" and none gives null.
                                 if (pending->multiple)
                                     w.begin_array();
                                 for (GSList* f = files; f; f = f->next) {
                                     // Without `multiple` only the first entry is written, as
                                     // there is no array to hold a second value.
                                     if (pending->multiple || f == files)
                                         w.string(static_cast<const char*>(f->data));
                                 }
                                 if (pending->multiple)
                                     w.end_array();
                                 else if (!files)
                                     w.null();
                                 g_slist_free_full(files, g_free);
                                 pending->answer.resolve_json(w.take());
                             }
                             // A native chooser is not kept alive by GTK once shown. The reference
                             // from its creation is held until this point and dropped here.
                             g_object_unref(dialog);
                         }),
                         pending);
        gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
        return true;
    }
    if (call.op == "message") {
        // The text is passed as an argument to the "%s" format below, so a percent sign in a
        // message is shown as it stands.
        const auto text = args.text("message").value_or("");
        // "error" and "warning" select their own message types; any other kind is shown as
        // information.
        const auto kind = args.text("kind").value_or("info");
        GtkWidget* dialog = gtk_message_dialog_new(
            parent_of(host, call.window), GTK_DIALOG_MODAL,
            kind == "error" ? GTK_MESSAGE_ERROR : kind == "warning" ? GTK_MESSAGE_WARNING : GTK_MESSAGE_INFO,
            GTK_BUTTONS_OK, "%s", text.c_str());
        if (auto title = args.text("title"))
            gtk_window_set_title(GTK_WINDOW(dialog), title->c_str());
        auto* answer = new Answer(std::move(call.answer));
        // Closing the window emits "response" too, so the answer is resolved and the dialog
        // destroyed whether or not OK was pressed. The response code makes no difference.
        g_signal_connect(dialog, "response", G_CALLBACK(+[](GtkDialog* d, gint, gpointer data) {
                             std::unique_ptr<Answer> answer(static_cast<Answer*>(data));
                             answer->resolve_json("null");
                             gtk_widget_destroy(GTK_WIDGET(d));
                         }),
                         answer);
        gtk_widget_show(dialog);
        return true;
    }
    return false;
}

// ---- opener ----

void open_address(const std::string& url, Answer* answer) {
    // This scheme names macOS settings panes, so it is turned down here with its own message and
    // never reaches the launcher.
    if (url.starts_with("x-apple.systempreferences:")) {
        if (answer)
            answer->reject_text("These settings are not on this computer.");
        return;
    }
    GError* error = nullptr;
    if (!g_app_info_launch_default_for_uri(url.c_str(), nullptr, &error)) {
        if (answer)
            answer->reject_text(std::string("The address could not be opened: ") +
                                (error ? error->message : "no application handles it"));
        g_clear_error(&error);
        return;
    }
    if (answer)
        answer->resolve_json("null");
}

// Asks the desktop's file manager over D-Bus to show the item selected in its folder. If there is
// no session bus, or the call fails, it opens the parent folder instead, and the outcome of that
// settles the answer.
void reveal(const std::string& path, Answer answer) {
    // The conversion gives null for a relative path, so the one test below covers both a failed
    // conversion and a path that is not absolute.
    GFree<char> uri(g_filename_to_uri(path.c_str(), nullptr, nullptr));
    if (!uri || !std::filesystem::path(path).is_absolute()) {
        answer.reject_text("The path to reveal must be absolute.");
        return;
    }
    GVariantBuilder uris;
    g_variant_builder_init(&uris, G_VARIANT_TYPE("as"));
    g_variant_builder_add(&uris, "s", uri.get());
    struct Pending {
        std::string path;
        Answer answer;
    };
    // The call below finishes after this function returns, so path and answer move to the heap.
    // Whichever branch ends the work wraps the pointer in a unique_ptr and so frees it.
    auto* pending = new Pending{path, std::move(answer)};
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    if (!bus) {
        // On this path no `g_variant_new` consumes the builder, so it has to be cleared by hand.
        g_variant_builder_clear(&uris);
        std::unique_ptr<Pending> p(pending);
        // For /home/me/a.txt this opens the folder /home/me.
        GFree<char> parent(g_filename_to_uri(std::filesystem::path(path).parent_path().c_str(), nullptr, nullptr));
        open_address(parent ? parent.get() : "", &p->answer);
        return;
    }
    // Building the "(ass)" argument uses up `uris`, so it needs no clearing here. The last, empty
    // string is the startup id, and the call gives up after 5000 ms, which leads to the fallback.
    g_dbus_connection_call(
        bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1", "org.freedesktop.FileManager1",
        "ShowItems", g_variant_new("(ass)", &uris, ""), nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
            // Runs once, on success, error or timeout alike, and is the sole owner of the pending
            // data from here on.
            std::unique_ptr<Pending> p(static_cast<Pending*>(data));
            GError* error = nullptr;
            GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
            if (reply) {
                g_variant_unref(reply);
                p->answer.resolve_json("null");
                return;
            }
            g_clear_error(&error);
            // No file manager service: open the folder that holds the item.
            GFree<char> parent(
                g_filename_to_uri(std::filesystem::path(p->path).parent_path().c_str(), nullptr, nullptr));
            open_address(parent ? parent.get() : "", &p->answer);
        },
        pending);
    // Gives back only this function's reference; the call in flight holds its own.
    g_object_unref(bus);
}

// ---- store ----

struct Stores {
    // Empty when there is no data folder. `store_op` must refuse such calls before `get`, which
    // dereferences it unchecked.
    std::optional<std::string> folder;
    // Stores stay loaded after first use, keyed by file name. Map nodes do not move, so a pointer
    // from `get` holds until "reload" erases that entry.
    std::map<std::string, detail::Store, std::less<>> open;

    // Loads the store from disk on first use only; later calls return the copy in memory. The name
    // must already have been checked, because it is joined to the folder as it is.
    detail::Store* get(const std::string& name) {
        auto it = open.find(name);
        if (it == open.end())
            it = open.emplace(name, detail::Store::load(*folder + "/" + name)).first;
        return &it->second;
    }
};

// Runs one store operation. The order matters: unknown ops are turned away first, then the folder
// and the name are checked, and only then is a file touched.
bool store_op(Stores& stores, PluginCall& call) {
    static constexpr std::string_view OPS[] = {"load", "reload", "get", "set", "has", "delete", "clear",
                                               "reset", "keys", "values", "entries", "length", "save", "get_store"};
    if (std::find(std::begin(OPS), std::end(OPS), call.op) == std::end(OPS))
        return false;
    Args args(call.args);
    const auto name = args.text("path").value_or("settings.json");
    // The comma form settles the answer and then returns true: a refused call still counts as
    // handled.
    if (!stores.folder)
        return call.answer.reject_text("The settings cannot be kept: there is no data folder."), true;
    // Must come before any use of the name, which becomes part of a file path in `Stores::get`.
    if (!detail::valid_store_name(name))
        return call.answer.reject_text("The store name must be a plain file name."), true;
    // Dropping the copy in memory makes the `get` below read the file again. The other ops keep
    // using the loaded copy.
    if (call.op == "reload")
        stores.open.erase(name);
    detail::Store& store = *stores.get(name);
    // Changes are written out at once, and the page gets its result only after the save worked.
    // The change has already been made in memory by then, so a rejected call does not undo it.
    auto saved = [&](std::string result) {
        auto ok = store.save();
        if (!ok)
            call.answer.reject_text("The settings could not be saved: " + ok.error());
        else
            call.answer.resolve_json(std::move(result));
    };
    // A missing key is treated as the empty key, not as an error.
    const auto key = args.text("key").value_or("");
    const std::string& op = call.op;
    if (op == "load" || op == "reload" || op == "get_store") {
        call.answer.resolve_json("null");
    } else if (op == "get") {
        // Stored values are JSON text already and go out unquoted. A missing key reads as null,
        // the same as a stored null; "has" tells the two apart.
        call.answer.resolve_json(store.get(key).value_or("null"));
    } else if (op == "set") {
        // A "set" without a value stores null, so the key exists afterwards.
        const auto* value = args.get("value");
        store.set(key, value ? quindle_fw::detail::encode_value(*value) : std::string("null"));
        saved("null");
    } else if (op == "has") {
        call.answer.resolve_json(store.get(key) ? "true" : "false");
    } else if (op == "delete") {
        // Whether the key existed has to be taken from the removal itself, since after it there is
        // nothing left to ask.
        const bool had = store.remove(key);
        saved(had ? "true" : "false");
    } else if (op == "clear" || op == "reset") {
        store.clear();
        saved("null");
    } else if (op == "save") {
        saved("null");
    } else if (op == "length") {
        call.answer.resolve_json(std::to_string(store.entries().size()));
    } else if (op == "entries") {
        call.answer.resolve_json(store.object_json());
    } else {  // keys, values
        json::Writer w;
        w.begin_array();
        // Keys are plain text and need quoting; values are JSON text and are copied in raw, as
        // quoting them would turn an object into a string.
        for (const auto& [k, v] : store.entries()) {
            if (op == "keys")
                w.string(k);
            else
                w.raw(v);
        }
        w.end_array();
        call.answer.resolve_json(w.take());
    }
    return true;
}

// ---- window state ----

class Keeper final : public WindowStateKeeper {
public:
    // `states_` is loaded from `path_`, not from the moved-out parameter. This works because
    // members are initialised in the order of their declaration, so `path_` must stay declared
    // before `states_`.
    Keeper(std::string path, std::vector<std::string> excluded)
        : path_(std::move(path)), excluded_(std::move(excluded)), states_(detail::load_window_states(path_)) {}

    // Restores a window's saved geometry and then follows its changes. Excluded labels, and labels
    // without a native window, are neither restored nor recorded.
    void track(GtkHost& host, const std::string& label) override {
        if (std::find(excluded_.begin(), excluded_.end(), label) != excluded_.end())
            return;
        GtkWindow* window = host.native_window(label);
        if (!window)
            return;
        if (auto it = states_.find(label); it != states_.end()) {
            const auto& g = it->second;
            // Size and position are set before maximizing or going fullscreen, so the window has
            // its normal geometry to return to when it leaves those states.
            gtk_window_resize(window, g.width, g.height);
            gtk_window_move(window, g.x, g.y);
            gtk_window_set_decorated(window, g.decorated);
            if (g.maximized)
                gtk_window_maximize(window);
            if (g.fullscreen)
                gtk_window_fullscreen(window);
        }
        // One Tracked serves all three handlers. Only the first connection carries the function
        // that deletes it; giving one to the others as well would free it more than once.
        auto* entry = new Tracked{this, label};
        g_signal_connect_data(window, "configure-event", G_CALLBACK(on_configure), entry,
                              [](gpointer data, GClosure*) { delete static_cast<Tracked*>(data); },
                              GConnectFlags(0));
        g_signal_connect(window, "window-state-event", G_CALLBACK(on_state), entry);
        g_signal_connect(window, "delete-event", G_CALLBACK(on_delete), entry);
    }

    // A failed write is ignored: the geometry is a convenience, and closing a window must not
    // depend on it.
    void save() override { (void)detail::save_window_states(path_, states_); }

private:
    struct Tracked {
        Keeper* keeper;
        std::string label;
    };
    // Records geometry only in the normal state. If an 800x600 window is maximized, 800x600 stays
    // recorded, with `maximized` beside it, instead of the size of the screen.
    static gboolean on_configure(GtkWidget* w, GdkEvent*, gpointer data) {
        auto* t = static_cast<Tracked*>(data);
        // Indexing creates a default entry for a label seen for the first time, so new windows
        // need no separate step.
        auto& g = t->keeper->states_[t->label];
        if (!g.maximized && !g.fullscreen) {
            gtk_window_get_size(GTK_WINDOW(w), &g.width, &g.height);
            gtk_window_get_position(GTK_WINDOW(w), &g.x, &g.y);
        }
        g.decorated = gtk_window_get_decorated(GTK_WINDOW(w));
        // FALSE lets GTK go on with its own handling of the event; TRUE would stop it here.
        return FALSE;
    }
    // Keeps the two flags current, which `on_configure` relies on to tell normal geometry from
    // maximized or fullscreen.
    static gboolean on_state(GtkWidget*, GdkEventWindowState* event, gpointer data) {
        auto* t = static_cast<Tracked*>(data);
        auto& g = t->keeper->states_[t->label];
        g.maximized = event->new_window_state & GDK_WINDOW_STATE_MAXIMIZED;
        g.fullscreen = event->new_window_state & GDK_WINDOW_STATE_FULLSCREEN;
        return FALSE;
    }
    // Writes the states of all tracked windows when one is asked to close, while this window still
    // exists. Returning FALSE lets the close go ahead.
    static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data) {
        static_cast<Tracked*>(data)->keeper->save();
        return FALSE;
    }

    std::string path_;
    std::vector<std::string> excluded_;
    detail::WindowStates states_;
};

// ---- updater ----

constexpr std::string_view NOT_CONFIGURED_TEXT = "No update key or endpoint is configured for this build of Quindle.";

// A finished transfer gives a Fetched whatever its HTTP status, so callers have to check `status`
// themselves; the error side covers only transfers that failed.
struct Fetched {
    long status = 0;
    std::vector<std::uint8_t> body;
};

// Fetches a URL into memory and blocks until the transfer ends, fails or runs out of time, so it
// must not be called on the GTK thread.
std::expected<Fetched, std::string> https_get(const std::string& url, long timeout_s, std::size_t max_bytes) {
    static std::once_flag once;
    // libcurl's global set-up has to be done before a handle is made, and `call_once` makes
    // simultaneous first callers wait for it.
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
    CURL* curl = curl_easy_init();
    if (!curl)
        return std::unexpected("the network library could not start");
    // Gathers the body across write callbacks. It lives on the stack, which is enough because the
    // transfer is over before this function returns.
    struct Sink {
        Fetched out;
        std::size_t max;
    } sink{{}, max_bytes};
    char error[CURL_ERROR_SIZE] = {0};
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "https");
    // Redirects are limited separately from the first address; without this line a redirect could
    // leave https.
    curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "https");
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 5L);
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, 15L);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, timeout_s);
    // Keeps libcurl from using signals for its timeouts, which would be unsound in a program with
    // several threads.
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, error);
    curl_easy_setopt(curl, CURLOPT_USERAGENT, "Quindle updater");
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &sink);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, +[](char* data, std::size_t size, std::size_t n, void* user) {
        auto* s = static_cast<Sink*>(user);
        // Returning fewer bytes than were offered makes libcurl abort the transfer. With a limit
        // of 1,048,576 and 1,048,000 bytes held, a piece of 1,000 would make 1,049,000 and stops
        // it; reaching the limit exactly is allowed.
        if (s->out.body.size() + size * n > s->max)
            return std::size_t{0};
        s->out.body.insert(s->out.body.end(), data, data + size * n);
        return size * n;
    });
    const CURLcode code = curl_easy_perform(curl);
    // The status has to be read before the cleanup, which frees the handle.
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &sink.out.status);
    curl_easy_cleanup(curl);
    // The error buffer usually says more than the code does, but it may be left empty, in which
    // case the general text for the code is used.
    if (code != CURLE_OK)
        return std::unexpected(error[0] ? std::string(error) : std::string(curl_easy_strerror(code)));
    return std::move(sink.out);
}

struct Updater {
    UpdaterSettings settings;
    std::mutex mutex;  // offer and verified
    std::optional<detail::UpdateOffer> offer;
    // Speaks for the current `offer` only: a check that stores a new result clears it, and a
    // download whose signature matched sets it.
    bool verified = false;

    // The first non-empty endpoint is used and later ones are not tried: {"", "a", "b"} gives "a".
    // An empty result counts as not configured.
    std::string endpoint() const {
        for (const auto& e : settings.endpoints)
            if (!e.empty())
                return e;
        return {};
    }
};

// Asks the endpoint for a newer version, stores the offer for a later download and resolves with
// its version, date and notes, or with null when there is none.
void updater_check(Updater& u, Answer answer) {
    // Tested before any network traffic, so that an unusable key shows up at the check and not
    // only after a large download.
    auto key = detail::parse_public_key(u.settings.public_key);
    if (!key)
        return answer.reject_text("The configured update key cannot be used: " + key.error() + ".");
    const auto url = detail::fill_endpoint(u.endpoint(), "linux", "x86_64", u.settings.current_version);
    // Allows 30 seconds and 1 << 20 = 1,048,576 bytes, as the answer is only a short description
    // of the update.
    auto fetched = https_get(url, 30, 1 << 20);
    if (!fetched)
        return answer.reject_text("The update server could not be reached: " + fetched.error());
    if (fetched->status == 204)
        return answer.resolve_json("null");
    if (fetched->status != 200)
        return answer.reject_text("The update server answered with status " + std::to_string(fetched->status) + ".");
    // Two levels come back: an error when the answer cannot be read, and inside a good result an
    // optional that is empty when there is nothing to offer.
    auto offer = detail::parse_offer(
        std::string_view(reinterpret_cast<const char*>(fetched->body.data()), fetched->body.size()),
        u.settings.current_version);
    if (!offer)
        return answer.reject_text("The update server's answer cannot be used: " + offer.error() + ".");
    // Taken only after the fetch, so a slow server does not hold up others that need the mutex.
    std::scoped_lock lock(u.mutex);
    u.offer = *offer;
    u.verified = false;
    if (!*offer)
        return answer.resolve_json("null");
    json::Writer w;
    w.begin_object();
    w.key("version");
    w.string((*offer)->version);
    w.key("date");
    w.string((*offer)->date);
    w.key("body");
    w.string((*offer)->notes);
    w.end_object();
    answer.resolve_json(w.take());
}

// Downloads the offered update and checks its signature; nothing unverified is kept.
std::expected<void, std::string> updater_download(Updater& u) {
    std::optional<detail::UpdateOffer> offer;
    {
        // The offer is copied and the lock released, because the download below may take up to ten
        // minutes.
        std::scoped_lock lock(u.mutex);
        offer = u.offer;
    }
    if (!offer)
        return std::unexpected("There is no update to download; check for one first.");
    auto key = detail::parse_public_key(u.settings.public_key);
    if (!key)
        return std::unexpected("The configured update key cannot be used: " + key.error() + ".");
    // Allows 600 seconds and 1 << 30 = 1,073,741,824 bytes. The whole body is held in memory,
    // since the signature is checked over all of it.
    auto fetched = https_get(offer->url, 600, std::size_t{1} << 30);
    if (!fetched)
        return std::unexpected("The update could not be downloaded: " + fetched.error());
    if (fetched->status != 200)
        return std::unexpected("The update could not be downloaded: the server answered with status " +
                               std::to_string(fetched->status) + ".");
    // The flag below may be set only once this has succeeded for the complete body.
    auto ok = detail::verify_signature(*key, offer->signature, fetched->body);
    if (!ok)
        return std::unexpected("The update was not installed: " + ok.error() + ".");
    std::scoped_lock lock(u.mutex);
    u.verified = true;
    return {};
}

// Both outcomes are errors: one when nothing has been verified, the other pointing to the system's
// package tools. So "download_and_install" is rejected even after a good download.
std::expected<void, std::string> updater_install(Updater& u) {
    std::scoped_lock lock(u.mutex);
    if (!u.verified)
        return std::unexpected("No verified update has been downloaded.");
    return std::unexpected("This build of Quindle cannot install updates itself; install the new version with "
                           "your system's package tools.");
}

}  // namespace

void install_dialogs(GtkHost& host) {
    // Captured by reference, so the host must outlive its handler.
    host.set_plugin_handler("dialog", [&host](PluginCall& call) { return dialogs(host, call); });
}

void install_opener(GtkHost& host, std::shared_ptr<const Authority> authority) {
    host.set_plugin_handler("opener", [](PluginCall& call) {
        Args args(call.args);
        if (call.op == "open_url") {
            // A pointer is enough here, because `open_address` settles the answer before it
            // returns; `reveal` finishes later and so takes the answer over.
            open_address(args.text("url").value_or(""), &call.answer);
            return true;
        }
        if (call.op == "reveal_item_in_dir") {
            reveal(args.text("path").value_or(""), std::move(call.answer));
            return true;
        }
        return false;
    });
    // A link the page followed: opened only when the page could have opened it through the opener.
    host.on_external_link([authority](const std::string& label, const std::string& uri) {
        // Checked with the same op and address as a page's own "open_url" call, so a link gives a
        // page no more reach than that call would. A refused link is dropped without a message.
        if (authority->allows(label, true, "opener", "open_url", uri))
            open_address(uri, nullptr);
    });
}

void install_clipboard(GtkHost& host) {
    host.set_plugin_handler("clipboard", [](PluginCall& call) {
        if (call.op != "write_text")
            return false;
        const auto text = Args(call.args).text("text").value_or("");
        // The length is in bytes, not characters, so UTF-8 text is passed whole.
        gtk_clipboard_set_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD), text.c_str(),
                               static_cast<gint>(text.size()));
        call.answer.resolve_json("null");
        return true;
    });
}

void install_notifications(GtkHost& host, const std::string& app_name) {
    // Found out once, at installation. The permission ops repeat this value and do not ask the
    // service again.
    const bool ready = notify_init(app_name.c_str());
    host.set_plugin_handler("notification", [ready](PluginCall& call) {
        // Linux asks no permission: a running notification service is all it takes.
        if (call.op == "is_permission_granted") {
            call.answer.resolve_json(ready ? "true" : "false");
        } else if (call.op == "request_permission") {
            call.answer.resolve_json(ready ? "\"granted\"" : "\"denied\"");
        } else if (call.op == "notify") {
            Args args(call.args);
            const auto title = args.text("title").value_or("Quindle");
            // Kept optional: without a body libnotify gets null and shows the title alone, whereas
            // the title falls back to a default.
            const auto body = args.text("body");
            NotifyNotification* n = notify_notification_new(title.c_str(), body ? body->c_str() : nullptr, nullptr);
            GError* error = nullptr;
            if (notify_notification_show(n, &error)) {
                call.answer.resolve_json("null");
            } else {
                call.answer.reject_text(std::string("The notification could not be shown: ") +
                                        (error ? error->message : "no notification service"));
                g_clear_error(&error);
            }
            // Drops only the local object; the notification already handed to the service stays on
            // screen.
            g_object_unref(n);
        } else {
            return false;
        }
        return true;
    });
}

void install_store(GtkHost& host, std::optional<std::string> folder) {
    // The handler's copy of this pointer keeps the loaded stores alive from one call to the next.
    auto stores = std::make_shared<Stores>();
    stores->folder = std::move(folder);
    host.set_plugin_handler("store", [stores](PluginCall& call) { return store_op(*stores, call); });
}

void install_process(GtkHost& host) {
    host.set_plugin_handler("process", [&host](PluginCall& call) {
        if (call.op != "restart")
            return false;
        // Answered before the restart is asked for, so that the page's call is settled first.
        call.answer.resolve_json("null");
        host.restart();
        return true;
    });
}

// Returns one keeper for the whole process. The first call's path and exclusions are the ones
// used; later calls get the same keeper and their arguments have no effect.
WindowStateKeeper& install_window_state(GtkHost& host, std::string path, std::vector<std::string> excluded) {
    (void)host;
    // Never destroyed: the windows' signal handlers point at it until the process ends.
    static auto* keeper = new Keeper(std::move(path), std::move(excluded));
    return *keeper;
}

void install_updater(GtkHost& host, UpdaterSettings settings, Runtime& runtime) {
    auto updater = std::make_shared<Updater>();
    updater->settings = std::move(settings);
    host.set_plugin_handler("updater", [updater, &runtime](PluginCall& call) {
        // Both parts are needed: an endpoint to ask and a key to check the download with.
        const bool configured = !updater->endpoint().empty() && !updater->settings.public_key.empty();
        if (call.op == "configured") {
            call.answer.resolve_json(configured ? "true" : "false");
            return true;
        }
        // Unknown ops leave before the configuration test, so they return false instead of the
        // "not configured" message.
        if (call.op != "check" && call.op != "download" && call.op != "install" && call.op != "download_and_install")
            return false;
        if (!configured) {
            call.answer.reject_text(NOT_CONFIGURED_TEXT);
            return true;
        }
        // The downloads block, so they run as a task on the runtime. The task takes its own copy
        // of the op, owns the answer and shares the updater, and so needs nothing of `call` after
        // the handler returns.
        runtime.spawn([updater, op = call.op, answer = std::move(call.answer)]() mutable {
            if (op == "check")
                return updater_check(*updater, std::move(answer));
            // Starts out as success, so a plain "install" skips the download step and still passes
            // the `done` test. For "download_and_install" a failed download skips the install and
            // its error is reported.
            std::expected<void, std::string> done;
            if (op == "download" || op == "download_and_install")
                done = updater_download(*updater);
            if (done && (op == "install" || op == "download_and_install"))
                done = updater_install(*updater);
            if (done)
                answer.resolve_json("null");
            else
                answer.reject_text(done.error());
        });
        return true;
    });
}

void install_log(GtkHost& host, LogFile& log) {
    host.set_plugin_handler("log", [&log](PluginCall& call) {
        if (call.op != "write")
            return false;
        Args args(call.args);
        const auto* level = args.get("level");
        // A missing or non-integer level counts as 3, which is info. Above it, 4 is a warning and
        // 5 or more an error; 2 and below are debug.
        const int n = level && level->IsInt() ? level->GetInt() : 3;
        const Level l = n >= 5 ? Level::error : n == 4 ? Level::warn : n == 3 ? Level::info : Level::debug;
        log.write(l, "webview", args.text("message").value_or(""));
        call.answer.resolve_json("null");
        return true;
    });
}

void install_window_ops(GtkHost& host) {
    host.set_plugin_handler("window", [&host](PluginCall& call) {
        if (call.op == "set_background_color") {
            // Text that is missing or malformed gives no colour and is rejected before the window
            // is touched.
            auto color = parse_hex_color(Args(call.args).text("color").value_or(""));
            if (!color)
                return call.answer.reject_text("The colour must be written #rrggbb or #rrggbbaa."), true;
            host.set_background(call.window, *color);
        } else if (call.op == "start_dragging") {
            host.start_dragging(call.window);
        } else {
            return false;
        }
        // Shared by the two ops above; the rejected colour has already returned, so no answer is
        // settled twice.
        call.answer.resolve_json("null");
        return true;
    });
    host.set_plugin_handler("path", [](PluginCall& call) {
        const char* env = std::getenv("HOME");
        // A HOME that is set but empty is treated like an unset one, and GLib's own lookup is used
        // instead.
        const std::string home = env && *env ? env : g_get_home_dir();
        if (call.op == "home_dir") {
            call.answer.resolve_json(json_text(home));
            return true;
        }
        if (call.op != "resolve_directory")
            return false;
        // The standard folders by the page's directory numbers (2 cache, 3 config, 4 data, 12 temp, 21 home).
        const auto* dir = Args(call.args).get("directory");
        // A missing or non-integer directory becomes 0, which matches no case below, so `path`
        // stays empty and the call is rejected.
        const int which = dir && dir->IsInt() ? dir->GetInt() : 0;
        std::string path;
        switch (which) {
            case 2: path = g_get_user_cache_dir(); break;
            case 3: path = g_get_user_config_dir(); break;
            case 4: path = g_get_user_data_dir(); break;
            case 12: path = g_get_tmp_dir(); break;
            case 21: path = home; break;
            default: break;
        }
        if (path.empty())
            call.answer.reject_text("This folder is not known on this system.");
        else
            call.answer.resolve_json(json_text(path));
        return true;
    });
}

}  // namespace quindle_fw::gtk
