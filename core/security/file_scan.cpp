// Threat file scanning: which files are programs, the worker threads that run them through the rules, and the
// family label of a matching rule.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <yara.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <mutex>
#include <thread>

#include <unicode/uchar.h>
#include <unicode/ucasemap.h>
#include <unicode/utf8.h>

#include <vusk_base/text.hpp>
#include <vusk_core/error.hpp>
#include <vusk_core/platform/file_read.hpp>
#include <vusk_core/platform/identity.hpp>
#include <vusk_core/security/malware.hpp>

#include "common.hpp"
#include "prefilter.hpp"

namespace vusk_core::security::malware {

namespace {

using Clock = std::chrono::steady_clock;

constexpr unsigned char PROGRAM_MARKS[][4] = {
    {0xCE, 0xFA, 0xED, 0xFE}, {0xCF, 0xFA, 0xED, 0xFE}, {0xFE, 0xED, 0xFA, 0xCE}, {0xFE, 0xED, 0xFA, 0xCF},
    {0xCA, 0xFE, 0xBA, 0xBE}, {0xBE, 0xBA, 0xFE, 0xCA},
    {0x7F, 0x45, 0x4C, 0x46},  // ELF, the programs of this system
};

bool equals_ascii_nocase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               const auto l = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
               return l(x) == l(y);
           });
}

// The first character upper-cased and the rest lower-cased, each with the full Unicode mapping.
std::string capitalized(std::string_view word) {
    std::int32_t i = 0;
    UChar32 first = 0;
    U8_NEXT(word.data(), i, static_cast<std::int32_t>(word.size()), first);
    const std::string_view head = word.substr(0, static_cast<std::size_t>(i));
    std::string out;
    UErrorCode status = U_ZERO_ERROR;
    UCaseMap* map = ucasemap_open("", 0, &status);
    if (U_FAILURE(status) || first < 0) {
        if (map) ucasemap_close(map);
        return std::string(head) + detail::lower(word.substr(head.size()));
    }
    char buffer[64];
    status = U_ZERO_ERROR;
    const auto n = ucasemap_utf8ToUpper(map, buffer, sizeof buffer, head.data(), static_cast<std::int32_t>(head.size()),
                                        &status);
    ucasemap_close(map);
    out = U_FAILURE(status) ? std::string(head) : std::string(buffer, static_cast<std::size_t>(n));
    return out + detail::lower(word.substr(head.size()));
}

struct Shared {
    const Engine& engine;
    std::span<const std::string> files;
    const Progress& progress;
    const std::atomic<bool>& cancel;
    std::atomic<std::size_t> next{0};
    std::atomic<std::uint64_t> processed{0};
    std::atomic<std::uint64_t> failed{0};
    std::mutex matches_lock;
    std::vector<Threat> matches;
    std::mutex report_lock;
    Clock::time_point last_report;
};

struct FirstMatch {
    bool found = false;
    std::string rule;
    std::optional<std::string> description;
};

int on_message(YR_SCAN_CONTEXT*, int message, void* data, void* user) {
    if (message != CALLBACK_MSG_RULE_MATCHING) return CALLBACK_CONTINUE;
    auto* out = static_cast<FirstMatch*>(user);
    const auto* rule = static_cast<const YR_RULE*>(data);
    out->found = true;
    out->rule = rule->identifier;
    const YR_META* meta = nullptr;
    yr_rule_metas_foreach(rule, meta) {
        if (meta->type == META_TYPE_STRING && std::strcmp(meta->identifier, "description") == 0) {
            out->description = meta->string;
            break;
        }
    }
    return CALLBACK_ABORT;  // only the first matching rule is looked at
}

// A worker's scanner over one rule set, made when first needed and kept for the worker's files.
class Scanner {
public:
    explicit Scanner(YR_RULES* rules) : rules_(rules) {}
    Scanner(const Scanner&) = delete;
    Scanner& operator=(const Scanner&) = delete;
    ~Scanner() {
        if (scanner_) yr_scanner_destroy(scanner_);
    }
    YR_SCANNER* get(FirstMatch& match) {
        if (!scanner_) {
            if (yr_scanner_create(rules_, &scanner_) != ERROR_SUCCESS) return scanner_ = nullptr;
            yr_scanner_set_timeout(scanner_, 10);
        }
        yr_scanner_set_callback(scanner_, &on_message, &match);
        return scanner_;
    }

private:
    YR_RULES* rules_;
    YR_SCANNER* scanner_ = nullptr;
};

// The file's bytes mapped read-only, when it has any and can be mapped.
struct Mapped {
    void* data = MAP_FAILED;
    std::size_t size = 0;
    explicit Mapped(int fd) {
        struct stat st{};
        if (::fstat(fd, &st) != 0 || st.st_size <= 0) return;
        size = static_cast<std::size_t>(st.st_size);
        data = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE | MAP_POPULATE, fd, 0);
    }
    Mapped(const Mapped&) = delete;
    Mapped& operator=(const Mapped&) = delete;
    ~Mapped() {
        if (data != MAP_FAILED) ::munmap(data, size);
    }
    [[nodiscard]] const unsigned char* bytes() const { return static_cast<const unsigned char*>(data); }
};

constexpr int ERROR_NO_SCANNER = -1;

enum class Found { yes, no, unknown };

// Reads the file through a worker's buffer, each piece overlapping the last by a needle's length less one byte so
// no needle is cut; unknown when a read fails or the file is empty (libyara then says what it says of it).
Found read_search(int fd, const prefilter::Search& search, std::vector<unsigned char>& buffer) {
    const std::size_t overlap = search.longest() - 1;
    if (buffer.size() < overlap + (1u << 20)) buffer.resize(overlap + (1u << 20));
    std::size_t held = 0;
    bool any = false;
    for (;;) {
        const auto n = ::read(fd, buffer.data() + held, buffer.size() - held);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return Found::unknown;
        if (n == 0) return any ? Found::no : Found::unknown;
        any = true;
        held += static_cast<std::size_t>(n);
        if (search.any(buffer.data(), held)) return Found::yes;
        const std::size_t keep = std::min(overlap, held);
        std::memmove(buffer.data(), buffer.data() + held - keep, keep);
        held = keep;
    }
}

// Scans one open file. With the pre-filter, a file holding none of its literals goes through only the rules that
// run everywhere, or none when there are none; every other file, and one that cannot be read or mapped, through
// all of them as libyara reads it.
int scan_file(const Engine& engine, int fd, Scanner& all, Scanner& everywhere, FirstMatch& match,
              std::vector<unsigned char>& buffer) {
    const auto* search = engine.search();
    if (search && !engine.everywhere()) {
        // No mapping: reading through a small buffer spares the page tables and their teardown on every file.
        const Found found = read_search(fd, *search, buffer);
        if (found == Found::no) return ERROR_SUCCESS;
        if (::lseek(fd, 0, SEEK_SET) != 0) return ERROR_COULD_NOT_OPEN_FILE;
    } else if (search) {
        const Mapped file(fd);
        if (file.data != MAP_FAILED) {
            if (search->any(file.bytes(), file.size)) {
                auto* scanner = all.get(match);
                return scanner ? yr_scanner_scan_mem(scanner, file.bytes(), file.size) : ERROR_NO_SCANNER;
            }
            auto* scanner = everywhere.get(match);
            return scanner ? yr_scanner_scan_mem(scanner, file.bytes(), file.size) : ERROR_NO_SCANNER;
        }
    }
    auto* scanner = all.get(match);
    return scanner ? yr_scanner_scan_fd(scanner, fd) : ERROR_NO_SCANNER;
}

void work(Shared& shared) {
    Scanner all(shared.engine.compiled());
    Scanner everywhere(shared.engine.everywhere());
    FirstMatch probe;
    if (!all.get(probe)) return;
    std::vector<unsigned char> buffer;
    const std::uint64_t total = shared.files.size();
    while (!shared.cancel.load()) {
        const std::size_t index = shared.next.fetch_add(1);
        if (index >= shared.files.size()) break;
        const std::string& path = shared.files[index];
        FirstMatch match;
        // Read without touching the access time: a threat scan must not make every file look just used.
        const auto file = platform::open_quietly_following(path);
        const int rc = file ? scan_file(shared.engine, file->get(), all, everywhere, match, buffer) : ERROR_COULD_NOT_OPEN_FILE;
        if (rc != ERROR_SUCCESS && rc != ERROR_CALLBACK_ERROR) {
            shared.failed.fetch_add(1);
        } else if (match.found) {
            struct stat st{};
            const std::uint64_t size = ::fstat(file->get(), &st) == 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
            // The scan followed a final link; a removal acts on the path's own object, so that is the one named.
            Threat threat{vusk_base::text::lossy_utf8(path), family(match.description.value_or(match.rule)), match.rule, size,
                          platform::identity_token_of(path)};
            std::lock_guard lock(shared.matches_lock);
            shared.matches.push_back(std::move(threat));
        }
        const std::uint64_t p = shared.processed.fetch_add(1) + 1;
        bool report = false;
        {
            std::lock_guard lock(shared.report_lock);
            const auto now = Clock::now();
            if (now - shared.last_report >= std::chrono::milliseconds(100) || p == total) {
                shared.last_report = now;
                report = true;
            }
        }
        if (report) {
            std::lock_guard lock(shared.matches_lock);
            if (shared.progress)
                shared.progress(ThreatProgress{ThreatPhase::scanning, p, total,
                                               static_cast<std::uint32_t>(shared.matches.size()),
                                               vusk_base::text::lossy_utf8(path)});
        }
    }
}

}  // namespace

bool is_program(const std::string& path) {
    const auto fd = platform::open_quietly_following(path);
    if (!fd) return false;
    unsigned char head[8];
    const auto n = ::read(fd->get(), head, sizeof head);
    if (n < 0) return false;
    if (n >= 4)
        for (const auto& mark : PROGRAM_MARKS)
            if (std::memcmp(head, mark, 4) == 0) return true;
    if (n >= 2 && head[0] == '#' && head[1] == '!') return true;
    if (n >= 7 && std::memcmp(head, "FasdUAS", 7) == 0) return true;
    return n == 8 && std::memcmp(head, "JsOsaDAS", 8) == 0;
}

std::string family(std::string_view text) {
    std::string_view rest = text;
    if (rest.starts_with("XProtect_")) rest.remove_prefix(9);
    std::vector<std::string_view> pieces;
    std::size_t start = 0;
    for (std::size_t i = 0; i <= rest.size(); ++i) {
        if (i == rest.size() || rest[i] == '_' || rest[i] == '.') {
            if (i > start) pieces.push_back(rest.substr(start, i - start));
            start = i + 1;
        }
    }
    std::size_t at = 0;
    while (at < pieces.size() && equals_ascii_nocase(pieces[at], "macos")) ++at;
    std::string_view word = at < pieces.size() ? pieces[at] : rest;
    static constexpr std::string_view LANGUAGES[] = {"js", "bash", "node", "perl", "ruby", "shell", "python", "osascript"};
    if (at < pieces.size() && at + 1 < pieces.size() &&
        std::any_of(std::begin(LANGUAGES), std::end(LANGUAGES), [&](auto l) { return equals_ascii_nocase(word, l); }))
        word = pieces[at + 1];
    if (word.empty()) return std::string(word);
    return capitalized(word);
}

ScanOutcome scan(const Engine& engine, std::span<const std::string> files, const Progress& progress,
                 const std::atomic<bool>& cancel, unsigned workers) {
    Shared shared{engine, files, progress, cancel};
    shared.last_report = Clock::now() - std::chrono::seconds(1);
    if (workers == 0) {
        const unsigned cores = std::thread::hardware_concurrency();
        workers = cores == 0 ? 4 : std::clamp(cores, 2u, 8u);
    }
    {
        std::vector<std::jthread> threads;
        threads.reserve(workers);
        for (unsigned i = 0; i < workers; ++i) threads.emplace_back([&shared] { work(shared); });
    }
    std::stable_sort(shared.matches.begin(), shared.matches.end(),
                     [](const Threat& a, const Threat& b) { return a.path < b.path; });
    return {std::move(shared.matches), shared.processed.load(), shared.failed.load()};
}

}  // namespace vusk_core::security::malware
