// The little HTTP/1.1 the loopback host speaks: parsing one request out of a byte buffer (bounded header and
// body, Content-Length only), query decoding and writing a response. Pure: no sockets here.
#pragma once
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quindle_fw::detail::http {

struct Limits {
    std::size_t max_header_bytes = 64 * 1024;
    std::size_t max_body_bytes = 64 * 1024 * 1024;
};

struct Request {
    std::string method;
    std::string path;   // the target up to '?', still percent-encoded
    std::string query;  // after '?', without it
    std::vector<std::pair<std::string, std::string>> headers;  // names in lower case, values trimmed
    std::string body;
    bool keep_alive = true;  // HTTP/1.1 default, "Connection: close" or HTTP/1.0 without keep-alive turn it off

    // The value of the one header `lower_name`; nothing when absent.
    [[nodiscard]] std::optional<std::string_view> header(std::string_view lower_name) const;
};

enum class Parse {
    incomplete,  // need more bytes
    done,        // `request` is filled and `consumed` bytes belong to it
    failed,      // answer `status` and close the connection
};

struct ParseResult {
    Parse state = Parse::incomplete;
    std::size_t consumed = 0;
    int status = 0;  // for failed: 400, 413, 431, 501, 505
    Request request;
};

// Parses the first request in `buffer`. Lines end in CRLF; no obsolete line folding; one Content-Length (or
// none); Transfer-Encoding is refused.
[[nodiscard]] ParseResult parse_request(std::string_view buffer, const Limits& limits);

// The value of `name` in a query string ("a=1&b=x%20y"), percent- and '+'-decoded; the first one wins.
[[nodiscard]] std::optional<std::string> query_value(std::string_view query, std::string_view name);

// Percent-decoding; nothing for a broken escape.
[[nodiscard]] std::optional<std::string> percent_decode(std::string_view text, bool plus_is_space);

[[nodiscard]] std::string_view reason_phrase(int status);

struct Reply {
    int status = 200;
    std::string content_type;
    std::string body;
    std::vector<std::pair<std::string, std::string>> headers;  // extra ones
};

// Status line, headers (Content-Length and Connection included) and, unless `head_only`, the body.
[[nodiscard]] std::string serialize(const Reply& reply, bool keep_alive, bool head_only = false);

}  // namespace quindle_fw::detail::http
