#include <vusk_core/agents/transcript.hpp>

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <limits>
#include <functional>
#include <memory>
#include <span>
#include <utility>

#include "listing.hpp"
#include "search.hpp"
#include "detail.hpp"
#include <vusk_base/fd.hpp>
#include <vusk_base/fs/atomic_write.hpp>
#include <vusk_base/text.hpp>

namespace vusk_core::agents {
namespace {

using detail::add_saturating;
using detail::join;

constexpr std::size_t READ_BUFFER = 1 << 20;
// The buffer is filled a piece at a time and each piece's lines are searched while it is still in the processor's
// nearest caches; a read of the whole buffer at once would have pushed its start out before the search got there.
// Each piece goes after what is left of an unfinished line, moved to the front, so the rest of the buffer is
// touched only by lines longer than a piece (fresh pages cost more than the move).
constexpr std::size_t READ_PIECE = std::size_t{256} << 10;
constexpr std::size_t LINE_BUFFER = 8192;

std::atomic<std::uint64_t> bytes_read{0};


bool contains(std::string_view line, const detail::Marker& marker) {
    return detail::find_marker(line, marker) != std::string_view::npos;
}

// ---- line records: keys not listed are ignored; a count is a whole number from 0 to 2^64 - 1 and absent
// reads as 0 (omit_empty: may be absent, null refused); a text is a string of valid UTF-8, null reads as absent.

// Texts and ids are views of the parsed line: a record lives no longer than the line's document.
struct Text {
    std::string_view value;
};
std::expected<void, std::string> read_json(const json::Value& v, Text& out) {
    if (!v.IsString()) return std::unexpected(json::invalid_type(v, "a string"));
    const auto text = json::text_of(v);
    if (!vusk_base::text::is_utf8(text)) return std::unexpected(std::string("invalid UTF-8 in a string"));
    out.value = text;
    return {};
}

// The ids that tell repeated lines of one reply apart; read without judging them, so an odd id never makes
// a line unreadable.
struct LooseId {
    std::optional<std::string_view> value;
};
std::expected<void, std::string> read_json(const json::Value& v, LooseId& out) {
    if (v.IsString()) out.value.emplace(json::text_of(v));
    return {};
}

struct ThinkingTokens {
    std::uint64_t thinking_tokens = 0;
};
constexpr auto json_fields(std::type_identity<ThinkingTokens>) {
    return std::tuple{json::omit_empty("thinking_tokens", &ThinkingTokens::thinking_tokens)};
}

struct EntryUsage {
    std::uint64_t input_tokens = 0;
    std::uint64_t output_tokens = 0;
    std::uint64_t cache_read_input_tokens = 0;
    std::uint64_t cache_creation_input_tokens = 0;
    ThinkingTokens output_tokens_details;
};
constexpr auto json_fields(std::type_identity<EntryUsage>) {
    return std::tuple{json::omit_empty("input_tokens", &EntryUsage::input_tokens),
                      json::omit_empty("output_tokens", &EntryUsage::output_tokens),
                      json::omit_empty("cache_read_input_tokens", &EntryUsage::cache_read_input_tokens),
                      json::omit_empty("cache_creation_input_tokens", &EntryUsage::cache_creation_input_tokens),
                      json::omit_empty("output_tokens_details", &EntryUsage::output_tokens_details)};
}

struct EntryMessage {
    LooseId id;
    std::optional<Text> model;
    std::optional<EntryUsage> usage;
};
constexpr auto json_fields(std::type_identity<EntryMessage>) {
    return std::tuple{json::omit_empty("id", &EntryMessage::id), json::field("model", &EntryMessage::model),
                      json::field("usage", &EntryMessage::usage)};
}

struct Entry {
    std::optional<Text> cwd;
    std::optional<Text> timestamp;
    LooseId request_id;
    std::optional<EntryMessage> message;
};
constexpr auto json_fields(std::type_identity<Entry>) {
    return std::tuple{json::field("cwd", &Entry::cwd), json::field("timestamp", &Entry::timestamp),
                      json::omit_empty("requestId", &Entry::request_id), json::field("message", &Entry::message)};
}

struct CodexUsage {
    std::uint64_t input_tokens = 0;
    std::uint64_t cached_input_tokens = 0;
    std::uint64_t output_tokens = 0;
    std::uint64_t reasoning_output_tokens = 0;
    std::uint64_t total_tokens = 0;
};
constexpr auto json_fields(std::type_identity<CodexUsage>) {
    return std::tuple{json::omit_empty("input_tokens", &CodexUsage::input_tokens),
                      json::omit_empty("cached_input_tokens", &CodexUsage::cached_input_tokens),
                      json::omit_empty("output_tokens", &CodexUsage::output_tokens),
                      json::omit_empty("reasoning_output_tokens", &CodexUsage::reasoning_output_tokens),
                      json::omit_empty("total_tokens", &CodexUsage::total_tokens)};
}

struct CodexInfo {
    std::optional<CodexUsage> last_token_usage;
};
constexpr auto json_fields(std::type_identity<CodexInfo>) {
    return std::tuple{json::field("last_token_usage", &CodexInfo::last_token_usage)};
}

struct CodexPayload {
    std::optional<Text> cwd;
    std::optional<Text> model;
    std::optional<CodexInfo> info;
};
constexpr auto json_fields(std::type_identity<CodexPayload>) {
    return std::tuple{json::field("cwd", &CodexPayload::cwd), json::field("model", &CodexPayload::model),
                      json::field("info", &CodexPayload::info)};
}

struct CodexEntry {
    std::optional<Text> timestamp;
    CodexPayload payload;
};
constexpr auto json_fields(std::type_identity<CodexEntry>) {
    return std::tuple{json::field("timestamp", &CodexEntry::timestamp),
                      json::omit_empty("payload", &CodexEntry::payload)};
}

// The whole line as one record; only white space may follow the value. The line is parsed where it lies: its
// bytes are changed, its line feed (or the byte after it) becomes the end of the text, and the record's texts are
// views of them, living until the next line.
template <class T>
std::optional<T> record_of(json::ReusedParser& parser, std::span<char> line) {
    std::size_t size = line.size();
    if (size > 0 && line[size - 1] == '\n') --size;  // white space after the value either way
    const auto root = parser.parse_in_place(line.data(), size);
    if (!root) return std::nullopt;
    T out{};
    if (!json::read(**root, out)) return std::nullopt;
    return out;
}

const std::string_view* text(const std::optional<Text>& t) { return t ? &t->value : nullptr; }

// The (message id, request id) pairs counted so far in one file. Each pair lies in one arena behind its two
// sizes (LEB128); an open-addressed table of eight-byte slots (a fragment of the pair's hash beside its offset)
// finds it. Fresh memory is what such a set costs most (a first touch of a page costs more than many lookups), so
// a pair takes no allocation of its own and few bytes, and both grow in large steps.
// Pairs are compared byte for byte: two that merely share a hash never hide a reply.
class SeenReplies {
public:
    // True when the pair was not seen before; it is kept from now on.
    bool insert(std::string_view id, std::string_view request) {
        if ((used_ + 1) * 2 > slots_.size()) grow();
        const std::uint64_t hash = hash_of(id, request);
        for (std::size_t i = hash & (slots_.size() - 1);; i = (i + 1) & (slots_.size() - 1)) {
            const std::uint64_t slot = slots_[i];
            if (slot == 0) {
                slots_[i] = (hash & FRAGMENT) | (arena_.size() + 1);
                make_room(2 * 10 + id.size() + request.size());
                put_size(id.size());
                put_size(request.size());
                arena_.append(id).append(request);
                ++used_;
                return true;
            }
            if ((slot & FRAGMENT) == (hash & FRAGMENT)) {
                const auto [kept_id, kept_request] = pair_at((slot & ~FRAGMENT) - 1);
                if (kept_id == id && kept_request == request) return false;
            }
        }
    }

private:
    // The top sixteen bits of a slot hold the hash's; the rest, 1 + the pair's offset in the arena (0: empty).
    static constexpr std::uint64_t FRAGMENT = 0xFFFFull << 48;

    static std::uint64_t hash_of(std::string_view id, std::string_view request) {
        const std::hash<std::string_view> h;
        return h(id) * 0x9E3779B97F4A7C15ull ^ h(request);
    }

    // Past a few pages the arena grows sixteenfold: what it holds is copied into fresh pages less often, and
    // the room beyond is not touched until it is used.
    void make_room(std::size_t more) {
        const std::size_t need = arena_.size() + more;
        if (need <= arena_.capacity()) return;
        arena_.reserve(std::max(need, arena_.capacity() * (arena_.capacity() < 65536 ? 2 : 16)));
    }

    void put_size(std::size_t n) {
        for (; n >= 0x80; n >>= 7) arena_.push_back(static_cast<char>((n & 0x7F) | 0x80));
        arena_.push_back(static_cast<char>(n));
    }

    std::size_t size_at(std::size_t& at) const {
        std::size_t n = 0;
        for (unsigned shift = 0;; shift += 7) {
            const auto byte = static_cast<unsigned char>(arena_[at++]);
            n |= static_cast<std::size_t>(byte & 0x7F) << shift;
            if (byte < 0x80) return n;
        }
    }

    std::pair<std::string_view, std::string_view> pair_at(std::size_t at) const {
        const std::size_t id_size = size_at(at);
        const std::size_t request_size = size_at(at);
        const char* const bytes = arena_.data() + at;
        return {std::string_view(bytes, id_size), std::string_view(bytes + id_size, request_size)};
    }

    // Fourfold: the tables left behind add up to a third of the last one.
    void grow() {
        std::vector<std::uint64_t> old(std::max<std::size_t>(64, slots_.size() * 4));
        old.swap(slots_);
        for (const std::uint64_t slot : old) {
            if (slot == 0) continue;
            const auto [id, request] = pair_at((slot & ~FRAGMENT) - 1);
            std::size_t i = hash_of(id, request) & (slots_.size() - 1);
            while (slots_[i] != 0) i = (i + 1) & (slots_.size() - 1);
            slots_[i] = slot;
        }
    }

    std::string arena_;
    std::vector<std::uint64_t> slots_;  // a power of two in size, at most half full
    std::size_t used_ = 0;
};

// Probed by 'u' and 'g', '_' and 'x', 'k' and '_'.
constexpr detail::Marker CLAUDE_MARKER{"\"usage\"", 1, 4};
constexpr detail::Marker CONTEXT_MARKER{"turn_context", 4, 9};
constexpr detail::Marker USAGE_MARKER{"token_usage", 2, 5};

// One file's reading in progress: the transcript, and for codex the model of the latest context line.
class Lines {
public:
    explicit Lines(TranscriptFormat format) : format_(format) {}

    // One line, its line feed included; `marked` when the claude marker is known to be in it. The line's bytes
    // are changed, and the sixteen-byte block after its end must lie in the same buffer.
    void line(std::span<char> l, bool marked = false) {
        if (format_ == TranscriptFormat::claude)
            claude(l, marked);
        else
            codex(l);
    }

    // Whole lines ending in a line feed: only those that carry a marker are looked at.
    void lines(std::span<char> block) {
        const auto markers = format_ == TranscriptFormat::claude ? std::span<const detail::Marker>(&CLAUDE_MARKER, 1)
                                                                 : std::span<const detail::Marker>(CODEX_MARKERS);
        std::array<std::size_t, 2> next{0, 0};
        std::array<bool, 2> stale{true, true};
        std::size_t at = 0;
        while (at < block.size()) {
            std::size_t hit = std::string_view::npos;
            for (std::size_t i = 0; i < markers.size(); ++i) {
                if (stale[i] || (next[i] != std::string_view::npos && next[i] < at)) {
                    const std::size_t found = detail::find_marker(view_of(block).substr(at), markers[i]);
                    next[i] = found == std::string_view::npos ? found : at + found;
                    stale[i] = false;
                }
                hit = std::min(hit, next[i]);
            }
            if (hit == std::string_view::npos) return;
            const void* before = ::memrchr(block.data() + at, '\n', hit - at);
            const std::size_t start = before ? static_cast<std::size_t>(static_cast<const char*>(before) - block.data()) + 1 : at;
            const auto* after = static_cast<const char*>(std::memchr(block.data() + hit, '\n', block.size() - hit));
            const std::size_t end = static_cast<std::size_t>(after - block.data()) + 1;
            line(block.subspan(start, end - start), true);
            at = end;
        }
    }

    Transcript take() { return std::move(t_); }

private:
    static constexpr std::array<detail::Marker, 2> CODEX_MARKERS{CONTEXT_MARKER, USAGE_MARKER};

    static std::string_view view_of(std::span<const char> l) { return {l.data(), l.size()}; }

    void claude(std::span<char> l, bool marked) {
        if (!marked && !contains(view_of(l), CLAUDE_MARKER)) return;
        auto e = record_of<Entry>(parser_, l);
        if (!e || !e->message || !e->message->usage) return;
        // One reply may be logged as several lines (one per content block) with the same ids and usage.
        if (e->message->id.value && e->request_id.value &&
            !seen_.insert(*e->message->id.value, *e->request_id.value))
            return;
        const EntryUsage& u = *e->message->usage;
        const Tokens tokens{u.input_tokens, u.output_tokens, u.cache_read_input_tokens, u.cache_creation_input_tokens,
                            u.output_tokens_details.thinking_tokens};
        const std::string_view* model = text(e->message->model);
        if (model && model->starts_with('<')) model = nullptr;
        count(tokens, model, text(e->timestamp));
        if (!t_.project && e->cwd) t_.project = e->cwd->value;
    }

    void codex(std::span<char> l) {
        const bool context = contains(view_of(l), CONTEXT_MARKER);
        const bool usage = contains(view_of(l), USAGE_MARKER);
        if (!context && !usage) return;
        auto e = record_of<CodexEntry>(parser_, l);
        if (!e) return;
        if (context) {
            if (e->payload.model) model_ = e->payload.model->value;
            if (!t_.project && e->payload.cwd && e->payload.cwd->value != "/") t_.project = e->payload.cwd->value;
        }
        if (!usage || !e->payload.info || !e->payload.info->last_token_usage) return;
        const CodexUsage& u = *e->payload.info->last_token_usage;
        if (u.total_tokens == 0) return;
        const std::uint64_t fresh = u.input_tokens > u.cached_input_tokens ? u.input_tokens - u.cached_input_tokens : 0;
        const Tokens tokens{fresh, u.output_tokens, u.cached_input_tokens, 0, u.reasoning_output_tokens};
        const std::string_view model = model_ ? std::string_view(*model_) : std::string_view();
        count(tokens, model_ ? &model : nullptr, text(e->timestamp));
    }

    // The count under `key`, added without copying a key the map already holds.
    static Counted& at(CountedMap& map, std::string_view key) {
        const auto it = map.lower_bound(key);
        if (it != map.end() && it->first == key) return it->second;
        return map.emplace_hint(it, std::string(key), Counted{})->second;
    }

    void count(const Tokens& tokens, const std::string_view* model, const std::string_view* stamp) {
        t_.replies = add_saturating(t_.replies, 1);
        t_.tokens += tokens;
        if (stamp) {
            if (stamp->size() >= 19)
                if (const auto ms = timestamp_ms(*stamp); ms && (!t_.last_reply || *ms > *t_.last_reply))
                    t_.last_reply = ms;
            if (const auto day = day_key(*stamp)) at(t_.by_day, *day).add(1, tokens);
        }
        if (model) at(t_.by_model, *model).add(1, tokens);
    }

    TranscriptFormat format_;
    json::ReusedParser parser_;
    Transcript t_;
    std::optional<std::string> model_;
    SeenReplies seen_;
};

// A byte range of the stamp read as a signed decimal integer; none when it starts or ends inside a character.
std::optional<std::int64_t> field_at(std::string_view s, std::size_t from, std::size_t to) {
    auto boundary = [&](std::size_t i) {
        return i == s.size() || (i < s.size() && (static_cast<unsigned char>(s[i]) & 0xC0) != 0x80);
    };
    if (to > s.size() || !boundary(from) || !boundary(to)) return std::nullopt;
    std::string_view digits = s.substr(from, to - from);
    bool negative = false;
    if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) {
        negative = digits.front() == '-';
        digits.remove_prefix(1);
    }
    if (digits.empty()) return std::nullopt;
    std::int64_t value = 0;
    for (const char c : digits) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + (c - '0');  // at most three digits here
    }
    return negative ? -value : value;
}

bool mul_add(std::int64_t a, std::int64_t b, std::int64_t c, std::int64_t& out) {
    std::int64_t product;
    return !__builtin_mul_overflow(a, b, &product) && !__builtin_add_overflow(product, c, &out);
}

}  // namespace

Tokens& Tokens::operator+=(const Tokens& other) {
    input = add_saturating(input, other.input);
    output = add_saturating(output, other.output);
    cache_read = add_saturating(cache_read, other.cache_read);
    cache_write = add_saturating(cache_write, other.cache_write);
    thinking = add_saturating(thinking, other.thinking);
    return *this;
}

std::uint64_t Tokens::total() const {
    return add_saturating(add_saturating(input, output), add_saturating(cache_read, cache_write));
}

void Counted::add(std::uint64_t more_replies, const Tokens& more) {
    replies = add_saturating(replies, more_replies);
    tokens += more;
}

std::optional<std::uint64_t> timestamp_ms(std::string_view stamp) {
    if (stamp.size() < 19) return std::nullopt;
    const auto year = field_at(stamp, 0, 4), month = field_at(stamp, 5, 7), day = field_at(stamp, 8, 10);
    const auto hour = field_at(stamp, 11, 13), minute = field_at(stamp, 14, 16), second = field_at(stamp, 17, 19);
    if (!year || !month || !day || !hour || !minute || !second) return std::nullopt;
    std::int64_t millis = 0;
    if (stamp.size() >= 23)
        if (const auto m = field_at(stamp, 20, 23)) millis = *m;
    // Days since 1970-01-01, proleptic Gregorian, no range checks.
    const std::int64_t y = (*month == 1 || *month == 2) ? *year - 1 : *year;
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const std::int64_t yoe = y - era * 400;
    const std::int64_t doy = (153 * ((*month + 9) % 12) + 2) / 5 + *day - 1;
    const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    std::int64_t days, secs, ms;
    if (!mul_add(era, 146097, doe - 719468, days)) return std::nullopt;
    if (!mul_add(days, 86400, *hour * 3600 + *minute * 60 + *second, secs)) return std::nullopt;
    if (!mul_add(secs, 1000, millis, ms)) return std::nullopt;
    return ms <= 0 ? 0 : static_cast<std::uint64_t>(ms);
}

std::optional<std::string_view> day_key(std::string_view stamp) {
    if (stamp.size() == 10) return stamp;
    if (stamp.size() > 10 && (static_cast<unsigned char>(stamp[10]) & 0xC0) != 0x80) return stamp.substr(0, 10);
    return std::nullopt;
}

std::uint64_t transcript_bytes_read() { return bytes_read.load(std::memory_order_relaxed); }

Result<Transcript> Transcript::of(const std::string& path, TranscriptFormat format) {
    auto opened = vusk_base::fs::open_regular(path);
    if (!opened) return std::unexpected(Error::from_errno(opened.error().value()));
    const vusk_base::Fd fd = std::move(*opened);
    (void)::posix_fadvise(fd.get(), 0, 0, POSIX_FADV_SEQUENTIAL);

    Lines lines(format);
    // Lines are parsed where they lie, and the parse reads the aligned sixteen-byte block that holds a line's last
    // byte: the buffer's start and size are multiples of sixteen, so that block is always inside it.
    const auto buffer = std::make_unique_for_overwrite<char[]>(READ_BUFFER);
    char* const base = buffer.get();
    std::string carry;  // the one line buffer: the start of a line that ran past the end of the read buffer
    carry.reserve(LINE_BUFFER);
    const auto carried_line = [&] {
        carry.reserve(carry.size() + 32);  // room for the parse's last block, as in the read buffer
        lines.line(carry);
        carry.clear();
    };
    std::size_t filled = 0;  // bytes in the read buffer
    std::size_t done = 0;    // of them, those handled: up to the end of the last whole line
    bool skipping = false;   // inside a line past MAX_LINE_BYTES, dropped up to its line feed
    for (;;) {
        if (done > 0) {  // the unfinished line moves to the front: reads keep to the buffer's first pages
            std::memmove(base, base + done, filled - done);
            filled -= done;
            done = 0;
        }
        if (filled == READ_BUFFER) {  // full of one unfinished line: it goes on in the line buffer
            if (!skipping && carry.size() + filled > MAX_LINE_BYTES) {
                skipping = true;
                std::string().swap(carry);
            }
            if (!skipping) carry.append(base, filled);
            filled = 0;
        }
        const ssize_t n = ::read(fd.get(), base + filled, std::min(READ_PIECE, READ_BUFFER - filled));
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(Error::from_errno(errno));
        }
        if (n == 0) break;
        bytes_read.fetch_add(static_cast<std::uint64_t>(n), std::memory_order_relaxed);
        const char* const fresh = base + filled;
        filled += static_cast<std::size_t>(n);
        // What came before this piece holds no line feed: it would have been handled.
        const auto* last = static_cast<const char*>(::memrchr(fresh, '\n', static_cast<std::size_t>(n)));
        if (last == nullptr) continue;
        if (!carry.empty() || skipping) {  // the line begun in the line buffer ends in this piece (done is 0)
            const auto* first = static_cast<const char*>(std::memchr(fresh, '\n', static_cast<std::size_t>(n)));
            const auto upto = static_cast<std::size_t>(first - base) + 1;
            if (skipping || carry.size() + upto > MAX_LINE_BYTES) {
                skipping = false;
                std::string().swap(carry);
                carry.reserve(LINE_BUFFER);
            } else {
                carry.append(base, upto);
                carried_line();
            }
            done = upto;
        }
        // Whole lines are read where they lie in the buffer; only a line cut by the buffer's end is copied.
        const auto whole = static_cast<std::size_t>(last - base) + 1;
        lines.lines(std::span<char>(base + done, whole - done));
        done = whole;
    }
    if (skipping || carry.size() + (filled - done) > MAX_LINE_BYTES) return lines.take();
    carry.append(base + done, filled - done);  // a last line without a line feed
    if (!carry.empty()) carried_line();
    return lines.take();
}

// ---- the stored form ----

std::string stored_form(const Transcript& t) { return json::encode(t); }

std::optional<Transcript> from_stored_form(std::string_view text) {
    auto t = json::decode_text<Transcript>(text);
    if (!t) return std::nullopt;
    return std::move(*t);
}

// ---- finding the files ----

TranscriptFiles transcripts(std::string_view home, std::string_view agent_id) {
    TranscriptFiles out;
    std::string root;
    if (agent_id == "claude-code") {
        root = join(home, ".claude/projects");
    } else if (agent_id == "codex") {
        root = join(home, ".codex/sessions");
        out.format = TranscriptFormat::codex;
    } else {
        return out;
    }
    detail::walk(root, true, [&](const std::string& dir, const detail::Entry& e) {
        const auto dot = e.name.rfind('.');
        if (dot != std::string_view::npos && dot != 0 && e.name.substr(dot + 1) == "jsonl")
            out.paths.push_back(join(dir, e.name));
    });
    return out;
}

}  // namespace vusk_core::agents
