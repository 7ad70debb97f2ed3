/*
 * Cuts one HTTP/1.x request at a time off the front of a byte buffer and turns a reply back into
 * bytes. Nothing is kept between calls: parse_request starts over from the front each time, so the
 * caller keeps the bytes and calls again with more after an incomplete result, or drops the
 * consumed ones after a done result. Path and query leave the parser undecoded; the query
 * functions decode on demand.
 */
#include "http.hpp"

#include <vusk_base/text.hpp>

#include <algorithm>
#include <charconv>

namespace quindle_fw::detail::http {
namespace {

constexpr std::string_view CRLF = "\r\n";

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

std::string lowered(std::string_view s) { return vusk_base::text::ascii_lower(s); }

// The sizes must be compared first, since std::equal reads as many characters of b as a has.
bool iequals(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return lower(x) == lower(y);
           });
}

std::string_view trim(std::string_view s) { return vusk_base::text::trim(s, " \t"); }

// RFC 9110 token characters, for methods and header names.
bool is_token(std::string_view s) {
    // all_of is true for an empty range, so without this a line such as ":x" would pass as a
    // header with an empty name.
    if (s.empty())
        return false;
    return std::all_of(s.begin(), s.end(), [](unsigned char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
               std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
    });
}

bool has_control(std::string_view s) {
    // The unsigned parameter matters: where char is signed, bytes from 0x80 up would be negative
    // and count as below 0x20. As it stands they pass.
    return std::any_of(s.begin(), s.end(), [](unsigned char c) { return (c < 0x20 && c != '\t') || c == 0x7f; });
}

// Whether a comma-separated header value lists `token` (Connection: keep-alive, Upgrade).
bool lists(std::string_view value, std::string_view token) {
    while (!value.empty()) {
        const auto comma = value.find(',');
        // Without a comma the substr runs to the end, so the last item needs no special case. For
        // "Upgrade, Close" the second round sees " Close", which is trimmed and matches close
        // whatever its case.
        if (iequals(trim(value.substr(0, comma)), token))
            return true;
        if (comma == std::string_view::npos)
            break;
        value.remove_prefix(comma + 1);
    }
    return false;
}

ParseResult fail(int status) {
    ParseResult r;
    r.state = Parse::failed;
    r.status = status;
    return r;
}

int hex(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

}  // namespace

std::optional<std::string_view> Request::header(std::string_view lower_name) const {
    // Compares exactly, which works because the parser stores names in lower case; a caller
    // passing capitals finds nothing. With repeated headers the first one wins, and the view
    // points into this Request's own string.
    for (const auto& [name, value] : headers)
        if (name == lower_name)
            return std::string_view(value);
    return std::nullopt;
}

ParseResult parse_request(std::string_view buffer, const Limits& limits) {
    // Browsers may send a stray CRLF between keep-alive requests; RFC 9112 says to skip it.
    std::size_t start = 0;
    while (buffer.substr(start).starts_with(CRLF))
        start += 2;
    const auto head_end = buffer.find("\r\n\r\n", start);
    if (head_end == std::string_view::npos) {
        // The lines are not examined until the head is complete, so this check is what stops an
        // endless one from being buffered.
        if (buffer.size() - start > limits.max_header_bytes)
            return fail(431);
        return {};
    }
    if (head_end - start > limits.max_header_bytes)
        return fail(431);

    std::string_view head = buffer.substr(start, head_end - start);
    const auto line_end = head.find(CRLF);
    const std::string_view line = head.substr(0, line_end);
    // The cut head lacks its final CRLF, so its last line ends at npos; adding 2 to that would
    // wrap round and start again near the front.
    head = line_end == std::string_view::npos ? std::string_view() : head.substr(line_end + 2);

    ParseResult result;
    Request& req = result.request;
    // request-line = method SP request-target SP HTTP-version
    const auto sp1 = line.find(' ');
    const auto sp2 = sp1 == std::string_view::npos ? sp1 : line.find(' ', sp1 + 1);
    if (sp2 == std::string_view::npos || line.find(' ', sp2 + 1) != std::string_view::npos)
        return fail(400);
    const auto method = line.substr(0, sp1);
    // For "GET /a?b HTTP/1.1" the spaces are at 3 and 8, so this takes 8 - 3 - 1 = 4 characters:
    // "/a?b".
    const auto target = line.substr(sp1 + 1, sp2 - sp1 - 1);
    const auto version = line.substr(sp2 + 1);
    // The leading slash rules out absolute targets and "*". has_control lets a tab through, so the
    // search for blanks has to catch it.
    if (!is_token(method) || target.empty() || target.front() != '/' || has_control(target) ||
        target.find_first_of(" \t") != std::string_view::npos)
        return fail(400);
    if (version == "HTTP/1.1")
        req.keep_alive = true;
    else if (version == "HTTP/1.0")
        req.keep_alive = false;
    else if (version.starts_with("HTTP/"))
        return fail(505);
    else
        return fail(400);
    req.method = std::string(method);
    const auto q = target.find('?');
    req.path = std::string(target.substr(0, q));
    if (q != std::string_view::npos) {
        auto query = target.substr(q + 1);
        query = query.substr(0, query.find('#'));
        req.query = std::string(query);
    }

    std::optional<std::size_t> content_length;
    while (!head.empty()) {
        const auto eol = head.find(CRLF);
        const std::string_view field = head.substr(0, eol);
        head = eol == std::string_view::npos ? std::string_view() : head.substr(eol + 2);
        if (field.empty() || field.front() == ' ' || field.front() == '\t')
            return fail(400);  // obsolete line folding
        const auto colon = field.find(':');
        if (colon == std::string_view::npos || !is_token(field.substr(0, colon)))
            return fail(400);
        const auto value = trim(field.substr(colon + 1));
        if (has_control(value))
            return fail(400);
        std::string name = lowered(field.substr(0, colon));
        if (name == "transfer-encoding")
            return fail(501);
        if (name == "content-length") {
            std::size_t n = 0;
            // from_chars takes no sign for an unsigned type, reports a number too large for size_t
            // as an error, and stops at the first non-digit. The end check therefore refuses "1x",
            // which would otherwise count as 1.
            const auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), n);
            if (value.empty() || ec != std::errc{} || end != value.data() + value.size())
                return fail(400);
            // Two different lengths would let two parsers disagree on where the body ends.
            if (content_length && *content_length != n)
                return fail(400);
            content_length = n;
        }
        if (name == "connection") {
            if (lists(value, "close"))
                req.keep_alive = false;
            else if (lists(value, "keep-alive"))
                req.keep_alive = true;
        }
        req.headers.emplace_back(std::move(name), std::string(value));
    }

    const std::size_t length = content_length.value_or(0);
    // Comes before the wait for the body, so a request announcing too much is refused without
    // reading it in.
    if (length > limits.max_body_bytes)
        return fail(413);
    // head_end counts from the start of the buffer, so consumed also covers any stray CRLFs
    // skipped above. The four bytes are known to be there, which keeps the subtraction below from
    // wrapping.
    const std::size_t body_start = head_end + 4;
    if (buffer.size() - body_start < length)
        return {};
    req.body = std::string(buffer.substr(body_start, length));
    result.state = Parse::done;
    result.consumed = body_start + length;
    return result;
}

std::optional<std::string> percent_decode(std::string_view text, bool plus_is_space) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '%') {
            // Both digits must exist: "%2" is refused since 0 + 2 >= 2, while "%41" passes and
            // gives 4 * 16 + 1 = 65, 'A'.
            if (i + 2 >= text.size())
                return std::nullopt;
            const int hi = hex(text[i + 1]);
            const int lo = hex(text[i + 2]);
            if (hi < 0 || lo < 0)
                return std::nullopt;
            out.push_back(static_cast<char>(hi * 16 + lo));
            i += 2;
        } else if (c == '+' && plus_is_space) {
            out.push_back(' ');
        } else {
            out.push_back(c);
        }
    }
    return out;
}

std::optional<std::string> query_value(std::string_view query, std::string_view name) {
    while (!query.empty()) {
        const auto amp = query.find('&');
        const auto pair = query.substr(0, amp);
        const auto eq = pair.find('=');
        const auto raw_name = pair.substr(0, eq);
        // Splitting comes before decoding, so an escaped '&' or '=' stays part of its name or
        // value. A name with a broken escape is passed over, but a broken value in the first match
        // ends the search with nothing, just like a missing name.
        if (auto decoded = percent_decode(raw_name, true); decoded && *decoded == name)
            return percent_decode(eq == std::string_view::npos ? std::string_view() : pair.substr(eq + 1), true);
        if (amp == std::string_view::npos)
            break;
        query.remove_prefix(amp + 1);
    }
    return std::nullopt;
}

std::string_view reason_phrase(int status) {
    switch (status) {
        case 200: return "OK";
        case 204: return "No Content";
        case 400: return "Bad Request";
        case 403: return "Forbidden";
        case 404: return "Not Found";
        case 405: return "Method Not Allowed";
        case 408: return "Request Timeout";
        case 413: return "Content Too Large";
        case 431: return "Request Header Fields Too Large";
        case 500: return "Internal Server Error";
        case 501: return "Not Implemented";
        case 503: return "Service Unavailable";
        case 505: return "HTTP Version Not Supported";
        default: return "Unknown";
    }
}

std::string serialize(const Reply& reply, bool keep_alive, bool head_only) {
    std::string out;
    out.reserve(256 + (head_only ? 0 : reply.body.size()));
    out.append("HTTP/1.1 ").append(std::to_string(reply.status)).push_back(' ');
    out.append(reason_phrase(reply.status)).append(CRLF);
    if (!reply.content_type.empty())
        out.append("Content-Type: ").append(reply.content_type).append(CRLF);
    // Counts the whole body even when head_only leaves it out, so the head is the same with or
    // without the body.
    out.append("Content-Length: ").append(std::to_string(reply.body.size())).append(CRLF);
    for (const auto& [name, value] : reply.headers)
        out.append(name).append(": ").append(value).append(CRLF);
    out.append(keep_alive ? "Connection: keep-alive" : "Connection: close").append(CRLF);
    out.append(CRLF);
    if (!head_only)
        out.append(reply.body);
    return out;
}

}  // namespace quindle_fw::detail::http
