// The one HTTP client of update discovery and installation (libcurl): HTTPS only, redirects too (at most 5),
// certificate and host checks always on, the user agent "Quindle/2.2.0", a time limit per request and a cap on
// what a body may hold. Each request has its own handle, so requests may run on several threads at once.
#pragma once
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace vusk_core::apps::http {

inline constexpr std::string_view USER_AGENT = "Quindle/2.2.0";

struct Limits {
    std::chrono::milliseconds total{8000};  // from connecting until the body has been read
    std::uint64_t max_body = 16u << 20;     // over it the request fails
};

struct Response {
    long status = 0;
    std::string body;
    std::string charset;  // as the response declares it; empty when it does not
};

enum class Failure : std::uint8_t { send, too_large, timed_out, write };
struct Error {
    Failure failure = Failure::send;
    std::string text;  // the client's own description
};

// The body as UTF-8 text by the declared charset (UTF-8 when none); none when it cannot be converted.
[[nodiscard]] std::optional<std::string> text_of(const Response& response);

// A GET of `url` whose whole body is kept.
[[nodiscard]] std::expected<Response, Error> get(const std::string& url, const Limits& limits);

// A GET whose body goes to `sink` frame by frame (a false answer stops it with Failure::write). `on_length`
// sees a declared exact length before the first frame (false stops it with Failure::too_large).
struct Stream {
    std::function<bool(std::string_view)> sink;
    std::function<bool(std::uint64_t)> on_length;
};
[[nodiscard]] std::expected<long, Error> get_streamed(const std::string& url, const Limits& limits, const Stream& stream);

// "{base}/lookup?entity=macSoftware&bundleId={ids}", the ids percent-encoded; none for a base that is no URL.
[[nodiscard]] std::optional<std::string> lookup_url(std::string_view base, std::string_view ids);

// Extra certificates (a PEM file) trusted besides the system's. The test host only.
void set_extra_ca(std::string pem_file);
// The store lookup's base address; empty (the default here): no lookup is made.
void set_store_base(std::string base);
[[nodiscard]] std::string store_base();

}  // namespace vusk_core::apps::http
