/*
 * Fetches pages over HTTPS with libcurl, under a time limit and a size limit, and turns bodies
 * into UTF-8 text. get and get_streamed each prepare a Transfer and hand it to run, which sets up
 * the handle and its certificates; curl then calls on_data for each block, which stores it or
 * passes it on. When on_data stops a transfer, it leaves the reason in the Transfer for run to
 * translate. The extra certificate file, the store base and the cached certificate store are
 * shared between threads under one lock.
 */
#include <vusk_core/apps/http.hpp>

#include <mutex>

#include <curl/curl.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <glib.h>

#include <vusk_base/fs/atomic_write.hpp>

namespace vusk_core::apps::http {

namespace {

// Guards extra_ca, store and the statics in shared_store. It is not recursive, so code that holds
// it must not call the setters or store_base.
std::mutex& settings_lock() {
    static std::mutex lock;
    return lock;
}
// Hands out a reference, so the lock must be held for as long as the result is used; the same goes
// for store.
std::string& extra_ca() {
    static std::string path;
    return path;
}
std::string& store() {
    static std::string base;
    return base;
}

// Requests may start on several threads at once. call_once lets one do the setup while the others
// wait for it.
void global_init() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Owns its handle and must not be copied, or two destructors would clean up the same one.
struct Easy {
    CURL* handle = curl_easy_init();
    ~Easy() {
        if (handle) curl_easy_cleanup(handle);
    }
};

// get sets body and get_streamed sets stream; run fills in max and handle. The flags are needed
// because curl reports the same write error whatever made the callback stop.
struct Transfer {
    const Stream* stream = nullptr;
    std::string* body = nullptr;
    std::uint64_t max = 0;
    std::uint64_t seen = 0;
    bool too_large = false;
    bool refused = false;
    bool length_checked = false;
    CURL* handle = nullptr;
};

// Returning fewer bytes than were given makes curl abort the transfer, which is how the zeros
// below work.
std::size_t on_data(char* data, std::size_t size, std::size_t count, void* user) {
    auto& t = *static_cast<Transfer*>(user);
    const std::size_t n = size * count;
    // Checked once, at the first block, when the headers are already in. Without a declared length
    // curl gives -1, and only the running count limits the body.
    if (!t.length_checked) {
        t.length_checked = true;
        curl_off_t length = -1;
        if (curl_easy_getinfo(t.handle, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) == CURLE_OK && length >= 0) {
            if (static_cast<std::uint64_t>(length) > t.max) {
                t.too_large = true;
                return 0;
            }
            if (t.stream && t.stream->on_length && !t.stream->on_length(static_cast<std::uint64_t>(length))) {
                t.too_large = true;
                return 0;
            }
        }
    }
    // Counts before delivering: with a limit of 1000 and two blocks of 600, seen becomes 1200 and
    // the second block is never stored. Exactly 1000 still passes.
    t.seen += n;
    if (t.seen > t.max) {
        t.too_large = true;
        return 0;
    }
    if (t.body) {
        t.body->append(data, n);
        return n;
    }
    if (t.stream && t.stream->sink && !t.stream->sink(std::string_view(data, n))) {
        t.refused = true;
        return 0;
    }
    return n;
}

// The system's certificates (Debian's bundle and hashed folder, where curl itself looks) and the extra ones a test
// named, read once per extra file: every request shares the store, so a hundred feeds asked at once do not each
// parse the whole bundle again (OpenSSL serializes much of that work). The caller owns one reference.
X509_STORE* shared_store() {
    // made_for is the extra file the cached store was built with. A different path forces a
    // rebuild, but new content under the same path does not.
    static X509_STORE* store = nullptr;
    static std::string made_for;
    std::lock_guard hold(settings_lock());
    if (store && made_for == extra_ca()) return X509_STORE_up_ref(store) == 1 ? store : nullptr;
    X509_STORE* fresh = X509_STORE_new();
    if (!fresh) return nullptr;
    const bool loaded = X509_STORE_load_file(fresh, "/etc/ssl/certs/ca-certificates.crt") == 1;
    const bool path = X509_STORE_load_path(fresh, "/etc/ssl/certs") == 1;
    // Either system source is enough, but a named extra file must load. On failure the previous
    // store and made_for stay as they were, so the next call tries again.
    if ((!loaded && !path) || (!extra_ca().empty() && X509_STORE_load_file(fresh, extra_ca().c_str()) != 1)) {
        X509_STORE_free(fresh);
        return nullptr;
    }
    if (store) X509_STORE_free(store);  // requests that took it hold their own reference
    store = fresh;
    made_for = extra_ca();
    return X509_STORE_up_ref(store) == 1 ? store : nullptr;
}

// The set1 form takes a reference of its own for the context, so run can release the caller's
// reference independently.
CURLcode use_shared_store(CURL*, void* ssl_ctx, void* store) {
    SSL_CTX_set1_cert_store(static_cast<SSL_CTX*>(ssl_ctx), static_cast<X509_STORE*>(store));
    return CURLE_OK;
}

// The system's bundle with the extra certificates, when a test named some: the form for a client without the
// shared store.
std::optional<std::string> trust_blob() {
    // Copied under the lock and used after it, so reading the files does not hold up other
    // requests.
    std::string extra;
    {
        std::lock_guard hold(settings_lock());
        extra = extra_ca();
    }
    if (extra.empty()) return std::nullopt;
    std::string blob;
    // Distributions link the bundle into place, and the added file is one the person named.
    constexpr auto follow = vusk_base::fs::FinalLink::follow;
    constexpr std::size_t cap = std::size_t{16} << 20;
    // The newline keeps the bundle's last line apart from the first line of the added file. A file
    // that cannot be read is left out.
    if (auto system = vusk_base::fs::read_regular_file("/etc/ssl/certs/ca-certificates.crt", cap, follow))
        blob = *system + "\n";
    if (auto added = vusk_base::fs::read_regular_file(extra, cap, follow)) blob += *added;
    return blob;
}

// Success means the exchange finished, so a 404 comes back as a status and not as an Error.
std::expected<long, Error> run(const std::string& url, const Limits& limits, Transfer& transfer, std::string* charset) {
    global_init();
    Easy easy;
    if (!easy.handle) return std::unexpected(Error{Failure::send, "the HTTP client could not be made"});
    CURL* h = easy.handle;
    transfer.handle = h;
    transfer.max = limits.max_body;
    // Starts empty, which lets the error path see whether curl wrote a message and otherwise use
    // its general text.
    char error[CURL_ERROR_SIZE] = {0};
    curl_easy_setopt(h, CURLOPT_URL, url.c_str());
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error);
    // curl copies string options, so the temporary may end with this statement.
    curl_easy_setopt(h, CURLOPT_USERAGENT, std::string(USER_AGENT).c_str());
    // Keeps curl's timeouts from using signals, which would affect the whole process when several
    // threads make requests.
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "https");
    curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "https");
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(h, CURLOPT_MAXREDIRS, 5L);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
    // Covers the whole transfer, redirects included. curl reads zero as no limit.
    curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(limits.total.count()));
    // Stops a body whose declared length is too large; on_data catches the ones that declare none.
    curl_easy_setopt(h, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(limits.max_body));
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, on_data);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &transfer);
    // Certificate checks stay on either way: the shared store replaces only where the certificates come from.
    struct StoreRef {
        X509_STORE* store = shared_store();
        ~StoreRef() { X509_STORE_free(store); }
    } ref;
    X509_STORE* store = ref.store;
    // A curl whose TLS library does not support the context callback refuses these options, and
    // the blob below is used instead.
    const bool shared = store && curl_easy_setopt(h, CURLOPT_SSL_CTX_FUNCTION, use_shared_store) == CURLE_OK &&
                        curl_easy_setopt(h, CURLOPT_SSL_CTX_DATA, store) == CURLE_OK;
    if (shared) {
        // Keeps curl from loading its default bundle for each request on top of the shared store.
        curl_easy_setopt(h, CURLOPT_CAINFO, nullptr);
        curl_easy_setopt(h, CURLOPT_CAPATH, nullptr);
    }
    const auto blob = shared ? std::nullopt : trust_blob();
    curl_blob ca{};
    if (blob) {
        ca.data = const_cast<char*>(blob->data());
        ca.len = blob->size();
        // curl reads the certificates straight from blob, which therefore has to outlive
        // curl_easy_perform.
        ca.flags = CURL_BLOB_NOCOPY;
        curl_easy_setopt(h, CURLOPT_CAINFO_BLOB, &ca);
    }
    const CURLcode code = curl_easy_perform(h);
    if (code != CURLE_OK) {
        Failure f = Failure::send;
        // The flags come before the general case, since curl's own code cannot tell a size stop
        // from a sink that refused.
        if (transfer.too_large || code == CURLE_FILESIZE_EXCEEDED) f = Failure::too_large;
        else if (transfer.refused) f = Failure::write;
        else if (code == CURLE_OPERATION_TIMEDOUT) f = Failure::timed_out;
        return std::unexpected(Error{f, error[0] ? error : curl_easy_strerror(code)});
    }
    long status = 0;
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
    if (charset) {
        char* type = nullptr;
        if (curl_easy_getinfo(h, CURLINFO_CONTENT_TYPE, &type) == CURLE_OK && type) {
            const std::string_view t = type;
            // For charset="latin1"; x=y, the text after the 8 characters of charset= is cut at the
            // semicolon and stripped of quotes, leaving latin1.
            if (const auto at = t.find("charset="); at != std::string_view::npos) {
                auto value = t.substr(at + 8);
                value = value.substr(0, value.find(';'));
                while (!value.empty() && (value.front() == '"' || value.front() == ' ')) value.remove_prefix(1);
                while (!value.empty() && (value.back() == '"' || value.back() == ' ')) value.remove_suffix(1);
                *charset = std::string(value);
            }
        }
    }
    return status;
}

}  // namespace

// A missing charset is taken as UTF-8. Invalid bytes or an unknown charset give nullopt, never
// partly converted text.
std::optional<std::string> text_of(const Response& response) {
    std::string charset = response.charset;
    for (auto& c : charset)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (charset.empty() || charset == "UTF-8" || charset == "UTF8") {
        if (!g_utf8_validate(response.body.data(), static_cast<gssize>(response.body.size()), nullptr)) return std::nullopt;
        return response.body;
    }
    gsize written = 0;
    gchar* out = g_convert(response.body.data(), static_cast<gssize>(response.body.size()), "UTF-8", charset.c_str(),
                           nullptr, &written, nullptr);
    if (!out) return std::nullopt;
    std::string text(out, written);
    g_free(out);
    return text;
}

std::expected<Response, Error> get(const std::string& url, const Limits& limits) {
    Response response;
    Transfer transfer;
    transfer.body = &response.body;
    auto status = run(url, limits, transfer, &response.charset);
    if (!status) return std::unexpected(status.error());
    response.status = *status;
    return response;
}

// The stream is only borrowed for the call. What the sink took before a failure is not undone.
std::expected<long, Error> get_streamed(const std::string& url, const Limits& limits, const Stream& stream) {
    Transfer transfer;
    transfer.stream = &stream;
    return run(url, limits, transfer, nullptr);
}

// Trailing slashes are dropped from the base, so the path does not get two. The ids are
// percent-encoded: com.a,com.b becomes bundleId=com.a%2Ccom.b.
std::optional<std::string> lookup_url(std::string_view base, std::string_view ids) {
    global_init();
    CURLU* u = curl_url();
    if (!u) return std::nullopt;
    std::string b(base);
    while (!b.empty() && b.back() == '/') b.pop_back();
    std::optional<std::string> out;
    if (curl_url_set(u, CURLUPART_URL, (b + "/lookup").c_str(), 0) == CURLUE_OK &&
        curl_url_set(u, CURLUPART_QUERY, "entity=macSoftware", 0) == CURLUE_OK &&
        curl_url_set(u, CURLUPART_QUERY, ("bundleId=" + std::string(ids)).c_str(),
                     CURLU_APPENDQUERY | CURLU_URLENCODE) == CURLUE_OK) {
        char* text = nullptr;
        if (curl_url_get(u, CURLUPART_URL, &text, 0) == CURLUE_OK && text) {
            out = text;
            curl_free(text);
        }
    }
    curl_url_cleanup(u);
    return out;
}

// Takes effect with the next request, when shared_store sees that the path differs.
void set_extra_ca(std::string pem_file) {
    std::lock_guard hold(settings_lock());
    extra_ca() = std::move(pem_file);
}
void set_store_base(std::string base) {
    std::lock_guard hold(settings_lock());
    store() = std::move(base);
}
// Returns a copy, because a reference would still be read after the lock is gone.
std::string store_base() {
    std::lock_guard hold(settings_lock());
    return store();
}

}  // namespace vusk_core::apps::http
