/*
 * Turns a request path into a decompressed asset with a content type, reading from a table of
 * brotli entries. For a page, the same lookup is followed by a step that swaps the nonce
 * placeholder for a new random nonce and writes that nonce and the script hashes into the
 * Content-Security-Policy. Body and policy carry the same nonce, so the two halves of one result
 * must be sent together. The table is only read here, and each call builds its own result.
 */
#include <quindle_fw/assets.hpp>

#include <brotli/decode.h>
#include <sodium.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace quindle_fw {
namespace {

// sodium's encoded length counts the terminating NUL, so the string is sized with it and then cut
// back to the text. For 16 bytes that is a buffer of 25 and a result of 24 characters, padding
// included.
std::string base64(const unsigned char* data, std::size_t n) {
    std::string out(sodium_base64_encoded_len(n, sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(out.data(), out.size(), data, n, sodium_base64_VARIANT_ORIGINAL);
    out.resize(std::strlen(out.c_str()));
    return out;
}

// "/index.html?x=1#settings" becomes "/index.html". The result is a view into the argument and
// lives no longer than it does.
std::string_view strip_query(std::string_view path) {
    const auto cut = path.find_first_of("?#");
    return cut == std::string_view::npos ? path : path.substr(0, cut);
}

}  // namespace

std::string_view content_type_for(std::string_view path) {
    auto ends = [&](std::string_view ext) { return path.ends_with(ext); };
    if (ends(".html")) return "text/html";
    if (ends(".js") || ends(".mjs")) return "text/javascript";
    if (ends(".css")) return "text/css";
    if (ends(".png")) return "image/png";
    if (ends(".webp")) return "image/webp";
    if (ends(".svg")) return "image/svg+xml";
    if (ends(".woff2")) return "font/woff2";
    if (ends(".woff")) return "font/woff";
    if (ends(".json")) return "application/json";
    if (ends(".ico")) return "image/x-icon";
    return "application/octet-stream";
}

std::optional<Served> Assets::lookup(std::string_view raw) const {
    std::string path(strip_query(raw));
    // Table paths are compared exactly and start with a slash, so "index.html" gains one here. An
    // empty path, or a bare query such as "?x=1", becomes "/" and then the index page.
    if (path.empty() || path.front() != '/') path.insert(path.begin(), '/');
    if (path == "/") path = "/index.html";
    const auto it = std::find_if(table_.entries.begin(), table_.entries.end(),
                                 [&](const AssetEntry& e) { return e.path == path; });
    if (it == table_.entries.end()) return std::nullopt;
    Served out;
    out.content_type = std::string(content_type_for(path));
    out.body.resize(it->size);
    // The decoder takes the buffer's capacity in this variable and leaves the number of bytes
    // written, so output shorter than the table promises is caught as well.
    std::size_t size = it->size;
    if (BrotliDecoderDecompress(it->brotli.size(), it->brotli.data(), &size, out.body.data()) !=
            BROTLI_DECODER_RESULT_SUCCESS ||
        size != it->size)
        return std::nullopt;  // a damaged table entry is served as missing, never as garbage
    return out;
}

// Rebuilds the policy directive by directive and appends the sources to those called `name`,
// compared with exact case. With "a x; b y", name "b" and source "z" the result is "a x; b y z";
// with name "c" it is "a x; b y; c z". A directive added at the end lists just the given sources,
// and an empty source list adds none.
std::string add_sources(std::string_view csp, std::string_view name, std::span<const std::string> sources) {
    std::string out;
    bool found = false;
    std::size_t pos = 0;
    while (pos <= csp.size()) {
        auto end = csp.find(';', pos);
        if (end == std::string_view::npos) end = csp.size();
        auto part = csp.substr(pos, end - pos);
        while (!part.empty() && part.front() == ' ') part.remove_prefix(1);
        if (!part.empty()) {
            if (!out.empty()) out += "; ";
            out += part;
            const auto word = part.substr(0, part.find(' '));
            if (word == name) {
                found = true;
                for (const auto& s : sources) out += ' ' + s;
            }
        }
        // After the last part `end` is the size, so this steps past it and ends the loop.
        pos = end + 1;
    }
    if (!found && !sources.empty()) {
        if (!out.empty()) out += "; ";
        out += name;
        for (const auto& s : sources) out += ' ' + s;
    }
    return out;
}

std::string sha256_source(std::string_view text) {
    unsigned char digest[crypto_hash_sha256_BYTES];
    crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(text.data()), text.size());
    return "'sha256-" + base64(digest, sizeof digest) + "'";
}

std::string fresh_nonce() {
    // sodium_init returns 1 when the library is already set up, so calling this for each page is
    // fine.
    if (sodium_init() < 0) std::abort();  // no usable randomness: never serve a guessable nonce
    unsigned char bytes[16];
    randombytes_buf(bytes, sizeof bytes);
    return base64(bytes, sizeof bytes);
}

std::optional<Assets::Page> Assets::page(std::string_view path, std::string_view csp,
                                         std::span<const std::string> extra_script_hashes) const {
    auto served = lookup(path);
    if (!served) return std::nullopt;
    const std::string nonce = fresh_nonce();
    std::string html(served->body.begin(), served->body.end());
    // The search resumes after the inserted nonce, so replaced text is not scanned again.
    for (auto at = html.find(STYLE_NONCE_PLACEHOLDER); at != std::string::npos;
         at = html.find(STYLE_NONCE_PLACEHOLDER, at + nonce.size()))
        html.replace(at, STYLE_NONCE_PLACEHOLDER.size(), nonce);
    served->body.assign(html.begin(), html.end());
    std::vector<std::string> scripts(table_.script_hashes.begin(), table_.script_hashes.end());
    scripts.insert(scripts.end(), extra_script_hashes.begin(), extra_script_hashes.end());
    // The second call works on the output of the first, so both additions end up in one policy.
    std::string completed = add_sources(csp, "script-src", scripts);
    const std::string nonce_source[] = {"'nonce-" + nonce + "'"};
    completed = add_sources(completed, "style-src", nonce_source);
    return Page{std::move(*served), std::move(completed)};
}

}  // namespace quindle_fw
