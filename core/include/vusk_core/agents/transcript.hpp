// Session transcripts of the coding agents that keep them as JSON lines (Claude Code, Codex): finding the files,
// reading one file into token counts by day and by model, and the compact stored form the transcript cache keeps.
// Reading is one pass through a 1 MiB buffer with one reused line buffer; only lines that carry a marker
// ("usage", turn_context, token_usage) are parsed, so prompts and tool output are never parsed. Nothing here
// writes to a transcript or keeps state between calls, apart from the byte counter of the read seam.
#pragma once
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <vusk_base/json/codec.hpp>
#include <vusk_core/error.hpp>

namespace vusk_core::agents {

namespace json = vusk_base::json;

// Which record layout a file uses.
enum class TranscriptFormat : std::uint8_t { claude = 0, codex = 1 };

// Five counters; adding saturates at the largest 64-bit value. `thinking` is counted apart from `output`.
struct Tokens {
    std::uint64_t input = 0;
    std::uint64_t output = 0;
    std::uint64_t cache_read = 0;
    std::uint64_t cache_write = 0;
    std::uint64_t thinking = 0;

    Tokens& operator+=(const Tokens& other);
    // input + output + cacheRead + cacheWrite (saturating): the key models and projects are ordered by.
    [[nodiscard]] std::uint64_t total() const;
    friend bool operator==(const Tokens&, const Tokens&) = default;
};
constexpr auto json_fields(std::type_identity<Tokens>) {
    return std::tuple{json::field("input", &Tokens::input), json::field("output", &Tokens::output),
                      json::field("cacheRead", &Tokens::cache_read), json::field("cacheWrite", &Tokens::cache_write),
                      json::field("thinking", &Tokens::thinking)};
}

// Replies and tokens of one day or one model.
struct Counted {
    std::uint64_t replies = 0;
    Tokens tokens;
    void add(std::uint64_t more_replies, const Tokens& more);
    friend bool operator==(const Counted&, const Counted&) = default;
};
constexpr auto json_tuple(std::type_identity<Counted>) { return std::tuple{&Counted::replies, &Counted::tokens}; }
// Looked up by views of the line being read, so a known key costs no copy.
using CountedMap = std::map<std::string, Counted, std::less<>>;

// The reading of one transcript file.
struct Transcript {
    std::uint64_t replies = 0;
    Tokens tokens;
    std::optional<std::string> project;
    std::optional<std::uint64_t> last_reply;       // ms since 1970 of the latest counted timestamp
    CountedMap by_day;    // first 10 bytes of the timestamp, byte order
    CountedMap by_model;  // byte order

    // Reads the file at `path` (raw bytes). An open or read failure is the error; a line that is not a readable
    // record is skipped.
    // Only a regular file, never through a final link, so a FIFO or a device cannot hang the scan; a line longer
    // than MAX_LINE_BYTES is skipped like one that does not parse, so memory stays bounded whatever the file.
    static constexpr std::size_t MAX_LINE_BYTES = std::size_t{64} << 20;
    [[nodiscard]] static Result<Transcript> of(const std::string& path, TranscriptFormat format);
    friend bool operator==(const Transcript&, const Transcript&) = default;
};

// The stored form: one compact object, keys replies, tokens, project, lastReply, byDay, byModel in that order;
// a day or model member is [replies, tokens]. Read strictly: members in any order, unknown ones ignored, a member
// twice, a missing required member (project and lastReply may be absent) or a wrong shape is an error.
constexpr auto json_fields(std::type_identity<Transcript>) {
    return std::tuple{json::field("replies", &Transcript::replies),     json::field("tokens", &Transcript::tokens),
                      json::field("project", &Transcript::project),     json::field("lastReply", &Transcript::last_reply),
                      json::field("byDay", &Transcript::by_day),        json::field("byModel", &Transcript::by_model)};
}
constexpr std::string_view json_name(std::type_identity<Transcript>) { return "struct Transcript"; }
[[nodiscard]] std::string stored_form(const Transcript& t);
[[nodiscard]] std::optional<Transcript> from_stored_form(std::string_view text);

// The transcript files of one agent and their layout.
struct TranscriptFiles {
    TranscriptFormat format = TranscriptFormat::claude;
    std::vector<std::string> paths;  // in the order found, raw bytes
};

// "claude-code": the files under <home>/.claude/projects; "codex": under <home>/.codex/sessions; any other id:
// none. Files (and links) whose extension is exactly "jsonl", depth first; linked folders are not entered.
[[nodiscard]] TranscriptFiles transcripts(std::string_view home, std::string_view agent_id);

// The time of a timestamp's first 19 bytes (and milliseconds from bytes 20 to 22), taken as UTC; none when a
// field does not read as an integer or the arithmetic would overflow; 0 for a time before 1970.
[[nodiscard]] std::optional<std::uint64_t> timestamp_ms(std::string_view stamp);
// The day key: the first 10 bytes, when the stamp has exactly 10 or its 11th byte begins a character.
[[nodiscard]] std::optional<std::string_view> day_key(std::string_view stamp);

// Transcript bytes read from disk by this process so far (the read seam: benchmarks check that a cached scan
// reads none).
[[nodiscard]] std::uint64_t transcript_bytes_read();

}  // namespace vusk_core::agents
