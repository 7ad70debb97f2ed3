#include "snapshot_read.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <limits>
#include <system_error>
#include <thread>
#include <vector>

namespace vusk_core::snapshot::detail {

namespace {

// The keys in the order json_fields declares them; a bit each in the `seen` masks.
constexpr std::array<std::string_view, 6> TOP_KEYS{"rootPath", "scannedAt", "totalAlloc", "totalFiles", "totalDirs",
                                                   "entries"};
constexpr std::array<std::string_view, 7> ENTRY_KEYS{"pathHash", "parentHash", "alloc", "files", "dirs", "depth",
                                                     "path"};
// A run of the entries array smaller than this is not worth a thread.
constexpr std::size_t MIN_RUN_BYTES = std::size_t{1} << 20;
// How far past its planned start a run looks for the seam between two entries, and the seam's bytes.
constexpr std::size_t SEAM_SEARCH_BYTES = std::size_t{1} << 16;
constexpr std::string_view SEAM = "},{";
// The writer spends about 150 bytes of text on an entry; reserving at this rate leaves room to spare.
constexpr std::size_t ENTRY_TEXT_BYTES = 120;
constexpr std::size_t MAX_RESERVED = std::size_t{1} << 20;

// Bytes that end the quick part of a string: the quote, the backslash and the control characters.
constexpr std::array<bool, 256> STRING_STOP = [] {
    std::array<bool, 256> stop{};
    for (int c = 0; c < 0x20; ++c) stop[static_cast<std::size_t>(c)] = true;
    stop['"'] = stop['\\'] = true;
    return stop;
}();

template <std::size_t N>
int index_of(const std::array<std::string_view, N>& keys, std::string_view key, int guess) {
    if (guess >= 0 && guess < static_cast<int>(N) && keys[static_cast<std::size_t>(guess)] == key) return guess;
    for (std::size_t i = 0; i < N; ++i)
        if (keys[i] == key) return static_cast<int>(i);
    return -1;
}

void append_utf8(std::string& out, std::uint32_t cp) {
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

// Reads tokens of [at, end) and never looks past `end`. Every reader returns false on anything but the writer's
// shape; the text is then left to the strict reader.
class Scanner {
public:
    Scanner(const char* at, const char* end) : p_(at), end_(end) {}
    [[nodiscard]] const char* at() const { return p_; }

    void space() {
        while (p_ < end_ && (*p_ == ' ' || *p_ == '\n' || *p_ == '\r' || *p_ == '\t')) ++p_;
    }
    bool take(char c) {
        space();
        if (p_ < end_ && *p_ == c) return (++p_, true);
        return false;
    }
    [[nodiscard]] bool at_end() {
        space();
        return p_ == end_;
    }

    // A key without escapes, then its colon.
    bool key(std::string_view& out) {
        if (!take('"')) return false;
        const char* start = p_;
        while (p_ < end_ && !STRING_STOP[static_cast<unsigned char>(*p_)]) ++p_;
        if (p_ == end_ || *p_ != '"') return false;
        out = {start, static_cast<std::size_t>(p_ - start)};
        ++p_;
        return take(':');
    }

    // A non-negative integer without fraction or exponent ("-0" is 0, as to the strict reader).
    bool number(std::uint64_t& out) {
        space();
        const bool minus = p_ < end_ && *p_ == '-';
        if (minus) ++p_;
        const char* const start = p_;
        while (p_ < end_ && *p_ >= '0' && *p_ <= '9') ++p_;
        const auto digits = static_cast<std::size_t>(p_ - start);
        if (digits == 0 || digits > 20 || (*start == '0' && digits > 1) || (minus && *start != '0')) return false;
        if (p_ < end_ && (*p_ == '.' || *p_ == 'e' || *p_ == 'E')) return false;
        // Nineteen digits always fit; a twentieth is checked.
        const char* d = start;
        const char* const safe_end = start + std::min<std::size_t>(digits, 19);
        std::uint64_t v = 0;
        if constexpr (std::endian::native == std::endian::little)
            for (; safe_end - d >= 8; d += 8) v = v * 100'000'000 + eight_digits(d);
        for (; d < safe_end; ++d) v = v * 10 + static_cast<std::uint64_t>(*d - '0');
        if (digits == 20 && (__builtin_mul_overflow(v, 10u, &v) ||
                             __builtin_add_overflow(v, static_cast<std::uint64_t>(*d - '0'), &v)))
            return false;
        out = v;
        return true;
    }
    template <class T>
    bool narrow(T& out) {
        std::uint64_t v = 0;
        if (!number(v) || v > std::numeric_limits<T>::max()) return false;
        out = static_cast<T>(v);
        return true;
    }

    bool string(std::string& out) {
        if (!take('"')) return false;
        const char* start = p_;
        skip_plain();
        if (p_ < end_ && *p_ == '"') {
            out.assign(start, static_cast<std::size_t>(p_ - start));
            ++p_;
            return true;
        }
        out.assign(start, static_cast<std::size_t>(p_ - start));
        return escaped_rest(out);
    }

    // The writer's own bytes, exactly: a fixed text such as a key with its quotes and colon.
    bool literal(std::string_view text) {
        if (static_cast<std::size_t>(end_ - p_) < text.size() || std::memcmp(p_, text.data(), text.size()) != 0)
            return false;
        p_ += text.size();
        return true;
    }
    void restart(const char* at) { p_ = at; }

private:
    // The value of eight decimal digits read as one little-endian word, in three multiply steps.
    static std::uint64_t eight_digits(const char* at) {
        std::uint64_t word = 0;
        std::memcpy(&word, at, 8);
        word -= 0x3030303030303030ULL;
        word = (word * 10 + (word >> 8)) & 0x00FF00FF00FF00FFULL;
        word = (word * 100 + (word >> 16)) & 0x0000FFFF0000FFFFULL;
        return (word * 10000 + (word >> 32)) & 0xFFFFFFFFULL;
    }

    // Past the bytes of a string that need no care, eight at a time while they last.
    void skip_plain() {
        constexpr std::uint64_t ONES = 0x0101010101010101ULL;
        constexpr std::uint64_t HIGHS = 0x8080808080808080ULL;
        while (end_ - p_ >= 8) {
            std::uint64_t word = 0;
            std::memcpy(&word, p_, 8);
            // A byte that is a quote, a backslash or below 0x20 sets its high bit in `stop` (no false misses;
            // the exact byte is then found one at a time).
            const std::uint64_t quote = word ^ (ONES * '"');
            const std::uint64_t slash = word ^ (ONES * '\\');
            const std::uint64_t stop = ((quote - ONES) & ~quote) | ((slash - ONES) & ~slash) | ((word - ONES * 0x20) & ~word);
            if (stop & HIGHS) break;
            p_ += 8;
        }
        while (p_ < end_ && !STRING_STOP[static_cast<unsigned char>(*p_)]) ++p_;
    }

    // The rest of a string from its first escape on.
    bool escaped_rest(std::string& out) {
        while (p_ < end_) {
            const auto c = static_cast<unsigned char>(*p_);
            if (c == '"') return (++p_, true);
            if (c < 0x20) return false;
            if (c != '\\') {
                out.push_back(static_cast<char>(c));
                ++p_;
                continue;
            }
            if (++p_ == end_) return false;
            const char e = *p_++;
            switch (e) {
                case '"': out.push_back('"'); break;
                case '\\': out.push_back('\\'); break;
                case '/': out.push_back('/'); break;
                case 'b': out.push_back('\b'); break;
                case 'f': out.push_back('\f'); break;
                case 'n': out.push_back('\n'); break;
                case 'r': out.push_back('\r'); break;
                case 't': out.push_back('\t'); break;
                case 'u': {
                    std::uint32_t cp = 0;
                    if (!hex4(cp)) return false;
                    // A NUL or a lone low surrogate: the strict reader's to judge.
                    if (cp == 0 || (cp >= 0xDC00 && cp <= 0xDFFF)) return false;
                    if (cp >= 0xD800 && cp <= 0xDBFF) {
                        std::uint32_t low = 0;
                        if (end_ - p_ < 2 || p_[0] != '\\' || p_[1] != 'u') return false;
                        p_ += 2;
                        if (!hex4(low) || low < 0xDC00 || low > 0xDFFF) return false;
                        cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
                    }
                    append_utf8(out, cp);
                    break;
                }
                default: return false;
            }
        }
        return false;
    }
    bool hex4(std::uint32_t& out) {
        if (end_ - p_ < 4) return false;
        std::uint32_t v = 0;
        for (int i = 0; i < 4; ++i) {
            const char c = *p_++;
            v <<= 4;
            if (c >= '0' && c <= '9') v |= static_cast<std::uint32_t>(c - '0');
            else if (c >= 'a' && c <= 'f') v |= static_cast<std::uint32_t>(c - 'a' + 10);
            else if (c >= 'A' && c <= 'F') v |= static_cast<std::uint32_t>(c - 'A' + 10);
            else return false;
        }
        out = v;
        return true;
    }

    const char* p_;
    const char* end_;
};

// An entry laid out exactly as the writer lays it out: keys in their order, no white space.
bool read_writer_entry(Scanner& s, Entry& e) {
    return s.literal(R"({"pathHash":)") && s.number(e.path_hash) && s.literal(R"(,"parentHash":)") &&
           s.number(e.parent_hash) && s.literal(R"(,"alloc":)") && s.number(e.alloc) && s.literal(R"(,"files":)") &&
           s.narrow(e.files) && s.literal(R"(,"dirs":)") && s.narrow(e.dirs) && s.literal(R"(,"depth":)") &&
           s.narrow(e.depth) && s.literal(R"(,"path":)") && s.string(e.path) && s.literal("}");
}

bool read_entry(Scanner& s, Entry& e) {
    const char* start = s.at();
    if (read_writer_entry(s, e)) return true;
    // Any other order or spacing of the same keys: every field is set again below.
    s.restart(start);
    if (!s.take('{')) return false;
    std::uint32_t seen = 0;
    int guess = 0;
    do {
        std::string_view key;
        if (!s.key(key)) return false;
        const int i = index_of(ENTRY_KEYS, key, guess);
        if (i < 0 || (seen & (1u << i))) return false;
        seen |= 1u << i;
        guess = i + 1;
        bool ok = false;
        switch (i) {
            case 0: ok = s.number(e.path_hash); break;
            case 1: ok = s.number(e.parent_hash); break;
            case 2: ok = s.number(e.alloc); break;
            case 3: ok = s.narrow(e.files); break;
            case 4: ok = s.narrow(e.dirs); break;
            case 5: ok = s.narrow(e.depth); break;
            default: ok = s.string(e.path); break;
        }
        if (!ok) return false;
    } while (s.take(','));
    return s.take('}') && seen == (1u << ENTRY_KEYS.size()) - 1;
}

// Entries of [at, end) separated by commas. A run that is not the last ends right before a comma after an entry;
// the last one ends at the array's closing bracket, and `closed` is where its reading stopped.
bool read_run(const char* at, const char* end, bool last, std::vector<Entry>& out, const char** closed) {
    Scanner s(at, end);
    // Capped, so a lying text cannot reserve much.
    out.reserve(out.size() + std::min(static_cast<std::size_t>(end - at) / ENTRY_TEXT_BYTES, MAX_RESERVED));
    for (;;) {
        if (!read_entry(s, out.emplace_back())) return false;
        if (!last && s.at() == end) return true;
        if (s.take(',')) continue;
        if (last && s.take(']')) return (*closed = s.at(), true);
        return false;
    }
}

// The planned starts of the runs after the first: just past a "},{" seam. A seam inside a path makes the run
// before it fail (its string does not end there), so a wrong guess costs time, never a wrong entry.
std::vector<const char*> seams(const char* at, const char* end, unsigned runs) {
    std::vector<const char*> out;
    const auto size = static_cast<std::size_t>(end - at);
    for (unsigned k = 1; k < runs; ++k) {
        const char* from = std::max(at + size / runs * k, out.empty() ? at : out.back());
        const char* until = from + std::min<std::size_t>(SEAM_SEARCH_BYTES, static_cast<std::size_t>(end - from));
        const char* hit = std::search(from, until, SEAM.begin(), SEAM.end());
        if (hit != until) out.push_back(hit + 2);
    }
    return out;
}

// The entries array from just after its opening bracket; `closed` is set past its closing bracket.
bool read_entries(const char* at, const char* end, unsigned workers, std::vector<Entry>& out, const char** closed) {
    {
        Scanner s(at, end);
        if (s.take(']')) return (*closed = s.at(), true);
    }
    const auto size = static_cast<std::size_t>(end - at);
    const unsigned runs = static_cast<unsigned>(std::clamp<std::size_t>(size / MIN_RUN_BYTES, 1, std::max(workers, 1u)));
    const auto starts = seams(at, end, runs);
    if (starts.empty()) return read_run(at, end, true, out, closed);

    std::vector<const char*> begin{at};
    begin.insert(begin.end(), starts.begin(), starts.end());
    const std::size_t count = begin.size();
    // The first run fills `out` itself, reserved for the whole array, so the others only move in behind it.
    out.reserve(std::min(size / ENTRY_TEXT_BYTES, MAX_RESERVED));
    std::vector<std::vector<Entry>> parts(count);
    std::vector<char> ok(count, 0);
    const auto run = [&](std::size_t k) {
        const bool last = k + 1 == count;
        // A run that is not the last stops before the comma of its seam.
        const char* stop = last ? end : begin[k + 1] - 1;
        ok[k] = read_run(begin[k], stop, last, k == 0 ? out : parts[k], closed) ? 1 : 0;
    };
    std::vector<std::thread> threads;
    std::size_t inline_from = 1;
    for (; inline_from < count; ++inline_from) {
        try {
            threads.emplace_back(run, inline_from);
        } catch (const std::system_error&) {
            break;  // no thread to spare: the rest are read here
        }
    }
    run(0);
    for (std::size_t k = inline_from; k < count; ++k) run(k);
    for (auto& t : threads) t.join();
    // A seam guessed inside a path fails a run; one run over the whole array then decides.
    if (std::find(ok.begin(), ok.end(), 0) != ok.end()) {
        out.clear();
        return read_run(at, end, true, out, closed);
    }

    std::size_t total = 0;
    for (const auto& p : parts) total += p.size();
    out.reserve(out.size() + total);
    for (std::size_t k = 1; k < count; ++k) std::move(parts[k].begin(), parts[k].end(), std::back_inserter(out));
    return true;
}

}  // namespace

std::optional<Snapshot> read_plain(std::string_view text, unsigned workers) {
    const char* const end = text.data() + text.size();
    Scanner s(text.data(), end);
    Snapshot out;
    if (!s.take('{')) return std::nullopt;
    std::uint32_t seen = 0;
    int guess = 0;
    do {
        std::string_view key;
        if (!s.key(key)) return std::nullopt;
        const int i = index_of(TOP_KEYS, key, guess);
        if (i < 0 || (seen & (1u << i))) return std::nullopt;
        seen |= 1u << i;
        guess = i + 1;
        bool ok = false;
        switch (i) {
            case 0: ok = s.string(out.root_path); break;
            case 1: ok = s.narrow(out.scanned_at); break;
            case 2: ok = s.number(out.total_alloc); break;
            case 3: ok = s.number(out.total_files); break;
            case 4: ok = s.number(out.total_dirs); break;
            default: {
                const char* closed = nullptr;
                ok = s.take('[') && read_entries(s.at(), end, workers, out.entries, &closed);
                if (ok) s = Scanner(closed, end);
            }
        }
        if (!ok) return std::nullopt;
    } while (s.take(','));
    if (!s.take('}') || seen != (1u << TOP_KEYS.size()) - 1 || !s.at_end()) return std::nullopt;
    return out;
}

namespace {

// Runs of a growing text are this long; the last one is read once the whole text is in, so they are kept short.
constexpr std::size_t GROWING_RUN_BYTES = std::size_t{1} << 20;
// The head (the keys before the entries) is looked for in this much of the text.
constexpr std::size_t HEAD_BYTES = std::size_t{64} << 10;
// The published count of runs carries this bit once no more will come.
constexpr std::size_t RUNS_FINAL = std::size_t{1} << 63;

// Waits until the text holds `needed` bytes (or all of it); false when its writer failed.
bool wait_for(const GrowingText& text, std::size_t needed) {
    needed = std::min(needed, text.size);
    for (;;) {
        const std::size_t ready = text.ready->load(std::memory_order_acquire);
        if (ready == GrowingText::FAILED) return false;
        if (ready >= needed) return true;
        text.ready->wait(ready, std::memory_order_acquire);
    }
}

// The head in the writer's order, up to the entries' opening bracket: where the entries begin, or null.
const char* read_head(const char* at, const char* end, Snapshot& out) {
    Scanner s(at, end);
    const bool ok = s.literal(R"({"rootPath":)") && s.string(out.root_path) && s.literal(R"(,"scannedAt":)") &&
                    s.narrow(out.scanned_at) && s.literal(R"(,"totalAlloc":)") && s.number(out.total_alloc) &&
                    s.literal(R"(,"totalFiles":)") && s.number(out.total_files) && s.literal(R"(,"totalDirs":)") &&
                    s.number(out.total_dirs) && s.literal(R"(,"entries":[)");
    return ok ? s.at() : nullptr;
}

struct Run {
    const char* begin = nullptr;
    const char* end = nullptr;  // just before the comma of the next run's seam, or at the array's "]"
};

}  // namespace

std::optional<Snapshot> read_plain_growing(const GrowingText& text, unsigned workers) {
    Snapshot out;
    if (!wait_for(text, HEAD_BYTES)) return std::nullopt;
    const char* const text_end = text.data + text.size;
    const char* const a = read_head(text.data, text.data + std::min(text.size, HEAD_BYTES), out);
    // The writer ends the text with the entries' "]" and the head's "}".
    if (a == nullptr || text.size < 2 || a > text_end - 2) return std::nullopt;
    const char* const z = text_end - 2;

    // The runs, found behind the writer as its bytes come in and read by the workers as they are found.
    const std::size_t most = static_cast<std::size_t>(z - a) / GROWING_RUN_BYTES + 1;
    std::vector<Run> runs(most);
    std::vector<std::vector<Entry>> parts(most);
    std::vector<char> ok(most, 0);
    std::atomic<std::size_t> published{0};
    std::atomic<std::size_t> next{0};
    const auto work = [&] {
        for (;;) {
            const std::size_t k = next.fetch_add(1);
            std::size_t seen = published.load(std::memory_order_acquire);
            while ((seen & ~RUNS_FINAL) <= k && !(seen & RUNS_FINAL)) {
                published.wait(seen, std::memory_order_acquire);
                seen = published.load(std::memory_order_acquire);
            }
            if ((seen & ~RUNS_FINAL) <= k) return;
            // Entries separated by commas, ending exactly at the run's end.
            ok[k] = runs[k].begin == runs[k].end || read_run(runs[k].begin, runs[k].end, false, parts[k], nullptr);
        }
    };
    std::vector<std::thread> helpers;
    for (unsigned t = 1; t < std::max(workers, 1u); ++t) {
        try {
            helpers.emplace_back(work);
        } catch (const std::system_error&) {
            break;  // fewer helpers; this thread reads what they leave
        }
    }
    std::size_t count = 0;
    const auto publish = [&](Run run, std::size_t flags) {
        if (run.begin != nullptr) runs[count++] = run;
        published.store(count | flags, std::memory_order_release);
        published.notify_all();
    };
    bool whole = true;
    const char* begin = a;
    for (const char* planned = a + GROWING_RUN_BYTES; planned < z && count + 1 < most; planned += GROWING_RUN_BYTES) {
        if (!wait_for(text, static_cast<std::size_t>(planned - text.data) + SEAM_SEARCH_BYTES)) {
            whole = false;
            break;
        }
        const char* until = std::min(planned + SEAM_SEARCH_BYTES, z);
        const char* hit = std::search(std::max(planned, begin), until, SEAM.begin(), SEAM.end());
        if (hit == until) continue;
        publish({begin, hit + 1}, 0);
        begin = hit + 2;
    }
    whole = whole && wait_for(text, text.size);
    const bool closed = whole && z[0] == ']' && z[1] == '}';
    publish(closed ? Run{begin, z} : Run{}, RUNS_FINAL);
    work();
    for (auto& h : helpers) h.join();
    if (!closed) return std::nullopt;

    // A seam guessed inside a path fails a run; the finished text is then read as one run.
    if (std::find(ok.begin(), ok.begin() + static_cast<std::ptrdiff_t>(count), 0) !=
        ok.begin() + static_cast<std::ptrdiff_t>(count)) {
        parts.assign(1, {});
        if (a != z && !read_run(a, z, false, parts[0], nullptr)) return std::nullopt;
        count = 1;
    }
    std::size_t total = 0;
    for (std::size_t k = 0; k < count; ++k) total += parts[k].size();
    out.entries.reserve(total);
    for (std::size_t k = 0; k < count; ++k)
        std::move(parts[k].begin(), parts[k].end(), std::back_inserter(out.entries));
    return out;
}

unsigned reading_workers() {
    // Two blobs are read side by side for a comparison; each takes half of the machine, at most four threads.
    return std::clamp(std::thread::hardware_concurrency() / 2, 1u, 4u);
}

}  // namespace vusk_core::snapshot::detail
