// The embedded page: a table of Brotli-compressed files compiled into the program, served by path with a content
// type by extension; the page itself goes out with the content-security policy completed per response.
// Each lookup decompresses the entry (one Brotli pass per request).
#pragma once
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quindle_fw {

struct AssetEntry {
    std::string_view path;  // "/index.html", "/assets/index-1a2b3c4d.js", ...
    std::span<const std::uint8_t> brotli;
    std::size_t size;  // decompressed
};

struct AssetTable {
    std::span<const AssetEntry> entries;
    std::span<const std::string_view> script_hashes;  // "'sha256-...'" of the page's inline scripts
};

struct Served {
    std::string content_type;
    std::vector<std::uint8_t> body;
};

// The placeholder in the page's inline style element that every response replaces with a fresh nonce.
inline constexpr std::string_view STYLE_NONCE_PLACEHOLDER = "__QUINDLE_STYLE_NONCE__";

class Assets {
public:
    explicit Assets(AssetTable table) : table_(table) {}

    // Decompressed bytes and content type, or nothing for a path not in the table ("index.html" is "/index.html";
    // a query or fragment is ignored).
    [[nodiscard]] std::optional<Served> lookup(std::string_view path) const;

    // The page with a fresh nonce put in place of the placeholder, and the policy that admits it:
    // `csp` + the script hashes (and `extra_script_hashes`, the host's own start-up scripts) in script-src + the
    // nonce in style-src.
    struct Page {
        Served served;
        std::string csp;
    };
    [[nodiscard]] std::optional<Page> page(std::string_view path, std::string_view csp,
                                           std::span<const std::string> extra_script_hashes = {}) const;

    [[nodiscard]] const AssetTable& table() const { return table_; }

private:
    AssetTable table_;
};

[[nodiscard]] std::string_view content_type_for(std::string_view path);

// Adds `sources` to directive `name` of `csp` (the directive is appended when absent).
[[nodiscard]] std::string add_sources(std::string_view csp, std::string_view name, std::span<const std::string> sources);

// "'sha256-<base64>'" of `text`, as a script-src hash source.
[[nodiscard]] std::string sha256_source(std::string_view text);

// A fresh random nonce (128 bits, Base64).
[[nodiscard]] std::string fresh_nonce();

}  // namespace quindle_fw
