#include "snapshot_read.hpp"

#include <sys/mman.h>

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

constexpr std::size_t HUGE_PAGE = std::size_t{2} << 20;

}  // namespace

PageBuffer::PageBuffer(std::size_t size) : size_(size) {
    mapped_ = std::max<std::size_t>(1, (size + HUGE_PAGE - 1) / HUGE_PAGE) * HUGE_PAGE;
    void* at = ::mmap(nullptr, mapped_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (at == MAP_FAILED) {
        mapped_ = size_ = 0;
        return;
    }
    (void)::madvise(at, mapped_, MADV_HUGEPAGE);  // a hint: small pages work the same, only slower
    data_ = static_cast<char*>(at);
}

PageBuffer::~PageBuffer() {
    if (data_) ::munmap(data_, mapped_);
}

Arena::Arena(std::size_t capacity) {
    if (capacity < MIN_MAPPED) return;
    memory_ = std::make_unique<PageBuffer>(capacity);
    if (memory_->data() == nullptr) memory_.reset();
}

void* Arena::take(std::size_t bytes) {
    constexpr std::size_t LINE = 64;
    if (!memory_) return nullptr;
    const std::size_t at = (used_ + LINE - 1) / LINE * LINE;
    if (at > memory_->size() || memory_->size() - at < bytes) return nullptr;
    last_ = at;
    used_ = at + bytes;
    return memory_->data() + at;
}

void Arena::give_back(const void* block, const void* end) {
    if (!memory_ || static_cast<const char*>(block) != memory_->data() + last_) return;
    used_ = static_cast<std::size_t>(static_cast<const char*>(end) - memory_->data());
}

void advise_huge_pages(const void* at, std::size_t bytes) {
    // Whole huge pages inside the buffer, and those it misses by less than a small page at either end: a large
    // allocation of huge_page_capacity() values is such a mapping, the allocator's header before it. The advice
    // changes no byte, so reaching past the buffer by that little is harmless.
    constexpr std::uintptr_t SMALL_PAGE = 4096;
    const auto start = reinterpret_cast<std::uintptr_t>(at);
    const auto stop = start + bytes;
    const auto begin = start % HUGE_PAGE < SMALL_PAGE ? start / HUGE_PAGE * HUGE_PAGE
                                                       : (start + HUGE_PAGE - 1) / HUGE_PAGE * HUGE_PAGE;
    const auto end = HUGE_PAGE - stop % HUGE_PAGE < SMALL_PAGE ? (stop + HUGE_PAGE - 1) / HUGE_PAGE * HUGE_PAGE
                                                                : stop / HUGE_PAGE * HUGE_PAGE;
    if (end > begin) (void)::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
}

std::size_t huge_page_capacity(std::size_t count, std::size_t size) {
    // The allocator maps a large block with its header (16 bytes) on whole small pages; a block that ends 32 bytes
    // before a huge page's edge makes a mapping of whole huge pages, which the system lays on huge page edges.
    // Only blocks of at least 32 MiB are mapped whatever was freed before: below that the allocator's threshold
    // rises with every large block freed, and a long-lived process then takes them from its heap, on small pages
    // anywhere. The room asked for beyond the values is never touched, so it costs no memory.
    constexpr std::size_t HEADER = 32;
    constexpr std::size_t ALWAYS_MAPPED_PAGES = (std::size_t{32} << 20) / HUGE_PAGE;
    if (size == 0 || count * size < HUGE_PAGE / 2) return count;
    const std::size_t pages = std::max(ALWAYS_MAPPED_PAGES, (count * size + HEADER + HUGE_PAGE - 1) / HUGE_PAGE);
    return (pages * HUGE_PAGE - HEADER) / size;
}

PagesAhead::PagesAhead(const void* at, std::size_t bytes) {
    constexpr std::uintptr_t PAGE = 4096;
    const auto begin = (reinterpret_cast<std::uintptr_t>(at) + PAGE - 1) / PAGE * PAGE;
    const auto end = (reinterpret_cast<std::uintptr_t>(at) + bytes) / PAGE * PAGE;
    if (end <= begin) return;
    try {
        thread_.emplace([this, begin, end] {
            // A huge page at a time, so the stop is seen soon.
            for (std::uintptr_t p = begin; p < end && !stop_.load(std::memory_order_relaxed);) {
                const std::uintptr_t next = std::min<std::uintptr_t>(end, (p / HUGE_PAGE + 1) * HUGE_PAGE);
                if (::madvise(reinterpret_cast<void*>(p), next - p, MADV_POPULATE_WRITE) != 0) break;
                p = next;
            }
        });
    } catch (const std::system_error&) {
        // no thread to spare: the pages come at their first touch
    }
}

PagesAhead::~PagesAhead() {
    stop_.store(true);
    if (thread_) thread_->join();
}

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
// ... and rarely less than this: the pages made ahead for the entries stop there, the rest come when touched.
constexpr std::size_t MOST_ENTRY_TEXT_BYTES = 150;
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

// A streamed text's paths are copied into one mapping, handed out in slabs so that each reading thread fills its
// own. A path never decodes longer than its text, so twice the text (plus a slab per thread) always suffices.
class PathRegion {
public:
    static constexpr std::size_t SLAB_BYTES = std::size_t{64} << 10;
    explicit PathRegion(std::size_t size) : memory_(std::make_shared<PageBuffer>(size)) {}
    // Room for `bytes`, or null when there is none.
    [[nodiscard]] char* take(std::size_t bytes) {
        const std::size_t at = used_.fetch_add(bytes, std::memory_order_relaxed);
        if (memory_->data() == nullptr || at > memory_->size() || memory_->size() - at < bytes) return nullptr;
        return memory_->data() + at;
    }
    [[nodiscard]] std::shared_ptr<const void> memory() const { return memory_; }

private:
    std::shared_ptr<PageBuffer> memory_;
    std::atomic<std::size_t> used_{0};
};

// Where a run's paths go when they cannot stay views into the text (those with escapes, and every one of a text that
// is not kept), and the text an escaped path is read through.
struct Escapes {
    PathStore store;
    std::string scratch;
    PathRegion* region = nullptr;  // set: every path is copied there
    char* at = nullptr;
    std::size_t left = 0;

    // `out` becomes a copy of `text` that outlives the text it was read from; false when there is no room.
    bool copy(std::string_view text, std::string_view& out) {
        if (region == nullptr) return (out = store.keep(text), true);
        if (text.empty()) return (out = {}, true);
        if (left < text.size()) {
            const std::size_t bytes = std::max(PathRegion::SLAB_BYTES, text.size());
            at = region->take(bytes);
            left = at == nullptr ? 0 : bytes;
            if (at == nullptr) return false;
        }
        std::memcpy(at, text.data(), text.size());
        out = {at, text.size()};
        at += text.size();
        left -= text.size();
        return true;
    }
};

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

    // A string as a view into the text, or a copy where the text is not kept; one with escapes is read into the
    // scratch text and copied.
    bool path(std::string_view& out, Escapes& x) {
        if (!take('"')) return false;
        const char* start = p_;
        skip_plain();
        if (p_ < end_ && *p_ == '"') {
            out = {start, static_cast<std::size_t>(p_ - start)};
            ++p_;
            return x.region == nullptr || x.copy(out, out);
        }
        x.scratch.assign(start, static_cast<std::size_t>(p_ - start));
        return escaped_rest(x.scratch) && x.copy(x.scratch, out);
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
bool read_writer_entry(Scanner& s, Entry& e, Escapes& x) {
    return s.literal(R"({"pathHash":)") && s.number(e.path_hash) && s.literal(R"(,"parentHash":)") &&
           s.number(e.parent_hash) && s.literal(R"(,"alloc":)") && s.number(e.alloc) && s.literal(R"(,"files":)") &&
           s.narrow(e.files) && s.literal(R"(,"dirs":)") && s.narrow(e.dirs) && s.literal(R"(,"depth":)") &&
           s.narrow(e.depth) && s.literal(R"(,"path":)") && s.path(e.path, x) && s.literal("}");
}

bool read_entry(Scanner& s, Entry& e, Escapes& x) {
    const char* start = s.at();
    if (read_writer_entry(s, e, x)) return true;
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
            default: ok = s.path(e.path, x); break;
        }
        if (!ok) return false;
    } while (s.take(','));
    return s.take('}') && seen == (1u << ENTRY_KEYS.size()) - 1;
}

// Entries of [at, end) separated by commas, appended to `out`. A run that is not the last ends right before a
// comma after an entry; the last one ends at the array's closing bracket, and `closed` is where its reading stopped.
bool read_run(const char* at, const char* end, bool last, std::vector<Entry>& out, Escapes& x, const char** closed) {
    Scanner s(at, end);
    for (;;) {
        if (!read_entry(s, out.emplace_back(), x)) return false;
        if (!last && s.at() == end) return true;
        if (s.take(',')) continue;
        if (last && s.take(']')) return (*closed = s.at(), true);
        return false;
    }
}

struct Run {
    const char* begin = nullptr;
    const char* end = nullptr;  // just before the comma of the next run's seam, or at the array's "]"
};

// Room for `more` entries past the present ones, the untouched part on huge pages where allowed.
void reserve_more(std::vector<Entry>& out, std::size_t more) { reserve_on_huge_pages(out, out.size() + more); }

// Room for the entries of `text_bytes` of text. Capped, so a lying text cannot reserve much.
void reserve_entries(std::vector<Entry>& out, std::size_t text_bytes) {
    reserve_more(out, std::min(text_bytes / ENTRY_TEXT_BYTES, MAX_RESERVED));
}

// Runs of entries read on up to `workers` threads as they are published, each into a buffer of its thread that is
// used again, then appended to one vector in their order; no run's entries are held anywhere else. The text's
// first run starts the array; the last ends at its "]".
class RunReader {
public:
    RunReader(std::size_t most, unsigned workers, std::vector<Entry>& out, PathStore& store,
              PathRegion* region = nullptr)
        : runs_(most), out_(out), store_(store), region_(region), workers_(std::max(workers, 1u)) {}

    // Run k's bounds; published runs are read in the order they came.
    void publish(Run run, bool final) {
        if (run.begin != nullptr) runs_[count_++] = run;
        published_.store(count_ | (final ? RUNS_FINAL : 0), std::memory_order_release);
        published_.notify_all();
    }
    [[nodiscard]] std::size_t capacity() const { return runs_.size(); }
    [[nodiscard]] std::size_t count() const { return count_; }
    [[nodiscard]] bool failed() const { return failed_.load(std::memory_order_relaxed); }
    // Waits until the first `runs` runs are read and appended: the text they were read from may then be written over.
    void wait_appended(std::size_t runs) {
        std::size_t done = appended_.load(std::memory_order_acquire);
        while (done < runs) {
            appended_.wait(done, std::memory_order_acquire);
            done = appended_.load(std::memory_order_acquire);
        }
    }

    // Starts the helpers; the caller's thread joins in with finish().
    void start() {
        for (unsigned t = 1; t < workers_; ++t) {
            try {
                helpers_.emplace_back([this] { work(); });
            } catch (const std::system_error&) {
                break;  // fewer helpers; this thread reads what they leave
            }
        }
    }
    // Reads what is left and waits for the helpers: true when every run was read whole.
    bool finish() {
        work();
        for (auto& h : helpers_) h.join();
        helpers_.clear();
        return !failed_.load();
    }

private:
    static constexpr std::size_t RUNS_FINAL = std::size_t{1} << 63;

    void work() {
        std::vector<Entry> buffer;
        Escapes escapes;
        escapes.region = region_;
        for (;;) {
            const std::size_t k = next_.fetch_add(1);
            std::size_t seen = published_.load(std::memory_order_acquire);
            while ((seen & ~RUNS_FINAL) <= k && !(seen & RUNS_FINAL)) {
                published_.wait(seen, std::memory_order_acquire);
                seen = published_.load(std::memory_order_acquire);
            }
            if ((seen & ~RUNS_FINAL) <= k) return;
            // A run whose turn has come (the runs before it all appended; nobody else touches the vector until
            // this one is) is read straight into it, else into the buffer and appended when its turn comes.
            const bool direct = appended_.load(std::memory_order_acquire) == k;
            std::vector<Entry>& into = direct ? out_ : buffer;
            buffer.clear();
            const bool ok = failed_.load(std::memory_order_relaxed) || runs_[k].begin == runs_[k].end ||
                            read_run(runs_[k].begin, runs_[k].end, false, into, escapes, nullptr);
            std::size_t turn = appended_.load(std::memory_order_acquire);
            while (turn != k) {
                appended_.wait(turn, std::memory_order_acquire);
                turn = appended_.load(std::memory_order_acquire);
            }
            if (!ok) failed_.store(true);
            if (!failed_.load(std::memory_order_relaxed)) {
                if (!direct) {
                    if (out_.capacity() - out_.size() < buffer.size())
                        reserve_more(out_, std::max(buffer.size(), out_.size()));
                    out_.insert(out_.end(), buffer.begin(), buffer.end());
                }
                store_.adopt(std::move(escapes.store));
            }
            appended_.store(k + 1, std::memory_order_release);
            appended_.notify_all();
        }
    }

    std::vector<Run> runs_;
    std::size_t count_ = 0;
    std::vector<Entry>& out_;
    PathStore& store_;
    PathRegion* region_;
    unsigned workers_;
    std::vector<std::thread> helpers_;
    std::atomic<std::size_t> published_{0};
    std::atomic<std::size_t> next_{0};
    std::atomic<std::size_t> appended_{0};
    std::atomic<bool> failed_{false};
};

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
bool read_entries(const char* at, const char* end, unsigned workers, Snapshot& out, const char** closed) {
    {
        Scanner s(at, end);
        if (s.take(']')) return (*closed = s.at(), true);
    }
    const auto size = static_cast<std::size_t>(end - at);
    const unsigned runs = static_cast<unsigned>(std::clamp<std::size_t>(size / MIN_RUN_BYTES, 1, std::max(workers, 1u)));
    const auto starts = seams(at, end, runs);
    reserve_entries(out.entries, size);
    const auto whole = [&] {
        out.entries.clear();
        Escapes x;
        const bool ok = read_run(at, end, true, out.entries, x, closed);
        out.store.adopt(std::move(x.store));
        return ok;
    };
    if (starts.empty()) return whole();

    // Every run but the last ends before the comma of the next one's seam; the last is read here, after them, to
    // find where the array closes.
    RunReader reader(starts.size(), workers, out.entries, out.store);
    reader.start();
    const char* begin = at;
    for (const char* next : starts) {
        reader.publish({begin, next - 1}, false);
        begin = next;
    }
    reader.publish({}, true);
    // A seam guessed inside a path fails a run; one run over the whole array then decides.
    if (!reader.finish()) return whole();
    Escapes x;
    const bool ok = read_run(begin, end, true, out.entries, x, closed);
    out.store.adopt(std::move(x.store));
    return ok || whole();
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
                ok = s.take('[') && read_entries(s.at(), end, workers, out, &closed);
                if (ok) s = Scanner(closed, end);
            }
        }
        if (!ok) return std::nullopt;
    } while (s.take(','));
    if (!s.take('}') || seen != (1u << TOP_KEYS.size()) - 1 || !s.at_end()) return std::nullopt;
    return out;
}

namespace {

// The last piece of a streamed text takes up to this much more, so the text's closing brackets never stand in a
// piece of their own.
constexpr std::size_t LAST_PIECE_SPARE = 64;

// The head in the writer's order, up to the entries' opening bracket: where the entries begin, or null.
const char* read_head(const char* at, const char* end, Snapshot& out) {
    Scanner s(at, end);
    const bool ok = s.literal(R"({"rootPath":)") && s.string(out.root_path) && s.literal(R"(,"scannedAt":)") &&
                    s.narrow(out.scanned_at) && s.literal(R"(,"totalAlloc":)") && s.number(out.total_alloc) &&
                    s.literal(R"(,"totalFiles":)") && s.number(out.total_files) && s.literal(R"(,"totalDirs":)") &&
                    s.number(out.total_dirs) && s.literal(R"(,"entries":[)");
    return ok ? s.at() : nullptr;
}

// Fills [at, at + want) from `source`: false when it fails or ends first.
bool fill(const TextSource& source, char* at, std::size_t want) {
    for (std::size_t got = 0; got < want;) {
        const auto wrote = source(at + got, want - got);
        if (!wrote || *wrote == 0 || *wrote > want - got) return false;
        got += *wrote;
    }
    return true;
}

// Where a streamed text is cut: between two entries. In the writer's layout these bytes stand nowhere else (inside a
// string every quote is escaped, and after a closing quote comes no letter), so its texts are always cut well.
constexpr std::string_view ENTRY_SEAM = R"(},{"pathHash":)";

// The last ENTRY_SEAM wholly in [from, end), or null.
const char* last_seam(const char* from, const char* end) {
    if (end - from < static_cast<std::ptrdiff_t>(ENTRY_SEAM.size())) return nullptr;
    for (const char* p = end - ENTRY_SEAM.size(); p >= from; --p)
        if (*p == '}' && std::memcmp(p, ENTRY_SEAM.data(), ENTRY_SEAM.size()) == 0) return p;
    return nullptr;
}

// Takes the text piece by piece from `source` into the ring's slots and publishes each piece's run of entries: from
// the unfinished entry carried over from the piece before, up to the piece's last seam (in any other layout a seam
// inside a path fails the run that ends there, as with runs of a whole text). A slot is written again only once the run read from it is
// appended. True when the text was the writer's layout to its end and exactly `size` bytes long.
bool stream_runs(std::size_t size, const TextSource& source, const Ring& ring, char* slots, RunReader& reader,
                 Snapshot& head) {
    const std::size_t slot_bytes = ring.carry + ring.piece + LAST_PIECE_SPARE;
    const char* carried = nullptr;
    std::size_t carried_bytes = 0;
    std::size_t done = 0;
    for (std::size_t k = 0; !reader.failed() && k < reader.capacity(); ++k) {
        if (k >= ring.slots) reader.wait_appended(k - ring.slots + 1);
        char* const data = slots + (k % ring.slots) * slot_bytes + ring.carry;
        const char* begin = data - carried_bytes;
        if (carried_bytes != 0) std::memmove(data - carried_bytes, carried, carried_bytes);
        const std::size_t left = size - done;
        const std::size_t want = left <= ring.piece + LAST_PIECE_SPARE ? left : ring.piece;
        if (!fill(source, data, want)) return false;
        done += want;
        const char* const end = data + want;
        if (k == 0 && (begin = read_head(data, end, head)) == nullptr) return false;
        if (done == size) {
            // Nothing may follow: the source must be at its end.
            char probe[64];
            const auto more = source(probe, sizeof probe);
            if (!more || *more != 0 || end - begin < 2 || end[-2] != ']' || end[-1] != '}') return false;
            reader.publish({begin, end - 2}, false);
            return true;
        }
        const char* const seam = last_seam(std::max(begin, end - static_cast<std::ptrdiff_t>(ring.carry) - 2), end);
        if (seam == nullptr) return false;
        reader.publish({begin, seam + 1}, false);
        carried = seam + 2;
        carried_bytes = static_cast<std::size_t>(end - carried);
    }
    return false;
}

}  // namespace

std::optional<Snapshot> read_plain_streamed(std::size_t size, const TextSource& source, unsigned workers, Ring ring) {
    if (ring.slots < 2 || ring.piece < ring.carry || ring.carry < ENTRY_SEAM.size() || size == 0) return std::nullopt;
    const PageBuffer slots(ring.slots * (ring.carry + ring.piece + LAST_PIECE_SPARE));
    if (slots.data() == nullptr) return std::nullopt;
    workers = std::max(workers, 1u);
    PathRegion paths(2 * size + (workers + 1) * PathRegion::SLAB_BYTES);

    Snapshot out;
    reserve_entries(out.entries, size);
    const PagesAhead pages(out.entries.data(),
                           std::min(out.entries.capacity(), size / MOST_ENTRY_TEXT_BYTES) * sizeof(Entry));
    RunReader reader(size / ring.piece + 2, workers, out.entries, out.store, &paths);
    Snapshot head;
    bool whole = false;
    std::optional<std::thread> producer;
    try {
        producer.emplace([&] {
            whole = stream_runs(size, source, ring, slots.data(), reader, head);
            reader.publish({}, true);
        });
    } catch (const std::system_error&) {
        return std::nullopt;
    }
    reader.start();
    const bool read = reader.finish();
    producer->join();
    if (!whole || !read) return std::nullopt;
    out.root_path = std::move(head.root_path);
    out.scanned_at = head.scanned_at;
    out.total_alloc = head.total_alloc;
    out.total_files = head.total_files;
    out.total_dirs = head.total_dirs;
    out.store.hold(paths.memory());
    return out;
}

unsigned reading_workers() {
    // Two blobs are read side by side for a comparison, each beside its decoder and the thread making its pages:
    // a quarter of the machine each (at least one thread beside the decoder, at most four). More threads only
    // take processor time from the decoders when the machine is busy.
    return std::clamp(std::thread::hardware_concurrency() / 4, 2u, 4u);
}

}  // namespace vusk_core::snapshot::detail
